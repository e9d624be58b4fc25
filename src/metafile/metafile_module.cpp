// The metafile module: draws checked EMF and WMF files (see metafile_module.h). EMF goes
// through libemf2svg to SVG, which librsvg draws with cairo; WMF is drawn by libwmf's own
// raster device (its gd output, whose true-colour pixels it hands back). Built as a module of
// its own so that the programs load these libraries only when a metafile is drawn.
#include "metafile/metafile_module.h"

#include <cairo.h>
#include <emf2svg.h>
#include <librsvg/rsvg.h>
#include <libwmf/api.h>
#include <libwmf/gd.h>
#include <libwmf/gd/gd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "core/put_on_white.h"

namespace {

// A failure inside the module; the entry points turn it into the raster's error texts.
struct DrawFailure {
  std::string message;
  std::string detail;
};

[[noreturn]] void Fail(std::string message, std::string detail = {}) {
  throw DrawFailure{std::move(message), std::move(detail)};
}

// libwmf keeps global state in its font handling, and neither library promises to be
// re-entrant: one metafile at a time (pictures are attached one by one anyway).
std::mutex& MetafileMutex() {
  static std::mutex m;
  return m;
}

// The raster being built: width × height × 3 bytes from malloc, handed to the caller.
struct Raster {
  int width = 0, height = 0;
  unsigned char* rgb = nullptr;
  Raster(int w, int h) : width(w), height(h) {
    rgb = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(w) * h * 3));
    if (!rgb) Fail("Not enough memory for the metafile's picture");
  }
  Raster(const Raster&) = delete;
  Raster& operator=(const Raster&) = delete;
  ~Raster() { std::free(rgb); }
  void HandTo(CorvaneMetafileRaster* out) {
    out->width = width;
    out->height = height;
    out->rgb = rgb;
    rgb = nullptr;
  }
};

char* CopyText(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// Runs a draw and reports its outcome through *out, never letting an exception out.
template <typename Draw>
int Guarded(CorvaneMetafileRaster* out, Draw draw) {
  if (!out) return 0;
  *out = CorvaneMetafileRaster{};
  std::string message, detail;
  try {
    draw(out);
    return 1;
  } catch (const DrawFailure& f) {
    message = f.message;
    detail = f.detail;
  } catch (const std::bad_alloc&) {
    message = "Not enough memory for the metafile's picture";
  } catch (const std::exception& e) {
    message = "Invalid metafile: it could not be drawn";
    detail = e.what();
  } catch (...) {
    message = "Invalid metafile: it could not be drawn";
  }
  // Nothing is freed by the caller after a failure but the texts.
  std::free(out->rgb);
  *out = CorvaneMetafileRaster{};
  out->message = CopyText(message);
  out->detail = detail.empty() ? nullptr : CopyText(detail);
  return 0;
}

// ---- EMF --------------------------------------------------------------------------------------

// Copies the pixels of a cairo ARGB32 surface (premultiplied, already on white) to RGB.
void FromCairo(cairo_surface_t* surface, Raster& raster) {
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < raster.height; ++y) {
    const auto* row =
        reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
    unsigned char* dst = raster.rgb + static_cast<std::size_t>(y) * raster.width * 3;
    for (int x = 0; x < raster.width; ++x) {
      const std::uint32_t px = row[x];
      dst[x * 3] = static_cast<unsigned char>(px >> 16);
      dst[x * 3 + 1] = static_cast<unsigned char>(px >> 8);
      dst[x * 3 + 2] = static_cast<unsigned char>(px);
    }
  }
}

// Draws an SVG document scaled to the raster's size on white.
void RasteriseSvg(const char* svg, std::size_t length, Raster& raster) {
  const int width = raster.width, height = raster.height;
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
  FromCairo(surface, raster);
}

void DrawEmf(const unsigned char* data, std::size_t size, int width, int height,
             CorvaneMetafileRaster* out) {
  if (!data || width <= 0 || height <= 0) Fail("Invalid metafile: it could not be drawn");
  Raster raster(width, height);
  // libemf2svg reads from a buffer it may not write to only by its word.
  std::string copy(reinterpret_cast<const char*>(data), size);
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
  RasteriseSvg(svg, svgLength, raster);
  raster.HandTo(out);
}

// ---- WMF --------------------------------------------------------------------------------------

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

void DrawWmf(const unsigned char* data, std::size_t size, const CorvaneWmfFrame& frame,
             CorvaneMetafileRaster* out) {
  if (!data || (frame.placeable && (frame.width <= 0 || frame.height <= 0)) ||
      (!frame.placeable && frame.max_side <= 0))
    Fail("Invalid metafile: it could not be drawn");
  // libwmf reads from the buffer it is given; it gets a copy of its own.
  std::string copy(reinterpret_cast<const char*>(data), size);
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
  const wmf_error_t scanned = wmf_scan(w.api, 0, &bbox);
  if (scanned == wmf_E_InsMem) Fail("Not enough memory for the metafile's picture");
  if (scanned != wmf_E_None) Fail("Invalid metafile: libwmf could not read it");
  long width = frame.width, height = frame.height;
  if (frame.placeable) {
    // libwmf works in points for a placeable file, with the window origin at 0, 0 (the
    // file's own window records map its drawing onto the box).
    bbox.TL.x = 0, bbox.TL.y = 0;
    bbox.BR.x = static_cast<float>(frame.box_right),
    bbox.BR.y = static_cast<float>(frame.box_bottom);
  } else {
    const double bw = static_cast<double>(bbox.BR.x) - bbox.TL.x;
    const double bh = static_cast<double>(bbox.BR.y) - bbox.TL.y;
    if (!(bw >= 1) || !(bh >= 1) || !std::isfinite(bw) || !std::isfinite(bh))
      Fail("Invalid metafile: it draws nothing");
    const double scale = std::min(1.0, frame.max_side / std::max(bw, bh));
    width = std::max(1L, std::lround(bw * scale));
    height = std::max(1L, std::lround(bh * scale));
  }
  Raster raster(static_cast<int>(width), static_cast<int>(height));
  wmf_gd_t* device = WMF_GD_GetData(w.api);
  device->type = wmf_gd_image;
  device->bbox = bbox;
  device->width = static_cast<unsigned int>(width);
  device->height = static_cast<unsigned int>(height);
  const wmf_error_t played = wmf_play(w.api, 0, &bbox);
  if (played == wmf_E_InsMem) Fail("Not enough memory for the metafile's picture");
  if (played != wmf_E_None || !device->gd_image) Fail("Invalid metafile: libwmf could not draw it");
  const int* pixels = wmf_gd_image_pixels(device->gd_image);
  if (!pixels) Fail("Invalid metafile: libwmf could not draw it");
  const std::size_t count = static_cast<std::size_t>(width) * height;
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned px = static_cast<unsigned>(pixels[i]);
    // gd's alpha: 0 opaque to 127 transparent
    const unsigned alpha = 255 - ((((px >> 24) & 0x7F) * 255 + 63) / 127);
    corvane::PutOnWhite(raster.rgb + i * 3, (px >> 16) & 0xFF, (px >> 8) & 0xFF, px & 0xFF, alpha);
  }
  raster.HandTo(out);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int corvane_metafile_abi(void) {
  return CORVANE_METAFILE_ABI;
}

__attribute__((visibility("default"))) int corvane_metafile_draw_emf(const unsigned char* data,
                                                                     size_t size, int width,
                                                                     int height,
                                                                     CorvaneMetafileRaster* out) {
  return Guarded(out, [&](CorvaneMetafileRaster* o) { DrawEmf(data, size, width, height, o); });
}

__attribute__((visibility("default"))) int corvane_metafile_draw_wmf(const unsigned char* data,
                                                                     size_t size,
                                                                     const CorvaneWmfFrame* frame,
                                                                     CorvaneMetafileRaster* out) {
  return Guarded(out, [&](CorvaneMetafileRaster* o) {
    if (!frame) Fail("Invalid metafile: it could not be drawn");
    DrawWmf(data, size, *frame, o);
  });
}

__attribute__((visibility("default"))) void corvane_metafile_free(CorvaneMetafileRaster* raster) {
  if (!raster) return;
  std::free(raster->rgb);
  std::free(raster->message);
  std::free(raster->detail);
  *raster = CorvaneMetafileRaster{};
}

}  // extern "C"
