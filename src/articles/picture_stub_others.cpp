// Temporary: the decoders of the other kinds until they land.
#include "articles/picture_internal.h"

namespace corvane::picture_detail {
Image DecodeBmpFile(BytesView) {
  Fail("Unsupported picture format: bitmap");
}
Image DecodeIconDib(BytesView) {
  Fail("Unsupported picture format: icon");
}
Image DecodeIco(BytesView) {
  Fail("Unsupported picture format: icon");
}
Image DecodePngOrGif(BytesView, const char* what) {
  Fail(std::string("Unsupported picture format: ") + what);
}
Image DecodeEmf(BytesView) {
  Fail("Unsupported picture format: EMF");
}
Image DecodeWmf(BytesView) {
  Fail("Unsupported picture format: WMF");
}
}  // namespace corvane::picture_detail
