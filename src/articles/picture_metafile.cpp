// Windows metafiles. EMF goes through libemf2svg to SVG, which librsvg draws with cairo; WMF
// (placeable, with the 0x9AC6CDD7 header, or plain) is drawn by libwmf's own raster device
// (its gd output, whose true-colour pixels it hands back). Both libraries are old C code, so
// the record chain is walked here first: every record must lie inside the file and the chain
// must end in an end-of-file record; the libraries get a copy that stops there, with header
// counts that match what is really there.
//
// The picture's own size: EMF from the header's frame (0.01 mm) at 96 pixels an inch, else
// from its device bounds; placeable WMF from its bounding box and units per inch, at 96
// pixels an inch; plain WMF, which carries no unit, one logical unit a pixel over what it
// draws, reduced to fit 2048 pixels a side.
#include <cairo.h>
#include <emf2svg.h>
#include <librsvg/rsvg.h>
#include <libwmf/api.h>
#include <libwmf/gd.h>
#include <libwmf/gd/gd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

#include "articles/picture_internal.h"

namespace corvane::picture_detail {
namespace {

constexpr double kScreenDpi = 96.0;

// libwmf keeps global state in its font handling, and neither library promises to be
// re-entrant: one metafile at a time (pictures are attached one by one anyway).
std::mutex& MetafileMutex() {
  static std::mutex m;
  return m;
}
constexpr int kPlainWmfMaxSide = 2048;
constexpr std::uint32_t kEmrHeader = 1, kEmrEof = 14;

// Copies the pixels of a cairo ARGB32 surface (premultiplied, already on white) to RGB.
Image FromCairo(cairo_surface_t* surface, int width, int height) {
  Image image = MakeImage(width, height, "metafile");
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < height; ++y) {
    const auto* row =
        reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
    std::uint8_t* dst = image.rgb.data() + static_cast<std::size_t>(y) * width * 3;
    for (int x = 0; x < width; ++x) {
      const std::uint32_t px = row[x];
      dst[x * 3] = static_cast<std::uint8_t>(px >> 16);
      dst[x * 3 + 1] = static_cast<std::uint8_t>(px >> 8);
      dst[x * 3 + 2] = static_cast<std::uint8_t>(px);
    }
  }
  return image;
}

// Draws an SVG document scaled to width × height on white.
Image RasteriseSvg(const char* svg, std::size_t length, int width, int height) {
  GError* error = nullptr;
  RsvgHandle* handle =
      rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg), length, &error);
  if (!handle) {
    const std::string detail = error ? error->message : "librsvg";
    if (error) g_error_free(error);
    Fail("Invalid metafile: it could not be drawn", detail);
  }
  std::unique_ptr<RsvgHandle, void (*)(RsvgHandle*)> handleGuard(
      handle, [](RsvgHandle* h) { g_object_unref(h); });
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> surfaceGuard(surface,
                                                                            cairo_surface_destroy);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS)
    Fail("Not enough memory for the metafile's picture");
  cairo_t* cr = cairo_create(surface);
  std::unique_ptr<cairo_t, void (*)(cairo_t*)> crGuard(cr, cairo_destroy);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  double iw = 0, ih = 0;
  if (!rsvg_handle_get_intrinsic_size_in_pixels(handle, &iw, &ih) || !(iw > 0) || !(ih > 0) ||
      !std::isfinite(iw) || !std::isfinite(ih)) {
    iw = width;
    ih = height;
  }
  cairo_scale(cr, width / iw, height / ih);
  const RsvgRectangle viewport{0, 0, iw, ih};
  if (!rsvg_handle_render_document(handle, cr, &viewport, &error)) {
    const std::string detail = error ? error->message : "librsvg";
    if (error) g_error_free(error);
    Fail("Invalid metafile: it could not be drawn", detail);
  }
  return FromCairo(surface, width, height);
}

}  // namespace

Image DecodeEmf(BytesView data) {
  const unsigned char* p = UBytes(data);
  if (data.size() < 88 || LeU32(p) != kEmrHeader) Fail("Invalid metafile: the header is cut short");
  const std::uint32_t headerSize = LeU32(p + 4);
  if (headerSize < 88 || headerSize % 4 || headerSize > data.size())
    Fail("Invalid metafile: bad header size " + std::to_string(headerSize));
  // Walk the records up to and including EMR_EOF.
  std::size_t at = 0, records = 0, end = 0;
  while (at < data.size()) {
    if (data.size() - at < 8)
      Fail("Invalid metafile: a record is cut short at offset " + std::to_string(at));
    const std::uint32_t type = LeU32(p + at), size = LeU32(p + at + 4);
    if (size < 8 || size % 4 || size > data.size() - at)
      Fail("Invalid metafile: a record of " + std::to_string(size) + " bytes at offset " +
           std::to_string(at));
    if (at > 0 && type == kEmrHeader) Fail("Invalid metafile: a second header record");
    at += size;
    ++records;
    if (type == kEmrEof) {
      end = at;
      break;
    }
  }
  if (!end) Fail("Invalid metafile: the end-of-file record is missing (the file is cut short)");

  // The picture's size: the frame in 0.01 mm, else the device bounds (inclusive).
  const long long frameW = static_cast<long long>(LeS32(p + 32)) - LeS32(p + 24);
  const long long frameH = static_cast<long long>(LeS32(p + 36)) - LeS32(p + 28);
  long long width = std::llround(frameW * kScreenDpi / 2540.0);
  long long height = std::llround(frameH * kScreenDpi / 2540.0);
  if (width <= 0 || height <= 0) {
    width = static_cast<long long>(LeS32(p + 16)) - LeS32(p + 8) + 1;
    height = static_cast<long long>(LeS32(p + 20)) - LeS32(p + 12) + 1;
  }
  CheckDimensions(width, height, "metafile");

  Bytes copy(data.substr(0, end));
  auto* q = reinterpret_cast<unsigned char*>(copy.data());
  auto put32 = [q](std::size_t off, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) q[off + i] = static_cast<unsigned char>(v >> (8 * i));
  };
  put32(48, static_cast<std::uint32_t>(end));      // nBytes
  put32(52, static_cast<std::uint32_t>(records));  // nRecords
  // The description string must lie inside the header record.
  const std::uint32_t nDesc = LeU32(q + 64), offDesc = LeU32(q + 68);
  if (nDesc && (offDesc < 88 || offDesc > headerSize || (headerSize - offDesc) / 2 < nDesc))
    put32(64, 0), put32(68, 0);

  generatorOptions options{};
  char ns[] = "svg";
  options.nameSpace = ns;
  options.verbose = false;
  options.emfplus = false;  // dual files carry plain EMF records as well
  options.svgDelimiter = true;
  options.imgWidth = static_cast<double>(width);
  options.imgHeight = static_cast<double>(height);
  char* svg = nullptr;
  std::size_t svgLength = 0;
  std::lock_guard<std::mutex> lock(MetafileMutex());
  const int ok = emf2svg(copy.data(), copy.size(), &svg, &svgLength, &options);
  std::unique_ptr<char, void (*)(void*)> svgGuard(svg, std::free);
  if (!ok || !svg || svgLength == 0) Fail("Invalid metafile: libemf2svg could not read it");
  return RasteriseSvg(svg, svgLength, static_cast<int>(width), static_cast<int>(height));
}

namespace {

constexpr std::uint32_t kPlaceableKey = 0x9AC6CDD7;

// libwmf hands the gd image of wmf_gd_image to the caller and exports no function that frees
// it; these are the allocations its gd makes (malloc, as its gdImageDestroy frees them).
void FreeGdImage(void* p) {
  auto* im = static_cast<gdImage*>(p);
  if (!im) return;
  std::free(im->_tpixels);
  std::free(im->tpixels);
  std::free(im->polyInts);
  std::free(im->style);
  if (im->clip) {
    std::free(im->clip->list);
    std::free(im->clip);
  }
  std::free(im);
}

struct WmfApi {
  wmfAPI* api = nullptr;
  ~WmfApi() {
    if (!api) return;
    if (wmf_gd_t* device = WMF_GD_GetData(api); device && device->type == wmf_gd_image) {
      FreeGdImage(device->gd_image);
      device->gd_image = nullptr;
    }
    wmf_api_destroy(api);
  }
};

}  // namespace

Image DecodeWmf(BytesView data) {
  const unsigned char* p = UBytes(data);
  std::size_t start = 0;
  bool placeable = false;
  long long width = 0, height = 0;
  double bboxRight = 0, bboxBottom = 0;
  if (data.size() >= 4 && LeU32(p) == kPlaceableKey) {
    if (data.size() < 22 + 18) Fail("Invalid metafile: the header is cut short");
    placeable = true;
    start = 22;
    const int left = LeS16(p + 6), top = LeS16(p + 8), right = LeS16(p + 10),
              bottom = LeS16(p + 12);
    const int inch = LeU16(p + 14);
    if (inch == 0) Fail("Invalid metafile: zero units an inch");
    width = std::llround((static_cast<double>(right) - left) * kScreenDpi / inch);
    height = std::llround((static_cast<double>(bottom) - top) * kScreenDpi / inch);
    if (width <= 0 || height <= 0)
      Fail("Invalid metafile: empty bounding box " + std::to_string(right - left) + " x " +
           std::to_string(bottom - top));
    CheckDimensions(width, height, "metafile");
    // libwmf works in points for a placeable file, with the window origin at 0, 0 (the
    // file's own window records map its drawing onto the box).
    bboxRight = (static_cast<double>(right) - left) * 72.0 / inch;
    bboxBottom = (static_cast<double>(bottom) - top) * 72.0 / inch;
  }
  if (data.size() - start < 18) Fail("Invalid metafile: the header is cut short");
  const unsigned char* h = p + start;
  if ((LeU16(h) != 1 && LeU16(h) != 2) || LeU16(h + 2) != 9)
    Fail("Invalid metafile: bad metafile header");
  // Walk the records: size in 16-bit words (at least 3: size and function), up to META_EOF.
  std::size_t at = start + 18, end = 0;
  std::uint32_t maxRecord = 0;
  while (at < data.size()) {
    if (data.size() - at < 6)
      Fail("Invalid metafile: a record is cut short at offset " + std::to_string(at));
    const std::uint32_t words = LeU32(p + at);
    const std::uint16_t function = LeU16(p + at + 4);
    if (words < 3 || words > (data.size() - at) / 2)
      Fail("Invalid metafile: a record of " + std::to_string(words) + " words at offset " +
           std::to_string(at));
    maxRecord = std::max(maxRecord, words);
    at += static_cast<std::size_t>(words) * 2;
    if (function == 0) {
      end = at;
      break;
    }
  }
  if (!end) Fail("Invalid metafile: the end-of-file record is missing (the file is cut short)");
  Bytes copy(data.substr(0, end));
  auto* q = reinterpret_cast<unsigned char*>(copy.data()) + start;
  auto put32 = [](unsigned char* d, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) d[i] = static_cast<unsigned char>(v >> (8 * i));
  };
  put32(q + 6, static_cast<std::uint32_t>((end - start) / 2));  // mtSize in words
  put32(q + 12, maxRecord);                                     // mtMaxRecord

  std::lock_guard<std::mutex> lock(MetafileMutex());
  WmfApi w;
  wmfAPI_Options options{};
  options.function = wmf_gd_function;
  const unsigned long flags =
      WMF_OPT_FUNCTION | WMF_OPT_IGNORE_NONFATAL | WMF_OPT_NO_ERROR | WMF_OPT_NO_DEBUG;
  if (wmf_api_create(&w.api, flags, &options) != wmf_E_None)
    Fail("Unsupported picture format: WMF (libwmf could not start; are its fonts installed?)");
  if (wmf_mem_open(w.api, reinterpret_cast<unsigned char*>(copy.data()),
                   static_cast<long>(copy.size())) != wmf_E_None)
    Fail("Invalid metafile: libwmf could not open it");
  wmfD_Rect bbox{};
  if (wmf_scan(w.api, 0, &bbox) != wmf_E_None) Fail("Invalid metafile: libwmf could not read it");
  if (placeable) {
    bbox.TL.x = 0, bbox.TL.y = 0;
    bbox.BR.x = static_cast<float>(bboxRight), bbox.BR.y = static_cast<float>(bboxBottom);
  } else {
    const double bw = static_cast<double>(bbox.BR.x) - bbox.TL.x;
    const double bh = static_cast<double>(bbox.BR.y) - bbox.TL.y;
    if (!(bw >= 1) || !(bh >= 1) || !std::isfinite(bw) || !std::isfinite(bh))
      Fail("Invalid metafile: it draws nothing");
    const double scale = std::min(1.0, kPlainWmfMaxSide / std::max(bw, bh));
    width = std::max(1L, std::lround(bw * scale));
    height = std::max(1L, std::lround(bh * scale));
    CheckDimensions(width, height, "metafile");
  }
  wmf_gd_t* device = WMF_GD_GetData(w.api);
  device->type = wmf_gd_image;
  device->bbox = bbox;
  device->width = static_cast<unsigned int>(width);
  device->height = static_cast<unsigned int>(height);
  if (wmf_play(w.api, 0, &bbox) != wmf_E_None || !device->gd_image)
    Fail("Invalid metafile: libwmf could not draw it");
  const int* pixels = wmf_gd_image_pixels(device->gd_image);
  if (!pixels) Fail("Invalid metafile: libwmf could not draw it");
  Image image = MakeImage(static_cast<int>(width), static_cast<int>(height), "metafile");
  const std::size_t count = static_cast<std::size_t>(width) * height;
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned px = static_cast<unsigned>(pixels[i]);
    // gd's alpha: 0 opaque to 127 transparent
    const unsigned alpha = 255 - ((((px >> 24) & 0x7F) * 255 + 63) / 127);
    PutOnWhite(image.rgb.data() + i * 3, (px >> 16) & 0xFF, (px >> 8) & 0xFF, px & 0xFF, alpha);
  }
  return image;
}

}  // namespace corvane::picture_detail

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVANE_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(CORVANE_ASAN)
// libemf2svg loses a few bytes on every conversion (a string it never frees); not ours to fix.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:emf2svg\n";
}
#endif
