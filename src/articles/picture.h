// Pictures: decoding the kinds of picture file a person attaches or a document carries,
// scaling, and JPEG encoding through libjpeg-turbo.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/bytes.h"
#include "core/errors.h"

namespace corvane {

// Allocates pixel memory without filling it: every writer of a raster writes each of its
// bytes, and clearing megabytes only for them to be overwritten costs as much as decoding.
template <class T>
struct UnfilledAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UnfilledAllocator<U>;
  };
  UnfilledAllocator() = default;
  template <class U>
  UnfilledAllocator(const UnfilledAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using Pixels = std::vector<std::uint8_t, UnfilledAllocator<std::uint8_t>>;

// An 8-bit RGB raster, rows top to bottom, 3 bytes a pixel, no padding.
struct Image {
  int width = 0;
  int height = 0;
  Pixels rgb;
  bool Empty() const { return width <= 0 || height <= 0; }
};

// The kinds of picture file the program loads. Bitmap, Icon, Metafile and Jpeg are the
// kinds a WSU logo can have; Png and Gif are loaded as attachments only.
enum class PictureKind { Jpeg, Bitmap, Icon, Metafile, Png, Gif };

// A picture as loaded from a file or from bytes: its kind, the file's own bytes and the
// decoded raster at the picture's own size.
struct LoadedPicture {
  PictureKind kind = PictureKind::Jpeg;
  Bytes data;
  Image image;
};

// Pictures larger than this are refused before anything is allocated for them.
inline constexpr int kMaxPictureSide = 30000;
inline constexpr long long kMaxPicturePixels = 50'000'000;
// A picture a person adds may have at most this many pixels; a larger one is refused from
// its header, before anything is decoded.
inline constexpr long long kMaxAttachedPixels = 40'000'000;

// A decoder's failure; Message() is what the person is shown.
class PictureError : public CorvaneError {
 public:
  using CorvaneError::CorvaneError;
};

// Recognises the kind from the bytes (not the name) and decodes it. Throws PictureError.
LoadedPicture DecodePicture(BytesView data);
// The same for a picture a person adds: one over kMaxAttachedPixels is refused from the
// size in its header, before it is decoded. Throws PictureError.
LoadedPicture DecodePictureToAttach(BytesView data);
// Reads the file and decodes it as a picture to add (DecodePictureToAttach). Throws
// PictureError (also when the file cannot be read).
LoadedPicture LoadPictureFile(const std::string& path);

// JPEG (JFIF) to raster, turned upright by its Exif orientation. Throws PictureError.
// Every reader of JPEG pictures below gives the upright picture and its upright size.
Image DecodeJpeg(BytesView jpeg);
// JPEG to raster at the smallest of the decoder's own scales (1/8, 2/8, … 8/8 of the
// picture's size) that is still at least minWidth × minHeight: what a thumbnail needs,
// without the full-size raster. Throws PictureError.
Image DecodeJpegScaled(BytesView jpeg, int minWidth, int minHeight);

struct ImageSize {
  int width = 0;
  int height = 0;
  bool operator==(const ImageSize&) const = default;
};
// The size a JPEG's header gives, without decoding its pixels. Throws PictureError for
// bytes that are no JPEG, a header the decoder refuses, or a picture over the size limits.
ImageSize ReadJpegSize(BytesView jpeg);
// The size of a picture of any kind: a JPEG's from its header, the others decoded.
ImageSize ReadPictureSize(BytesView data);
// How many JPEG pictures have been decoded (at full size or scaled) since the program
// started; reading a header does not count. For tests and measurements.
std::uint64_t JpegDecodeCount();
// Raster to baseline colour JPEG at quality 1 to 100 (clamped).
Bytes EncodeJpeg(const Image& image, int quality);
// A JPEG encoded again at quality 1 to 100: the same bytes as EncodeJpeg(DecodeJpeg(jpeg),
// quality), made a few rows at a time without the whole raster. Counts as a decode.
// Throws PictureError as DecodeJpeg does. A picture in several scans (progressive) is the
// exception: libjpeg keeps its coefficients whole, about as much memory as its raster, and
// `beforeWholePicture`, when given, is called first (the caller may wait for memory there).
Bytes ReencodeJpeg(BytesView jpeg, int quality,
                   const std::function<void()>& beforeWholePicture = {});

// The orientation a camera recorded in the JPEG's Exif segment (1 to 8, as Exif numbers
// them: 1 upright, 3 upside down, 6 to be turned a quarter clockwise, 8 anticlockwise, 2, 4,
// 5 and 7 the mirrored ones); 1 without one, or when the segment is damaged.
int ReadJpegOrientation(BytesView jpeg);
// The width and height in the JPEG's frame header as stored (before any orientation), read
// without libjpeg; none when the markers before it do not add up.
std::optional<ImageSize> ReadJpegFrameSize(BytesView jpeg);
// The raster turned and mirrored so that a picture stored with that orientation stands
// upright (orientations 5 to 8 swap width and height); 1 and unknown values change nothing.
Image ApplyOrientation(Image image, int orientation);

// Scales with a smoothing filter (never nearest-neighbour) to exactly width × height.
Image ScaleImage(const Image& image, int width, int height);

}  // namespace corvane
