// Placeholder until the decoders land.
#include "articles/picture.h"

namespace corvane {

LoadedPicture DecodePicture(BytesView) { throw PictureError("Unsupported picture format"); }
LoadedPicture LoadPictureFile(const std::string& path) {
  throw PictureError("Cannot open file " + path);
}
Image DecodeJpeg(BytesView) { throw PictureError("JPEG decoding is not available"); }
Bytes EncodeJpeg(const Image&, int) { throw PictureError("JPEG encoding is not available"); }
Image ScaleImage(const Image& image, int, int) { return image; }

}  // namespace corvane
