// Byte strings: every document text is held as the bytes of the document's code page,
// exactly as the file and the generated pages carry them. Only the edges convert.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

using Bytes = std::string;
using BytesView = std::string_view;

// CR LF, the line separator of every multi-line field.
inline constexpr std::string_view kCrLf = "\r\n";

}  // namespace corvane
