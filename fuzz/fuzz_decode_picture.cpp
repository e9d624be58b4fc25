// libFuzzer target: DecodePicture on arbitrary bytes must either return a picture of the
// size it claims or throw PictureError; never crash, read out of bounds or leak. Metafiles are
// drawn in this process (not in the helper the programs use), so that the fuzzer sees the
// metafile module's code run; a metafile that is slow to draw shows as a time-out.
#include <cstddef>
#include <cstdint>

#include "articles/picture.h"
#include "articles/picture_internal.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  corvane::picture_detail::DrawMetafilesInProcess(true);
  return 0;
}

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
