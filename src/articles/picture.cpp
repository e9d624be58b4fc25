// Picture loading: recognises the kind of a picture from its bytes and hands it to the
// decoder of that kind; the size limits every decoder checks; scaling with a smoothing filter.
#include "articles/picture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "articles/picture_internal.h"
#include "core/messages.h"

namespace corvane {
namespace picture_detail {

// Throws unconditionally, so callers use it as a plain statement, and the code after a guard that
// calls it may rely on the guard's condition being false.
void Fail(const std::string& message, const std::string& detail) {
  throw PictureError(message, detail);
}

void CheckDimensions(long long width, long long height, const char* what) {
  const std::string size = std::to_string(width) + " x " + std::to_string(height);
  if (width <= 0 || height <= 0) Fail(std::string("Invalid ") + what + " picture size " + size);
  // The side limits are tested first and short-circuit, so the product is formed only from values
  // up to 30000 and cannot overflow. 30000 x 1666 = 49,980,000 pixels passes; 30000 x 1667 =
  // 50,010,000 does not.
  if (width > kMaxPictureSide || height > kMaxPictureSide || width * height > kMaxPicturePixels)
    Fail("The picture is too large (" + size + " pixels)",
         std::string(what) + ": at most " + std::to_string(kMaxPictureSide) +
             " pixels a side and " + std::to_string(kMaxPicturePixels) + " pixels in all");
}

Image MakeImage(int width, int height, const char* what) {
  CheckDimensions(width, height, what);
  Image image;
  image.width = width;
  image.height = height;
  // The explicit 255 makes the raster white despite the non-filling allocator, so pixels a decoder
  // leaves untouched stay white.
  image.rgb.assign(static_cast<std::size_t>(width) * height * 3, 255);
  return image;
}

}  // namespace picture_detail

namespace {

using namespace picture_detail;

// A file larger than this is no picture a person attaches to a news article.
constexpr long long kMaxPictureFileSize = 256LL * 1024 * 1024;

bool StartsWith(BytesView data, BytesView prefix) {
  return data.size() >= prefix.size() && data.substr(0, prefix.size()) == prefix;
}

bool IsEmf(BytesView data) {
  // EMR_HEADER (type 1) first, with the signature " EMF" at offset 40.
  const unsigned char* p = UBytes(data);
  // The size test must come first, because it guards the reads up to offset 43. Read
  // little-endian, the constant is the bytes 20 45 4D 46.
  return data.size() >= 88 && LeU32(p) == 1 && LeU32(p + 40) == 0x464D4520;
}

bool IsPlainWmf(BytesView data) {
  // METAHEADER: type 1 (memory) or 2 (disk), header size 9 words, version 0x0100 or 0x0300.
  const unsigned char* p = UBytes(data);
  return data.size() >= 18 && (LeU16(p) == 1 || LeU16(p) == 2) && LeU16(p + 2) == 9 &&
         (LeU16(p + 4) == 0x0100 || LeU16(p + 4) == 0x0300);
}

}  // namespace

// Tests leading bytes in turn and lets the matching decoder's exception pass to the caller. The
// signatures exclude one another: an icon starts 00 00 01 00, an EMF 01 00 00 00 and a plain WMF
// 01 00 09 00 or 02 00 09 00. A new kind with a looser test would have to go after these.
LoadedPicture DecodePicture(BytesView data) {
  LoadedPicture loaded;
  const unsigned char* p = UBytes(data);
  if (data.empty()) Fail("Unsupported picture format: the file is empty");
  if (data.size() >= 3 && p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF) {
    loaded.kind = PictureKind::Jpeg;
    loaded.image = DecodeJpeg(data);
  } else if (StartsWith(data, "BM")) {
    loaded.kind = PictureKind::Bitmap;
    loaded.image = DecodeBmpFile(data);
  } else if (data.size() >= 6 && LeU16(p) == 0 && LeU16(p + 2) == 1) {
    loaded.kind = PictureKind::Icon;
    loaded.image = DecodeIco(data);
  } else if (StartsWith(data, BytesView("\x89PNG\r\n\x1a\n", 8))) {
    loaded.kind = PictureKind::Png;
    loaded.image = DecodePngOrGif(data, "PNG");
  } else if (StartsWith(data, "GIF87a") || StartsWith(data, "GIF89a")) {
    loaded.kind = PictureKind::Gif;
    loaded.image = DecodePngOrGif(data, "GIF");
  } else if (data.size() >= 4 && LeU32(p) == 0x9AC6CDD7) {
    loaded.kind = PictureKind::Metafile;
    loaded.image = DecodeWmf(data);
  } else if (IsEmf(data)) {
    loaded.kind = PictureKind::Metafile;
    loaded.image = DecodeEmf(data);
  } else if (IsPlainWmf(data)) {
    loaded.kind = PictureKind::Metafile;
    loaded.image = DecodeWmf(data);
  } else {
    Fail("Unsupported picture format: not a JPEG, bitmap, icon, metafile, PNG or GIF picture");
  }
  // Reached only when a decoder has returned, so a refused picture never costs a copy of its
  // bytes.
  loaded.data.assign(data);
  return loaded;
}

namespace {

// The size a picture's header gives, for the kinds whose header holds it; none for the others
// (icons and metafiles, whose decoders check their own sizes before they allocate).
std::optional<ImageSize> HeaderSize(BytesView data) {
  const unsigned char* p = UBytes(data);
  if (data.size() >= 3 && p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF)
    return ReadJpegFrameSize(data);
  // 24 bytes cover the chunk name at offset 12 and both four-byte sizes, at 16 and 20.
  if (StartsWith(data, BytesView("\x89PNG\r\n\x1a\n", 8)) && data.size() >= 24 &&
      StartsWith(data.substr(12), "IHDR")) {
    // The top byte is widened before the shift: as an int, a byte of 0x80 or more shifted by 24
    // would turn the size negative.
    auto be32 = [p](std::size_t at) {
      return (static_cast<long long>(p[at]) << 24) | (p[at + 1] << 16) | (p[at + 2] << 8) |
             p[at + 3];
    };
    // Clamping keeps the narrowing to int positive, so an absurd size still counts as too large in
    // the caller instead of wrapping to a small or negative one.
    return ImageSize{static_cast<int>(std::min(be32(16), 0x7FFFFFFFLL)),
                     static_cast<int>(std::min(be32(20), 0x7FFFFFFFLL))};
  }
  if ((StartsWith(data, "GIF87a") || StartsWith(data, "GIF89a")) && data.size() >= 10)
    return ImageSize{LeU16(p + 6), LeU16(p + 8)};
  if (StartsWith(data, "BM") && data.size() >= 26) {
    const std::uint32_t header = LeU32(p + 14);
    if (header == 12) return ImageSize{LeU16(p + 18), LeU16(p + 20)};
    if (header >= 40 && data.size() >= 26) {
      // A negative height marks top-down rows, so only the magnitude matters. Negating in 64 bits
      // keeps -2147483648 from overflowing; the clamp then makes it fit an int.
      const long long w = LeS32(p + 18), h = LeS32(p + 22);
      return ImageSize{static_cast<int>(std::min(w < 0 ? -w : w, 0x7FFFFFFFLL)),
                       static_cast<int>(std::min(h < 0 ? -h : h, 0x7FFFFFFFLL))};
    }
  }
  return std::nullopt;
}

}  // namespace

LoadedPicture DecodePictureToAttach(BytesView data) {
  // Without a header size the check is skipped and the decoder's own limits decide.
  if (const std::optional<ImageSize> size = HeaderSize(data)) {
    const long long pixels = static_cast<long long>(size->width) * size->height;
    if (pixels > kMaxAttachedPixels) {
      // Rounds to the nearest million: 7000 x 5800 = 40,600,000 pixels is reported as 41
      // megapixels.
      const long long megapixels = (pixels + 500'000) / 1'000'000;
      Bytes text = Msg(MsgPictureTooLarge);
      text += "\r\n\r\n" + std::to_string(size->width) + " \xD7 " + std::to_string(size->height) +
              " = " + std::to_string(megapixels) + " megapixels";
      Fail(text, "at most " + std::to_string(kMaxAttachedPixels / 1'000'000) +
                     " megapixels, read from the picture's header before decoding");
    }
  }
  return DecodePicture(data);
}

// Pictures other than JPEG cost a full decode here. This goes through DecodePicture, so the lower
// limit for attached pictures does not apply.
ImageSize ReadPictureSize(BytesView data) {
  const unsigned char* p = UBytes(data);
  if (data.size() >= 3 && p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF) return ReadJpegSize(data);
  const LoadedPicture loaded = DecodePicture(data);
  return {loaded.image.width, loaded.image.height};
}

LoadedPicture LoadPictureFile(const std::string& path) {
  // The deleter closes the file on every way out, including the exceptions thrown below.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                       &std::fclose);
  if (!file) Fail("Cannot open file " + path);
  Bytes data;
  char buffer[65536];
  std::size_t n;
  // The limit is checked after each block, so the file's length need not be known beforehand and
  // the buffer passes the limit by at most one 64 KiB block.
  while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
    data.append(buffer, n);
    if (static_cast<long long>(data.size()) > kMaxPictureFileSize)
      Fail("The picture file is too large", path);
  }
  // fread returns 0 both at the end and on an error; without this test a partly read file would go
  // on to the decoder.
  if (std::ferror(file.get())) Fail("Cannot open file " + path, "read error");
  return DecodePictureToAttach(data);
}

namespace {

// One output sample of a one-dimensional resampling: the source samples and their weights.
struct Taps {
  std::vector<int> first;     // first source index of each output index
  std::vector<int> count;     // number of source samples
  std::vector<float> weight;  // count[i] weights for each i, concatenated
  std::vector<int> offset;    // where output i's weights start
};

// Area averaging when shrinking (each output pixel is the mean of the source area it covers,
// partial pixels weighted by their share); linear interpolation between pixel centres when
// enlarging.
Taps MakeTaps(int in, int out) {
  Taps t;
  t.first.resize(out);
  t.count.resize(out);
  t.offset.resize(out);
  const double scale = static_cast<double>(in) / out;
  for (int i = 0; i < out; ++i) {
    // Taken before this output's weights are appended, so it is the index of the first of them.
    t.offset[i] = static_cast<int>(t.weight.size());
    if (scale >= 1.0) {
      // Shrinking 5 samples to 2 gives scale 2.5: output 0 covers 0 to 2.5 with weights 0.4, 0.4,
      // 0.2, and output 1 covers 2.5 to 5 with 0.2, 0.4, 0.4. The weights add up to 1, which
      // preserves brightness.
      const double lo = i * scale, hi = (i + 1) * scale;
      const int j0 = static_cast<int>(std::floor(lo));
      // Rounding can leave hi a hair above the source length, and ceil would then name a sample
      // past the end.
      const int j1 = std::min(in, static_cast<int>(std::ceil(hi)));
      t.first[i] = j0;
      for (int j = j0; j < j1; ++j) {
        const double overlap = std::min<double>(hi, j + 1) - std::max<double>(lo, j);
        t.weight.push_back(static_cast<float>(std::max(0.0, overlap) / scale));
      }
      t.count[i] = j1 - j0;
    } else {
      // The half-pixel shifts line up pixel centres. Enlarging 2 samples to 4 gives centres -0.25,
      // 0.25, 0.75 and 1.25; the second mixes samples 0 and 1 as 0.75 and 0.25.
      const double centre = (i + 0.5) * scale - 0.5;
      int j0 = static_cast<int>(std::floor(centre));
      double f = centre - j0;
      // Centres beyond the outermost samples take the edge sample alone. With f at 0 only one
      // weight is stored, so sample j0 + 1 is never read past the end.
      if (j0 < 0) j0 = 0, f = 0;
      if (j0 >= in - 1) j0 = in - 1, f = 0;
      t.first[i] = j0;
      if (f > 0) {
        t.weight.push_back(static_cast<float>(1 - f));
        t.weight.push_back(static_cast<float>(f));
        t.count[i] = 2;
      } else {
        t.weight.push_back(1.0f);
        t.count[i] = 1;
      }
    }
  }
  return t;
}

}  // namespace

Image ScaleImage(const Image& image, int width, int height) {
  // The passes below index by width and height alone, so a raster whose length disagrees with them
  // must be stopped here.
  if (image.Empty() || image.rgb.size() != static_cast<std::size_t>(image.width) * image.height * 3)
    Fail("Cannot scale an empty picture");
  CheckDimensions(width, height, "scaled");
  if (width == image.width && height == image.height) return image;

  // The filter is separable: each axis gets its table once, and every row or column reuses it.
  const Taps tx = MakeTaps(image.width, width);
  const Taps ty = MakeTaps(image.height, height);
  // Horizontal pass into a float buffer of width × source height, then the vertical pass.
  std::vector<float> mid(static_cast<std::size_t>(width) * image.height * 3);
  for (int y = 0; y < image.height; ++y) {
    const std::uint8_t* src = image.rgb.data() + static_cast<std::size_t>(y) * image.width * 3;
    float* dst = mid.data() + static_cast<std::size_t>(y) * width * 3;
    for (int x = 0; x < width; ++x) {
      float r = 0, g = 0, b = 0;
      const float* w = tx.weight.data() + tx.offset[x];
      for (int k = 0; k < tx.count[x]; ++k) {
        const std::uint8_t* s = src + static_cast<std::size_t>(tx.first[x] + k) * 3;
        r += w[k] * s[0];
        g += w[k] * s[1];
        b += w[k] * s[2];
      }
      // Kept as unrounded floats, so rounding happens just once, after the vertical pass.
      dst[x * 3] = r;
      dst[x * 3 + 1] = g;
      dst[x * 3 + 2] = b;
    }
  }
  Image out;
  out.width = width;
  out.height = height;
  // With this allocator resize leaves the bytes uninitialised; the vertical pass has to write each
  // one.
  out.rgb.resize(static_cast<std::size_t>(width) * height * 3);
  const std::size_t rowLen = static_cast<std::size_t>(width) * 3;
  std::vector<float> acc(rowLen);
  for (int y = 0; y < height; ++y) {
    std::fill(acc.begin(), acc.end(), 0.0f);
    const float* w = ty.weight.data() + ty.offset[y];
    // Adds whole source rows, weighted, into one row of sums, so memory is read in order rather
    // than column by column.
    for (int k = 0; k < ty.count[y]; ++k) {
      const float* src = mid.data() + static_cast<std::size_t>(ty.first[y] + k) * rowLen;
      for (std::size_t i = 0; i < rowLen; ++i) acc[i] += w[k] * src[i];
    }
    std::uint8_t* dst = out.rgb.data() + static_cast<std::size_t>(y) * rowLen;
    // Float weights add up to 1 only approximately; the clamp keeps the rounded sum within a byte
    // before the cast.
    for (std::size_t i = 0; i < rowLen; ++i)
      dst[i] = static_cast<std::uint8_t>(std::clamp(std::lround(acc[i]), 0L, 255L));
  }
  return out;
}

}  // namespace corvane
