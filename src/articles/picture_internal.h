// Helpers shared by the picture decoders (not part of the library's interface): the size
// limits every decoder checks before it allocates, and the decoders of each kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "articles/picture.h"
#include "core/put_on_white.h"

namespace corvane::picture_detail {

// Refuses a picture whose size is not positive, has a side over kMaxPictureSide or more
// than kMaxPicturePixels pixels. `what` names the kind in the message ("BMP").
void CheckDimensions(long long width, long long height, const char* what);

// An image of width × height, white, after CheckDimensions.
Image MakeImage(int width, int height, const char* what);

[[noreturn]] void Fail(const std::string& message, const std::string& detail = {});

// The decoders of each kind. Each throws PictureError.
Image DecodeBmpFile(BytesView data);  // a whole .bmp file ("BM" header)
// A DIB as an icon holds it: BITMAPINFOHEADER with the doubled height, colour bits, then the
// AND mask.
Image DecodeIconDib(BytesView data);
Image DecodeIco(BytesView data);
Image DecodePngOrGif(BytesView data, const char* what);  // through stb_image
Image DecodeEmf(BytesView data);
Image DecodeWmf(BytesView data);
// Metafiles are drawn by the metafile module in a helper process of limited processor time
// and memory, started for each one. Whether the module has been opened in this process (only
// when metafiles are drawn here).
bool MetafileModuleLoaded();
// Draws metafiles with the module opened in this process, without limits, where a caller
// needs to (the fuzz target, which must see the module's code run).
void DrawMetafilesInProcess(bool inProcess);

// Little-endian readers over a bounds-checked view.
inline std::uint16_t LeU16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t LeU32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::int32_t LeS32(const unsigned char* p) {
  return static_cast<std::int32_t>(LeU32(p));
}
inline std::int16_t LeS16(const unsigned char* p) {
  return static_cast<std::int16_t>(LeU16(p));
}

inline const unsigned char* UBytes(BytesView v) {
  return reinterpret_cast<const unsigned char*>(v.data());
}

}  // namespace corvane::picture_detail
