// The port that preview addresses name.
#pragma once

#include "core/bytes.h"
#include "document/site_document.h"

namespace corvane {

inline constexpr int kDefaultPreviewPort = 10088;

// ServerPort when it reads as a whole number other than 0; otherwise the field becomes
// "10088" (a change of the field, which moves the server) and that is the result.
Bytes GetPoort(SiteDocument& doc);

}  // namespace corvane
