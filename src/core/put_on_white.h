// Compositing a pixel with straight alpha on white, shared by the picture decoders of the
// library and the metafile module (which links nothing of the library).
#pragma once

#include <cstdint>

namespace corvane {

// Puts one pixel with straight alpha (0 transparent, 255 opaque) composited on white.
inline void PutOnWhite(std::uint8_t* px, unsigned r, unsigned g, unsigned b, unsigned a) {
  // out = c·a + 255·(255 − a), divided by 255 with rounding
  auto blend = [a](unsigned c) {
    const unsigned v = c * a + 255u * (255u - a) + 127u;
    return static_cast<std::uint8_t>(v / 255u);
  };
  px[0] = blend(r);
  px[1] = blend(g);
  px[2] = blend(b);
}

}  // namespace corvane
