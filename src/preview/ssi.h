// Server-side includes for the preview: the directives of a page are replaced by the files
// they name (expanded in turn), by the generated news page, or by an error text.
#pragma once

#include <string>

#include "core/bytes.h"
#include "core/site_document.h"

namespace corvane {

// How deep includes may nest: a page that includes itself, directly or through others,
// ends here, and the directive beyond it becomes an error text.
inline constexpr int kMaxIncludeDepth = 16;
// How many includes one expansion may make; a page that includes itself several times
// would otherwise grow exponentially with the depth.
inline constexpr int kMaxIncludes = 10000;

// The whole content of a local file, byte for byte. Throws CorvaneError when it cannot be
// read.
Bytes GetFileInString(const std::string& path);

// The text with every path separator ("/" or backslash) turned into the local one.
Bytes ToLocalSeparators(BytesView text);

// Whether a local path names an existing regular file.
bool FileExists(const std::string& path);

// The news page as the preview shows it: CachedNewsPage, regenerated first when
// NewsPageStale is set. Takes PreviewLock; the generating thread runs at raised priority.
Bytes CurrentNewsPage(SiteDocument& doc);

// Expands every "<!--#include" directive of a text (case-sensitive). Each directive is
// looked at through the 500 characters that begin with it: it ends after the first "-->"
// there (or is only its first two characters when there is none); without "VIRTUAL=" or
// "FILE=" it vanishes; otherwise the name between the first two double quotes is mapped
// into WorkDir and the directive becomes that file expanded, the generated news page when
// the mapped path contains HTMFileName, or "<b>SSI Error = File Not Found: PATH</b>".
// Text put in by the expansion is not scanned again, so the work is linear in the size of
// the result.
Bytes SSI_Parse(SiteDocument& doc, BytesView text);

}  // namespace corvane
