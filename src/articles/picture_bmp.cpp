// Windows bitmaps (BMP files and the DIBs inside icons) and icons. Our own reader, because
// the library decoders lack the RLE encodings and the icon's AND mask: header sizes 12
// (OS/2 1.x), 40, 52, 56, 64, 108 and 124; 1, 2, 4, 8, 16, 24 and 32 bits a pixel; BI_RGB,
// BI_BITFIELDS, BI_ALPHABITFIELDS, BI_RLE8 and BI_RLE4; bottom-up and top-down rows.
// Every offset and length is checked against the bytes that are there before it is used.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <string>

#include "articles/picture_internal.h"

namespace corvane::picture_detail {
namespace {

constexpr std::uint32_t kBiRgb = 0, kBiRle8 = 1, kBiRle4 = 2, kBiBitfields = 3, kBiJpeg = 4,
                        kBiPng = 5, kBiAlphaBitfields = 6;

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

// One colour channel of a bit-field pixel.
struct Channel {
  std::uint32_t mask = 0;
  int shift = 0;
  std::uint32_t max = 0;
  void Set(std::uint32_t m) {
    mask = m;
    shift = m ? std::countr_zero(m) : 0;
    max = m >> shift;
  }
  std::uint8_t Get(std::uint32_t px) const {
    if (!mask) return 0;
    const std::uint64_t v = (px & mask) >> shift;
    return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
  }
};

struct DibHeader {
  std::uint32_t headerSize = 0;
  long long width = 0;
  long long height = 0;  // negative: top-down
  int bitCount = 0;
  std::uint32_t compression = kBiRgb;
  std::uint32_t colorsUsed = 0;
  bool hasMasks = false;  // the four masks below are given
  std::uint32_t masks[4] = {0, 0, 0, 0};
  bool core = false;  // OS/2 1.x: 3-byte palette entries
};

// Reads the header at `at` of a buffer of `size` bytes; `end` is set to the first byte after
// the header and any masks that follow it.
DibHeader ReadHeader(const unsigned char* p, std::size_t size, std::size_t at, std::size_t& end) {
  DibHeader h;
  if (size < at + 4) Fail("Invalid bitmap: the header is missing");
  h.headerSize = LeU32(p + at);
  const std::uint32_t hs = h.headerSize;
  if (hs != 12 && hs != 40 && hs != 52 && hs != 56 && hs != 64 && hs != 108 && hs != 124)
    Fail("Unsupported picture format: bitmap header of " + std::to_string(hs) + " bytes");
  if (size - at < hs) Fail("Invalid bitmap: the header is cut short");
  const unsigned char* q = p + at;
  if (hs == 12) {
    h.core = true;
    h.width = LeU16(q + 4);
    h.height = LeU16(q + 6);
    h.bitCount = LeU16(q + 10);
  } else {
    h.width = LeS32(q + 4);
    h.height = LeS32(q + 8);
    h.bitCount = LeU16(q + 14);
    h.compression = LeU32(q + 16);
    h.colorsUsed = LeU32(q + 32);
    if (hs == 64 && h.compression > kBiRle4)
      Fail("Unsupported picture format: OS/2 bitmap compression " + std::to_string(h.compression));
    if (hs >= 52) {
      h.hasMasks = true;
      h.masks[0] = LeU32(q + 40);
      h.masks[1] = LeU32(q + 44);
      h.masks[2] = LeU32(q + 48);
      if (hs >= 56) h.masks[3] = LeU32(q + 52);
      if (hs == 64) h.hasMasks = false;  // OS/2 2.x: those bytes mean other things
    }
  }
  end = at + hs;
  if (!h.core && hs == 40 &&
      (h.compression == kBiBitfields || h.compression == kBiAlphaBitfields)) {
    const std::size_t n = h.compression == kBiAlphaBitfields ? 4 : 3;
    if (size - end < n * 4) Fail("Invalid bitmap: the colour masks are missing");
    for (std::size_t i = 0; i < n; ++i) h.masks[i] = LeU32(p + end + i * 4);
    h.hasMasks = true;
    end += n * 4;
  }
  return h;
}

class DibReader {
 public:
  // `p`/`size`: the whole buffer; `headerAt`: where the DIB header starts; `pixelsAt`: the
  // pixel data's offset when the file says (BMP), else 0 (after the palette); `icon`: the
  // height is doubled and an AND mask follows.
  DibReader(const unsigned char* p, std::size_t size, std::size_t headerAt, std::size_t pixelsAt,
            bool icon)
      : p_(p), size_(size), icon_(icon) {
    std::size_t end = 0;
    h_ = ReadHeader(p, size, headerAt, end);
    topDown_ = h_.height < 0;
    width_ = h_.width;
    height_ = topDown_ ? -h_.height : h_.height;
    if (icon_) height_ /= 2;
    CheckDimensions(width_, height_, icon_ ? "icon" : "bitmap");
    const int bc = h_.bitCount;
    if (bc != 1 && bc != 2 && bc != 4 && bc != 8 && bc != 16 && bc != 24 && bc != 32)
      Fail("Unsupported picture format: bitmap with " + std::to_string(bc) + " bits a pixel");
    const std::uint32_t c = h_.compression;
    if (c == kBiJpeg || c == kBiPng)
      Fail("Unsupported picture format: bitmap with embedded JPEG or PNG data");
    if (c != kBiRgb && c != kBiRle8 && c != kBiRle4 && c != kBiBitfields && c != kBiAlphaBitfields)
      Fail("Unsupported picture format: bitmap compression " + std::to_string(c));
    if ((c == kBiRle8 && bc != 8) || (c == kBiRle4 && bc != 4))
      Fail("Invalid bitmap: RLE compression does not match " + std::to_string(bc) +
           " bits a pixel");
    if ((c == kBiBitfields || c == kBiAlphaBitfields) && bc != 16 && bc != 32)
      Fail("Invalid bitmap: bit fields with " + std::to_string(bc) + " bits a pixel");
    if ((c == kBiRle8 || c == kBiRle4) && topDown_)
      Fail("Invalid bitmap: a compressed bitmap cannot be top-down");
    if (icon_ && topDown_) Fail("Invalid icon: negative height");

    // The palette.
    if (bc <= 8) {
      std::uint32_t n = h_.colorsUsed;
      const std::uint32_t full = 1u << bc;
      if (n == 0 || n > full) n = full;
      const std::size_t entry = h_.core ? 3 : 4;
      std::size_t available = size_ > end ? (size_ - end) / entry : 0;
      // A BMP file's pixel offset bounds the palette as well.
      if (pixelsAt > end) available = std::min(available, (pixelsAt - end) / entry);
      if (available < n) {
        if (available == 0) Fail("Invalid bitmap: the colour table is missing");
        n = static_cast<std::uint32_t>(available);
      }
      palette_.resize(full);  // indices past the table read black
      for (std::uint32_t i = 0; i < n; ++i) {
        const unsigned char* e = p_ + end + i * entry;
        palette_[i] = {e[2], e[1], e[0], 255};
      }
      end +=
          static_cast<std::size_t>(h_.colorsUsed && h_.colorsUsed <= full ? h_.colorsUsed : full) *
          entry;
      end = std::min(end, size_);
    }
    pixels_ = pixelsAt ? pixelsAt : end;
    if (pixels_ > size_) Fail("Invalid bitmap: the pixel data lies past the end of the file");
    stride_ = ((static_cast<std::size_t>(width_) * bc + 31) / 32) * 4;
  }

  Image Decode() {
    Image image =
        MakeImage(static_cast<int>(width_), static_cast<int>(height_), icon_ ? "icon" : "bitmap");
    std::vector<std::uint8_t> alpha;
    const std::uint32_t c = h_.compression;
    if (c == kBiRle8 || c == kBiRle4) {
      DecodeRle(image);
    } else {
      const std::size_t need = stride_ * static_cast<std::size_t>(height_);
      if (size_ - pixels_ < need) Fail("Invalid bitmap: the pixel data is cut short");
      DecodeRows(image, alpha);
    }
    if (icon_)
      ApplyIconMask(image, alpha);
    else if (!alpha.empty())
      Composite(image, alpha);
    return image;
  }

 private:
  // Row r of the file (in file order) is picture row y.
  std::size_t PictureRow(std::size_t fileRow) const {
    return topDown_ ? fileRow : static_cast<std::size_t>(height_) - 1 - fileRow;
  }

  void DecodeRows(Image& image, std::vector<std::uint8_t>& alpha) {
    const int bc = h_.bitCount;
    const std::size_t w = static_cast<std::size_t>(width_);
    // 32-bit pixels carry alpha only where a mask says so (V4/V5 headers, ALPHABITFIELDS) or
    // in icons; plain 32-bit BMP files usually leave the fourth byte 0.
    Channel ch[4];
    bool useAlpha = false;
    if (bc == 16 || bc == 32) {
      if (h_.compression == kBiBitfields || h_.compression == kBiAlphaBitfields) {
        for (int i = 0; i < 4; ++i) ch[i].Set(h_.masks[i]);
        useAlpha = ch[3].mask != 0;
      } else if (bc == 16) {
        ch[0].Set(0x7C00), ch[1].Set(0x03E0), ch[2].Set(0x001F);
      } else {
        ch[0].Set(0xFF0000), ch[1].Set(0xFF00), ch[2].Set(0xFF);
        if (icon_) ch[3].Set(0xFF000000u), useAlpha = true;
      }
    }
    if (useAlpha) alpha.assign(w * static_cast<std::size_t>(height_), 255);
    bool anyAlpha = false;
    for (std::size_t r = 0; r < static_cast<std::size_t>(height_); ++r) {
      const unsigned char* row = p_ + pixels_ + r * stride_;
      const std::size_t y = PictureRow(r);
      std::uint8_t* dst = image.rgb.data() + y * w * 3;
      for (std::size_t x = 0; x < w; ++x) {
        Rgba c;
        switch (bc) {
          case 1: c = palette_[(row[x / 8] >> (7 - x % 8)) & 1]; break;
          case 2: c = palette_[(row[x / 4] >> (6 - 2 * (x % 4))) & 3]; break;
          case 4: c = palette_[(row[x / 2] >> (x % 2 ? 0 : 4)) & 15]; break;
          case 8: c = palette_[row[x]]; break;
          case 24: c = {row[x * 3 + 2], row[x * 3 + 1], row[x * 3], 255}; break;
          case 16:
          case 32: {
            const std::uint32_t px = bc == 16 ? LeU16(row + x * 2) : LeU32(row + x * 4);
            c = {ch[0].Get(px), ch[1].Get(px), ch[2].Get(px), 255};
            if (useAlpha) {
              c.a = ch[3].Get(px);
              alpha[y * w + x] = c.a;
              if (c.a) anyAlpha = true;
            }
            break;
          }
        }
        dst[x * 3] = c.r;
        dst[x * 3 + 1] = c.g;
        dst[x * 3 + 2] = c.b;
      }
    }
    // An alpha channel that is 0 everywhere is no alpha channel (icons that rely on the mask).
    if (useAlpha && !anyAlpha) alpha.clear();
  }

  void DecodeRle(Image& image) {
    const bool rle4 = h_.compression == kBiRle4;
    const std::size_t w = static_cast<std::size_t>(width_), hgt = static_cast<std::size_t>(height_);
    std::size_t x = 0, r = 0;  // r counts file rows, bottom row first
    std::size_t at = pixels_;
    auto put = [&](std::size_t index) {
      if (x < w && r < hgt) {
        const Rgba c = palette_[index];
        std::uint8_t* d = image.rgb.data() + (PictureRow(r) * w + x) * 3;
        d[0] = c.r, d[1] = c.g, d[2] = c.b;
      }
      ++x;
    };
    // Pixels never written show palette entry 0, as a freshly cleared bitmap would.
    const Rgba bg = palette_[0];
    for (std::size_t i = 0; i < w * hgt; ++i) {
      image.rgb[i * 3] = bg.r, image.rgb[i * 3 + 1] = bg.g, image.rgb[i * 3 + 2] = bg.b;
    }
    while (r < hgt) {
      if (size_ - at < 2) Fail("Invalid bitmap: the compressed data is cut short");
      const unsigned count = p_[at], value = p_[at + 1];
      at += 2;
      if (count > 0) {
        for (unsigned i = 0; i < count && x < w; ++i)
          put(rle4 ? (i % 2 ? value & 15 : value >> 4) : value);
        continue;
      }
      if (value == 0) {  // end of line
        x = 0;
        ++r;
      } else if (value == 1) {  // end of bitmap
        break;
      } else if (value == 2) {  // delta
        if (size_ - at < 2) Fail("Invalid bitmap: the compressed data is cut short");
        x += p_[at];
        r += p_[at + 1];
        at += 2;
      } else {  // absolute run of `value` pixels, padded to a 16-bit boundary
        const std::size_t bytes = rle4 ? (value + 1) / 2 : value;
        const std::size_t padded = (bytes + 1) & ~std::size_t{1};
        if (size_ - at < padded) Fail("Invalid bitmap: the compressed data is cut short");
        for (unsigned i = 0; i < value; ++i) {
          const unsigned b = p_[at + (rle4 ? i / 2 : i)];
          put(rle4 ? (i % 2 ? b & 15 : b >> 4) : b);
        }
        at += padded;
      }
    }
  }

  // An icon's AND mask: 1 bit a pixel, rows as the colour bits. Where it is set the screen
  // shows through (XOR with the colour): here the screen is white.
  void ApplyIconMask(Image& image, std::vector<std::uint8_t>& alpha) {
    if (!alpha.empty()) {  // a 32-bit icon with alpha ignores its mask
      Composite(image, alpha);
      return;
    }
    const std::size_t w = static_cast<std::size_t>(width_), hgt = static_cast<std::size_t>(height_);
    const std::size_t maskStride = ((w + 31) / 32) * 4;
    const std::size_t maskAt = pixels_ + stride_ * hgt;
    if (maskAt > size_ || size_ - maskAt < maskStride * hgt) return;  // no mask: opaque
    for (std::size_t r = 0; r < hgt; ++r) {
      const unsigned char* row = p_ + maskAt + r * maskStride;
      std::uint8_t* dst = image.rgb.data() + PictureRow(r) * w * 3;
      for (std::size_t x = 0; x < w; ++x)
        if ((row[x / 8] >> (7 - x % 8)) & 1)
          for (int k = 0; k < 3; ++k)
            dst[x * 3 + k] = static_cast<std::uint8_t>(255 ^ dst[x * 3 + k]);
    }
  }

  static void Composite(Image& image, const std::vector<std::uint8_t>& alpha) {
    for (std::size_t i = 0; i < alpha.size(); ++i) {
      std::uint8_t* px = image.rgb.data() + i * 3;
      PutOnWhite(px, px[0], px[1], px[2], alpha[i]);
    }
  }

  const unsigned char* p_;
  std::size_t size_;
  bool icon_;
  DibHeader h_;
  bool topDown_ = false;
  long long width_ = 0, height_ = 0;
  std::vector<Rgba> palette_;
  std::size_t pixels_ = 0;
  std::size_t stride_ = 0;
};

}  // namespace

Image DecodeBmpFile(BytesView data) {
  const unsigned char* p = UBytes(data);
  if (data.size() < 14 + 12 || p[0] != 'B' || p[1] != 'M')
    Fail("Invalid bitmap: the file header is cut short");
  std::size_t offBits = LeU32(p + 10);
  if (offBits >= data.size()) Fail("Invalid bitmap: the pixel data lies past the end of the file");
  if (offBits < 14 + 12) offBits = 0;  // a writer that left it out: after the palette
  return DibReader(p, data.size(), 14, offBits, false).Decode();
}

Image DecodeIconDib(BytesView data) {
  return DibReader(UBytes(data), data.size(), 0, 0, true).Decode();
}

namespace {

const BytesView kPngSignature("\x89PNG\r\n\x1a\n", 8);

struct IconEntry {
  std::size_t offset = 0, size = 0;
  long long width = 0, height = 0;
  int bits = 0;
  bool png = false;
};

}  // namespace

Image DecodeIco(BytesView data) {
  const unsigned char* p = UBytes(data);
  if (data.size() < 6) Fail("Invalid icon: the header is cut short");
  const std::size_t count = LeU16(p + 4);
  if (count == 0) Fail("Invalid icon: it holds no pictures");
  if (data.size() < 6 + 16 * count) Fail("Invalid icon: the directory is cut short");
  // The largest picture (then the deepest colours); sizes from each picture's own header,
  // since the directory's bytes stop at 256.
  std::optional<IconEntry> best;
  std::string firstProblem;
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned char* d = p + 6 + 16 * i;
    IconEntry e;
    e.size = LeU32(d + 8);
    e.offset = LeU32(d + 12);
    if (e.offset >= data.size() || data.size() - e.offset < e.size)
      Fail("Invalid icon: picture " + std::to_string(i + 1) + " lies outside the file");
    if (e.size < 16) Fail("Invalid icon: picture " + std::to_string(i + 1) + " is too small");
    const unsigned char* q = p + e.offset;
    if (BytesView(data.data() + e.offset, 8) == kPngSignature) {
      if (e.size < 24) continue;
      e.png = true;
      e.width = (static_cast<long long>(q[16]) << 24) | (q[17] << 16) | (q[18] << 8) | q[19];
      e.height = (static_cast<long long>(q[20]) << 24) | (q[21] << 16) | (q[22] << 8) | q[23];
      e.bits = 32;
    } else {
      const std::uint32_t hs = LeU32(q);
      if (hs == 12) {
        e.width = LeU16(q + 4), e.height = LeU16(q + 6) / 2, e.bits = LeU16(q + 10);
      } else if (hs >= 40 && e.size >= 40) {
        e.width = LeS32(q + 4), e.height = LeS32(q + 8) / 2, e.bits = LeU16(q + 14);
      } else {
        if (firstProblem.empty())
          firstProblem = "picture " + std::to_string(i + 1) + " has no valid header";
        continue;
      }
    }
    if (e.width <= 0 || e.height <= 0) continue;
    if (!best || e.width * e.height > best->width * best->height ||
        (e.width * e.height == best->width * best->height && e.bits > best->bits))
      best = e;
  }
  if (!best)
    Fail("Invalid icon: " +
         (firstProblem.empty() ? std::string("no usable picture") : firstProblem));
  const BytesView entry = data.substr(best->offset, best->size);
  if (best->png) return DecodePngOrGif(entry, "PNG icon");
  return DecodeIconDib(entry);
}

}  // namespace corvane::picture_detail
