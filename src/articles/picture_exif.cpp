// The orientation a camera or phone records in a JPEG's Exif segment, and turning a raster
// upright by it. The Exif segment comes from the person's file, so every offset in it is
// checked against the segment's end before it is read; anything that does not add up is
// taken as "no orientation".
#include <cstddef>
#include <cstdint>

#include "articles/picture_internal.h"

namespace corvane {
namespace {

using picture_detail::UBytes;

// Reads the TIFF structure of an Exif segment (after "Exif\0\0") for the orientation tag of
// its first directory. 1 when the tag is missing or anything is out of bounds.
int OrientationInTiff(const unsigned char* tiff, std::size_t size) {
  if (size < 8) return 1;
  bool little;
  if (tiff[0] == 'I' && tiff[1] == 'I')
    little = true;
  else if (tiff[0] == 'M' && tiff[1] == 'M')
    little = false;
  else
    return 1;
  auto u16 = [&](std::size_t at) -> std::uint32_t {
    return little ? (tiff[at] | (tiff[at + 1] << 8)) : ((tiff[at] << 8) | tiff[at + 1]);
  };
  auto u32 = [&](std::size_t at) -> std::uint32_t {
    return little ? (u16(at) | (u16(at + 2) << 16)) : ((u16(at) << 16) | u16(at + 2));
  };
  if (u16(2) != 42) return 1;
  const std::uint32_t ifd = u32(4);
  if (ifd < 8 || ifd > size - 2) return 1;
  const std::uint32_t entries = u16(ifd);
  const std::size_t first = static_cast<std::size_t>(ifd) + 2;
  if (entries > (size - first) / 12) return 1;
  for (std::uint32_t i = 0; i < entries; ++i) {
    const std::size_t entry = first + static_cast<std::size_t>(i) * 12;
    if (u16(entry) != 0x0112) continue;
    // SHORT, one value, held in the first two bytes of the value field.
    if (u16(entry + 2) != 3 || u32(entry + 4) != 1) return 1;
    const std::uint32_t value = u16(entry + 8);
    return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
  }
  return 1;
}

}  // namespace

int ReadJpegOrientation(BytesView jpeg) {
  const unsigned char* p = UBytes(jpeg);
  const std::size_t size = jpeg.size();
  if (size < 4 || p[0] != 0xFF || p[1] != 0xD8) return 1;
  std::size_t i = 2;
  // The segments before the first scan; Exif is an APP1 segment among them.
  while (i + 4 <= size) {
    if (p[i] != 0xFF) return 1;
    const unsigned char marker = p[i + 1];
    if (marker == 0xFF) {  // fill byte
      ++i;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) return 1;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length
      i += 2;
      continue;
    }
    const std::size_t length = (static_cast<std::size_t>(p[i + 2]) << 8) | p[i + 3];
    if (length < 2 || length > size - i - 2) return 1;
    const unsigned char* body = p + i + 4;
    const std::size_t bodySize = length - 2;
    if (marker == 0xE1 && bodySize >= 6 && body[0] == 'E' && body[1] == 'x' && body[2] == 'i' &&
        body[3] == 'f' && body[4] == 0 && body[5] == 0)
      return OrientationInTiff(body + 6, bodySize - 6);
    i += 2 + length;
  }
  return 1;
}

std::optional<ImageSize> ReadJpegFrameSize(BytesView jpeg) {
  const unsigned char* p = UBytes(jpeg);
  const std::size_t size = jpeg.size();
  if (size < 4 || p[0] != 0xFF || p[1] != 0xD8) return std::nullopt;
  std::size_t i = 2;
  while (i + 4 <= size) {
    if (p[i] != 0xFF) return std::nullopt;
    const unsigned char marker = p[i + 1];
    if (marker == 0xFF) {
      ++i;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) return std::nullopt;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      i += 2;
      continue;
    }
    const std::size_t length = (static_cast<std::size_t>(p[i + 2]) << 8) | p[i + 3];
    if (length < 2 || length > size - i - 2) return std::nullopt;
    // Start of frame, any kind (C0 to CF without C4 DHT, C8 JPG and CC DAC).
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      if (length < 7) return std::nullopt;
      const unsigned char* f = p + i + 4;
      return ImageSize{(f[3] << 8) | f[4], (f[1] << 8) | f[2]};
    }
    i += 2 + length;
  }
  return std::nullopt;
}

Image ApplyOrientation(Image image, int orientation) {
  if (orientation < 2 || orientation > 8 || image.Empty()) return image;
  const int w = image.width, h = image.height;
  const bool swaps = orientation >= 5;
  Image out;
  out.width = swaps ? h : w;
  out.height = swaps ? w : h;
  out.rgb.resize(image.rgb.size());
  const std::uint8_t* src = image.rgb.data();
  std::uint8_t* dst = out.rgb.data();
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      // The stored pixel that shows at (x, y) once the picture stands upright.
      int sx = x, sy = y;
      switch (orientation) {
        case 2: sx = w - 1 - x; break;  // mirrored left to right
        case 3:
          sx = w - 1 - x;
          sy = h - 1 - y;
          break;                        // upside down
        case 4: sy = h - 1 - y; break;  // mirrored top to bottom
        case 5:
          sx = y;
          sy = x;
          break;  // transposed
        case 6:
          sx = y;
          sy = h - 1 - x;
          break;  // turned a quarter clockwise
        case 7:
          sx = w - 1 - y;
          sy = h - 1 - x;
          break;  // transverse
        case 8:
          sx = w - 1 - y;
          sy = x;
          break;  // turned a quarter anticlockwise
      }
      const std::uint8_t* s = src + (static_cast<std::size_t>(sy) * w + sx) * 3;
      std::uint8_t* d = dst + (static_cast<std::size_t>(y) * out.width + x) * 3;
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
    }
  }
  return out;
}

}  // namespace corvane
