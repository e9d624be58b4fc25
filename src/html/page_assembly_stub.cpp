// Placeholder until page assembly lands; replaced by page_assembly.cpp.
#include "html/page_assembly.h"

#include "core/errors.h"

namespace corvane {
// Defines the same functions as page_assembly.cpp, so only one of the two can be linked:
// GetNewsPage throws, NormalizeRemoteDir copies its argument unchanged, and the others return
// empty bytes or leave the stream untouched.
Bytes GetNewsPage(SiteDocument&) { throw CorvaneError("page assembly is not built yet"); }
Bytes BuildFragment(SiteDocument&, NewsArticle&, int) { return {}; }
Bytes IndexTitle(const SiteDocument&, const NewsArticle&) { return {}; }
Bytes RelativeImageDir(const SiteDocument&) { return {}; }
Bytes NormalizeRemoteDir(BytesView dir) { return Bytes(dir); }
Bytes GetFrontPage(const SiteDocument&) { return {}; }
void GetTextStream(Bytes&, BytesView) {}
void GetNewsStream(SiteDocument&, Bytes&) {}
void GetFrontStream(const SiteDocument&, Bytes&) {}
void GetCssStream(const SiteDocument&, Bytes&) {}
}  // namespace corvane
