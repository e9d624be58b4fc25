// The colour classes of the style sheet: the page generation numbers the colours of the
// article bodies, and the document keeps that numbering with its page caches.
#pragma once

#include <cstdint>
#include <vector>

#include "core/bytes.h"

namespace corvane {

// One colour class of the style sheet.
struct TColorStyle {
  std::int32_t Color = 0;  // 0xRRGGBB
  Bytes Name;              // "nd" + position in the list
  std::int32_t Index = 0;  // colour-table number in the body being converted, 0 if absent
};
using TColorStyleArr = std::vector<TColorStyle>;

}  // namespace corvane
