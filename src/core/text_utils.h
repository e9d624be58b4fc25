// Small helpers on byte strings shared by every layer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.h"

namespace corvane {

// A whole number as the program reads port and count fields: an optional sign and decimal
// digits only, within the 32-bit signed range. " 80", "80 ", "$50" and "" are not numbers.
std::optional<std::int32_t> ParseWholeNumber(std::string_view text);

// A whole number from 1 to 65535 in that form; the rule of every port field.
std::optional<int> ParsePort(std::string_view text);

// Splits a text into lines the way a memo reads it: a line ends at CR, at LF, at CR LF (one
// break) or at a NUL byte, which also ends the text. A final break adds no empty line.
std::vector<Bytes> SplitLines(BytesView text);
// Joins lines with CR LF between them (no separator after the last line).
Bytes JoinLines(const std::vector<Bytes>& lines);
// The memo form of a text: its lines joined with CR LF, without a trailing break.
Bytes NormalizeLines(BytesView text);

bool StartsWith(BytesView text, BytesView prefix);
bool EndsWith(BytesView text, BytesView suffix);
Bytes ToLowerAscii(BytesView text);
// Removes blanks (space and the control bytes up to 32) from both ends.
Bytes TrimBlanks(BytesView text);

// The bytes in base64 (the standard alphabet, with "=" padding).
std::string Base64Encode(BytesView data);
// A name as part of an address: control bytes, blanks, bytes beyond ASCII and the characters
// '"', '<', '>', '%', '#', '?' and those of `alsoEscaped` written as %XX (upper-case hex).
std::string PercentEncode(BytesView name, std::string_view alsoEscaped = {});

}  // namespace corvane
