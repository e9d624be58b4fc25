// Placeholder until the WSU reader and writer land; replaced by wsu_file.cpp.
#include "wsu/wsu_file.h"

#include "core/errors.h"

namespace corvane {
Bytes MakeFile(SiteDocument&) { throw CorvaneError("the WSU writer is not built yet"); }
bool ParseFile(SiteDocument&, Bytes) { throw CorvaneError("the WSU reader is not built yet"); }
}  // namespace corvane
