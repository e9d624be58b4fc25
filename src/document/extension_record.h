// The program's extension record: settings added after the last file version, kept in the
// third reserved string of the custom About block so that the file format stays the same and
// older readers carry them along unchanged.
//
// The record is the prefix "corvane-ext:1;" followed by "key=value" pairs, each ended by ";".
// In keys and values every byte that is not a printable ASCII character other than "%", ";"
// and "=" is written as "%" and two upper-case hexadecimal digits.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/bytes.h"

namespace corvane {

inline constexpr const char* kExtensionPrefix = "corvane-ext:1;";

using ExtensionPairs = std::vector<std::pair<Bytes, Bytes>>;

// The pairs of a record, in their order. Empty text is a record without pairs. nullopt when
// the text is not a record of ours; then `reason` says why in one line.
std::optional<ExtensionPairs> ParseExtensionRecord(BytesView text, std::string* reason = nullptr);
// The record of the pairs; no pairs give the empty text.
Bytes ComposeExtensionRecord(const ExtensionPairs& pairs);

}  // namespace corvane
