// libFuzzer target: DecodePicture on arbitrary bytes must either return a picture of the
// size it claims or throw PictureError; never crash, read out of bounds or leak. Metafiles are
// drawn in this process (not in the helper the programs use), so that the fuzzer sees the
// metafile module's code run; a metafile that is slow to draw shows as a time-out.
// The JPEG path includes the Exif orientation, whose segment is read by our own code.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "articles/picture.h"
#include "articles/picture_internal.h"

namespace {

void WriteSeed(const std::string& dir, const std::string& name, const corvane::Bytes& bytes) {
  std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
}

// A small JPEG, and the same with an Exif segment saying "turn a quarter clockwise" (a
// phone's photo), little- and big-endian.
void WriteSeeds(const std::string& dir) {
  using namespace corvane;
  Image image;
  image.width = 24;
  image.height = 16;
  image.rgb.resize(24 * 16 * 3);
  for (std::size_t i = 0; i < image.rgb.size(); ++i)
    image.rgb[i] = static_cast<std::uint8_t>(i * 7);
  const Bytes jpeg = EncodeJpeg(image, 75);
  WriteSeed(dir, "plain.jpg", jpeg);
  const Bytes little("II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0\x06\0\0\0\0\0\0\0", 26);
  const Bytes big("MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0\0\0\0\0", 26);
  for (const auto& [name, tiff] :
       {std::pair{"exif-ii.jpg", little}, std::pair{"exif-mm.jpg", big}}) {
    const Bytes payload = Bytes("Exif\0\0", 6) + tiff;
    const std::size_t length = payload.size() + 2;
    const Bytes segment = Bytes("\xFF\xE1", 2) + static_cast<char>(length >> 8) +
                          static_cast<char>(length & 0xFF) + payload;
    WriteSeed(dir, name, jpeg.substr(0, 2) + segment + jpeg.substr(2));
  }
}

}  // namespace

// With FUZZ_WRITE_SEEDS=folder the program writes its seed files there and ends.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  corvane::picture_detail::DrawMetafilesInProcess(true);
  if (const char* dir = std::getenv("FUZZ_WRITE_SEEDS")) {
    WriteSeeds(dir);
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const corvane::BytesView bytes(reinterpret_cast<const char*>(data), size);
    const corvane::LoadedPicture p = corvane::DecodePicture(bytes);
    if (p.image.width <= 0 || p.image.height <= 0 ||
        p.image.rgb.size() != static_cast<std::size_t>(p.image.width) * p.image.height * 3)
      __builtin_trap();
    const int orientation = corvane::ReadJpegOrientation(bytes);
    if (orientation < 1 || orientation > 8) __builtin_trap();
  } catch (const corvane::PictureError&) {
  }
  return 0;
}
