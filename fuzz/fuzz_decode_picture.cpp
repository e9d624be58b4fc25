// libFuzzer target: DecodePicture on arbitrary bytes must either return a picture of the
// size it claims or throw PictureError; never crash, read out of bounds or leak.
#include <cstddef>
#include <cstdint>

#include "articles/picture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const corvane::LoadedPicture p =
        corvane::DecodePicture(corvane::BytesView(reinterpret_cast<const char*>(data), size));
    if (p.image.width <= 0 || p.image.height <= 0 ||
        p.image.rgb.size() != static_cast<std::size_t>(p.image.width) * p.image.height * 3)
      __builtin_trap();
  } catch (const corvane::PictureError&) {
  }
  return 0;
}
