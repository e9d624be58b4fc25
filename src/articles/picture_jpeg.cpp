// JPEG decoding and encoding through libjpeg-turbo. libjpeg reports errors by calling
// error_exit, which by default ends the process: here it jumps back (setjmp/longjmp) into a
// frame that holds only plain data, and the error becomes a PictureError with libjpeg's text.

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

// clang-format off
#include <jpeglib.h>  // after <cstdio>, which it needs
#include <jerror.h>
// clang-format on

#include "articles/picture_internal.h"
#include "core/allocator.h"

namespace corvane {
namespace {

using picture_detail::CheckDimensions;

// A progressive file may carry thousands of tiny scans, each of which costs a pass over the
// whole coefficient buffer; real files have fewer than 20.
constexpr int kMaxScans = 500;
// Bound on libjpeg's own allocations (coefficient buffers of progressive files).
constexpr long kMaxJpegMemory = 768L * 1024 * 1024;

struct ErrorManager {
  jpeg_error_mgr pub;  // first, so that cinfo->err can be cast back
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

extern "C" void JpegErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

extern "C" void JpegEmitMessage(j_common_ptr cinfo, int level) {
  // libjpeg decodes a file whose entropy-coded data stops early with the rest grey; we refuse
  // it. (A file that lacks only its end marker gets one appended before decoding, so it does
  // not come here.) Other warnings, such as stray bytes before a marker that some cameras
  // write, are tolerated.
  if (level < 0 &&
      (cinfo->err->msg_code == JWRN_JPEG_EOF || cinfo->err->msg_code == JWRN_HIT_MARKER))
    (*cinfo->err->error_exit)(cinfo);
}

extern "C" void JpegProgress(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return;
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->input_scan_number > kMaxScans) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    std::snprintf(err->message, sizeof err->message, "Too many scans in JPEG file (over %d)",
                  kMaxScans);
    std::longjmp(err->jump, 1);
  }
}

void InitErrorManager(ErrorManager& err) {
  jpeg_std_error(&err.pub);
  err.pub.error_exit = JpegErrorExit;
  err.pub.emit_message = JpegEmitMessage;
  err.message[0] = '\0';
}

// Everything the decoding frame touches lives here, outside the frame that calls setjmp.
struct DecodeJob {
  jpeg_decompress_struct cinfo;
  ErrorManager err;
  jpeg_progress_mgr progress;
  BytesView input;
  Image* out = nullptr;
  // Only the header is read: out gets the width and height and no pixels.
  bool headerOnly = false;
  // Decode at the smallest of libjpeg's scales (1/8 to 8/8) that still covers this size; 0
  // decodes at full size.
  int minWidth = 0;
  int minHeight = 0;
  std::vector<JSAMPLE> row;  // one row of CMYK samples
  bool dimensionsBad = false;
  std::string dimensionMessage;
};

// Returns 0 on success, 1 after a libjpeg error (message in job->err.message), 2 when the
// dimensions are refused. Only plain data lives in this frame.
int RunDecode(DecodeJob* job) {
  j_decompress_ptr cinfo = &job->cinfo;
  if (setjmp(job->err.jump)) return 1;
  jpeg_mem_src(cinfo, reinterpret_cast<const unsigned char*>(job->input.data()),
               static_cast<unsigned long>(job->input.size()));
  jpeg_read_header(cinfo, TRUE);
  try {
    CheckDimensions(cinfo->image_width, cinfo->image_height, "JPEG");
  } catch (const PictureError& e) {
    job->dimensionMessage = e.Message();
    return 2;
  }
  if (job->headerOnly) {
    job->out->width = static_cast<int>(cinfo->image_width);
    job->out->height = static_cast<int>(cinfo->image_height);
    return 0;
  }
  if (job->minWidth > 0 || job->minHeight > 0) {
    // The smallest scale whose result still covers the asked size: a thumbnail of a huge
    // picture never needs the full raster.
    for (unsigned num = 1; num <= 8; ++num) {
      cinfo->scale_num = num;
      cinfo->scale_denom = 8;
      jpeg_calc_output_dimensions(cinfo);
      if (static_cast<int>(cinfo->output_width) >= job->minWidth &&
          static_cast<int>(cinfo->output_height) >= job->minHeight)
        break;
    }
  }
  const bool cmyk = cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
  cinfo->out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  jpeg_start_decompress(cinfo);
  const int width = static_cast<int>(cinfo->output_width);
  const int height = static_cast<int>(cinfo->output_height);
  Image& image = *job->out;
  image.width = width;
  image.height = height;
  // Every row is written below (the decoder makes up the rows of damaged data).
  image.rgb.resize(static_cast<std::size_t>(width) * height * 3);
  AdviseHugePages(image.rgb.data(), image.rgb.size());
  if (cmyk) job->row.assign(static_cast<std::size_t>(width) * 4, 0);
  // Adobe writes CMYK inverted (0 = full ink); files without its marker are taken as plain.
  const bool inverted = cinfo->saw_Adobe_marker;
  while (cinfo->output_scanline < cinfo->output_height) {
    const std::size_t y = cinfo->output_scanline;
    std::uint8_t* dst = image.rgb.data() + y * static_cast<std::size_t>(width) * 3;
    if (!cmyk) {
      JSAMPROW rows[1] = {dst};
      jpeg_read_scanlines(cinfo, rows, 1);
      continue;
    }
    JSAMPROW rows[1] = {job->row.data()};
    jpeg_read_scanlines(cinfo, rows, 1);
    for (int x = 0; x < width; ++x) {
      unsigned c = job->row[x * 4], m = job->row[x * 4 + 1], yy = job->row[x * 4 + 2],
               k = job->row[x * 4 + 3];
      if (!inverted) c = 255 - c, m = 255 - m, yy = 255 - yy, k = 255 - k;
      dst[x * 3] = static_cast<std::uint8_t>((c * k + 127) / 255);
      dst[x * 3 + 1] = static_cast<std::uint8_t>((m * k + 127) / 255);
      dst[x * 3 + 2] = static_cast<std::uint8_t>((yy * k + 127) / 255);
    }
  }
  jpeg_finish_decompress(cinfo);
  return 0;
}

struct EncodeJob {
  jpeg_compress_struct cinfo;
  ErrorManager err;
  const Image* in = nullptr;
  int quality = 100;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
};

int RunEncode(EncodeJob* job) {
  j_compress_ptr cinfo = &job->cinfo;
  if (setjmp(job->err.jump)) return 1;
  jpeg_mem_dest(cinfo, &job->buffer, &job->size);
  const Image& image = *job->in;
  cinfo->image_width = static_cast<JDIMENSION>(image.width);
  cinfo->image_height = static_cast<JDIMENSION>(image.height);
  cinfo->input_components = 3;
  cinfo->in_color_space = JCS_RGB;
  jpeg_set_defaults(cinfo);  // baseline, YCbCr JFIF
  jpeg_set_quality(cinfo, job->quality, TRUE);
  jpeg_start_compress(cinfo, TRUE);
  const std::size_t stride = static_cast<std::size_t>(image.width) * 3;
  while (cinfo->next_scanline < cinfo->image_height) {
    JSAMPROW rows[1] = {const_cast<JSAMPLE*>(image.rgb.data() + cinfo->next_scanline * stride)};
    jpeg_write_scanlines(cinfo, rows, 1);
  }
  jpeg_finish_compress(cinfo);
  return 0;
}

}  // namespace

namespace {

std::atomic<std::uint64_t> decodeCount{0};

Image RunJpegJob(BytesView jpeg, bool headerOnly, int minWidth, int minHeight) {
  if (jpeg.size() < 4 || static_cast<unsigned char>(jpeg[0]) != 0xFF ||
      static_cast<unsigned char>(jpeg[1]) != 0xD8)
    throw PictureError("Not a JPEG file", "no start-of-image marker");
  Image image;
  auto job = std::make_unique<DecodeJob>();
  InitErrorManager(job->err);
  job->cinfo.err = &job->err.pub;
  job->input = jpeg;
  job->headerOnly = headerOnly;
  job->minWidth = minWidth;
  job->minHeight = minHeight;
  Bytes withEnd;
  const auto* u = reinterpret_cast<const unsigned char*>(jpeg.data());
  if (!headerOnly && (u[jpeg.size() - 2] != 0xFF || u[jpeg.size() - 1] != 0xD9)) {
    withEnd.reserve(jpeg.size() + 2);
    withEnd.assign(jpeg);
    withEnd += "\xFF\xD9";
    job->input = withEnd;
  }
  job->out = &image;
  if (!headerOnly) decodeCount.fetch_add(1, std::memory_order_relaxed);
  // jpeg_create_decompress cannot fail but for a version mismatch, which error_exit reports.
  if (setjmp(job->err.jump)) throw PictureError(std::string("JPEG error: ") + job->err.message);
  jpeg_create_decompress(&job->cinfo);
  job->cinfo.mem->max_memory_to_use = kMaxJpegMemory;
  job->progress.progress_monitor = JpegProgress;
  job->cinfo.progress = &job->progress;
  int result = 0;
  try {
    result = RunDecode(job.get());
  } catch (...) {  // std::bad_alloc from our own buffers
    jpeg_destroy_decompress(&job->cinfo);
    throw;
  }
  jpeg_destroy_decompress(&job->cinfo);
  if (result == 1) throw PictureError(job->err.message, "libjpeg");
  if (result == 2) throw PictureError(job->dimensionMessage);
  return image;
}

}  // namespace

Image DecodeJpeg(BytesView jpeg) { return RunJpegJob(jpeg, false, 0, 0); }

Image DecodeJpegScaled(BytesView jpeg, int minWidth, int minHeight) {
  return RunJpegJob(jpeg, false, std::max(minWidth, 1), std::max(minHeight, 1));
}

ImageSize ReadJpegSize(BytesView jpeg) {
  const Image header = RunJpegJob(jpeg, true, 0, 0);
  return {header.width, header.height};
}

std::uint64_t JpegDecodeCount() { return decodeCount.load(std::memory_order_relaxed); }

Bytes EncodeJpeg(const Image& image, int quality) {
  if (image.Empty() || image.rgb.size() != static_cast<std::size_t>(image.width) * image.height * 3)
    throw PictureError("Cannot encode an empty picture as JPEG");
  auto job = std::make_unique<EncodeJob>();
  InitErrorManager(job->err);
  job->cinfo.err = &job->err.pub;
  job->in = &image;
  job->quality = quality < 1 ? 1 : quality > 100 ? 100 : quality;
  if (setjmp(job->err.jump)) throw PictureError(std::string("JPEG error: ") + job->err.message);
  jpeg_create_compress(&job->cinfo);
  const int result = RunEncode(job.get());
  jpeg_destroy_compress(&job->cinfo);
  Bytes out;
  if (result == 0 && job->buffer) out.assign(reinterpret_cast<const char*>(job->buffer), job->size);
  std::free(job->buffer);
  if (result != 0) throw PictureError(job->err.message, "libjpeg");
  return out;
}

}  // namespace corvane
