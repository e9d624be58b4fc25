// PNG and GIF (its first frame) through stb_image, compiled here with only those two
// decoders. Transparent pixels are composited on white.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "articles/picture_internal.h"

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STBI_ONLY_GIF
#define STBI_NO_STDIO
#define STBI_NO_HDR
#define STBI_NO_LINEAR
#define STBI_FAILURE_USERMSG
// stb_image refuses anything larger than this before it allocates.
#define STBI_MAX_DIMENSIONS 30000
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#pragma GCC diagnostic ignored "-Wunused-function"
#endif
#include <stb_image.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace corvane::picture_detail {

namespace {

std::uint32_t BigEndian32(const unsigned char* p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

// stb_image copies an empty IDAT chunk that comes first into a buffer it has not allocated
// yet (memcpy to a null pointer: undefined behaviour, found by the fuzzer). Empty IDAT chunks
// carry nothing, so they are dropped from a copy before stb_image sees the file.
bool WithoutEmptyIdat(BytesView data, Bytes& out) {
  const unsigned char* p = UBytes(data);
  std::size_t at = 8;
  bool found = false;
  while (data.size() - at >= 12) {
    const std::uint32_t length = BigEndian32(p + at);
    if (length > data.size() - at - 12) break;  // let stb_image report the damage
    if (length == 0 && std::memcmp(p + at + 4, "IDAT", 4) == 0) {
      if (!found) out.assign(data.substr(0, at));
      found = true;
    } else if (found) {
      out.append(data.substr(at, 12 + length));
    }
    at += 12 + length;
  }
  if (found) out.append(data.substr(at));
  return found;
}

}  // namespace

Image DecodePngOrGif(BytesView data, const char* what) {
  Bytes cleaned;
  if (data.size() >= 8 && data[1] == 'P' && WithoutEmptyIdat(data, cleaned)) data = cleaned;
  if (data.size() > static_cast<std::size_t>(INT_MAX)) Fail(std::string(what) + " file too large");
  const auto* bytes = reinterpret_cast<const stbi_uc*>(data.data());
  const int length = static_cast<int>(data.size());
  int w = 0, h = 0, n = 0;
  // Check the size from the header before anything is decoded.
  if (!stbi_info_from_memory(bytes, length, &w, &h, &n))
    Fail(std::string("Invalid ") + what + " picture: " + stbi_failure_reason());
  CheckDimensions(w, h, what);
  stbi_uc* pixels = stbi_load_from_memory(bytes, length, &w, &h, &n, 4);
  if (!pixels) Fail(std::string("Invalid ") + what + " picture: " + stbi_failure_reason());
  Image image;
  try {
    CheckDimensions(w, h, what);
    image = MakeImage(w, h, what);
  } catch (...) {
    stbi_image_free(pixels);
    throw;
  }
  const std::size_t count = static_cast<std::size_t>(w) * h;
  for (std::size_t i = 0; i < count; ++i) {
    const stbi_uc* s = pixels + i * 4;
    PutOnWhite(image.rgb.data() + i * 3, s[0], s[1], s[2], s[3]);
  }
  stbi_image_free(pixels);
  return image;
}

}  // namespace corvane::picture_detail
