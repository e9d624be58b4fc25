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
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <utility>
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
  bool cmyk = false;
  // Called before libjpeg takes memory for the whole picture (a picture in several scans,
  // progressive, whose coefficients it keeps whole); may be empty.
  const std::function<void()>* beforeWholePicture = nullptr;
  std::vector<JSAMPLE> row;  // one row of CMYK samples
  std::string dimensionMessage;
};

// Reads the header and checks the size; unless only the header is asked for, starts the
// decompressor at the asked scale with RGB or CMYK output. False when the dimensions are
// refused (job->dimensionMessage says why). libjpeg's errors jump to the caller's setjmp.
bool StartDecode(DecodeJob* job) {
  j_decompress_ptr cinfo = &job->cinfo;
  jpeg_mem_src(cinfo, reinterpret_cast<const unsigned char*>(job->input.data()),
               static_cast<unsigned long>(job->input.size()));
  jpeg_read_header(cinfo, TRUE);
  try {
    CheckDimensions(cinfo->image_width, cinfo->image_height, "JPEG");
  } catch (const PictureError& e) {
    job->dimensionMessage = e.Message();
    return false;
  }
  if (job->headerOnly) return true;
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
  job->cmyk = cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
  cinfo->out_color_space = job->cmyk ? JCS_CMYK : JCS_RGB;
  if (job->beforeWholePicture && *job->beforeWholePicture && jpeg_has_multiple_scans(cinfo))
    (*job->beforeWholePicture)();
  jpeg_start_decompress(cinfo);
  if (job->cmyk) job->row.assign(static_cast<std::size_t>(cinfo->output_width) * 4, 0);
  return true;
}

// Reads the next rows, up to `count`, as RGB into rows[0], rows[1], …; returns how many.
// The decoder makes up the rows of damaged data, so every row asked for up to the end is
// written.
JDIMENSION ReadRgbRows(DecodeJob* job, JSAMPROW* rows, JDIMENSION count) {
  j_decompress_ptr cinfo = &job->cinfo;
  JDIMENSION done = 0;
  while (done < count && cinfo->output_scanline < cinfo->output_height) {
    if (!job->cmyk) {
      done += jpeg_read_scanlines(cinfo, rows + done, count - done);
      continue;
    }
    JSAMPROW cmykRow[1] = {job->row.data()};
    if (jpeg_read_scanlines(cinfo, cmykRow, 1) != 1) continue;
    // Adobe writes CMYK inverted (0 = full ink); files without its marker are taken as plain.
    const bool inverted = cinfo->saw_Adobe_marker;
    std::uint8_t* dst = rows[done++];
    for (JDIMENSION x = 0; x < cinfo->output_width; ++x) {
      unsigned c = job->row[x * 4], m = job->row[x * 4 + 1], yy = job->row[x * 4 + 2],
               k = job->row[x * 4 + 3];
      if (!inverted) c = 255 - c, m = 255 - m, yy = 255 - yy, k = 255 - k;
      dst[x * 3] = static_cast<std::uint8_t>((c * k + 127) / 255);
      dst[x * 3 + 1] = static_cast<std::uint8_t>((m * k + 127) / 255);
      dst[x * 3 + 2] = static_cast<std::uint8_t>((yy * k + 127) / 255);
    }
  }
  return done;
}

// Rows handed to libjpeg in one call: enough for a whole row group of any sampling.
constexpr JDIMENSION kRowsAtOnce = 16;

// Returns 0 on success, 1 after a libjpeg error (message in job->err.message), 2 when the
// dimensions are refused. Only plain data lives in this frame.
int RunDecode(DecodeJob* job) {
  j_decompress_ptr cinfo = &job->cinfo;
  if (setjmp(job->err.jump)) return 1;
  if (!StartDecode(job)) return 2;
  if (job->headerOnly) {
    job->out->width = static_cast<int>(cinfo->image_width);
    job->out->height = static_cast<int>(cinfo->image_height);
    return 0;
  }
  const int width = static_cast<int>(cinfo->output_width);
  const int height = static_cast<int>(cinfo->output_height);
  Image& image = *job->out;
  image.width = width;
  image.height = height;
  image.rgb.resize(static_cast<std::size_t>(width) * height * 3);
  AdviseHugePages(image.rgb.data(), image.rgb.size());
  const std::size_t stride = static_cast<std::size_t>(width) * 3;
  while (cinfo->output_scanline < cinfo->output_height) {
    JSAMPROW rows[kRowsAtOnce];
    const JDIMENSION first = cinfo->output_scanline;
    const JDIMENSION count = std::min(kRowsAtOnce, cinfo->output_height - first);
    for (JDIMENSION i = 0; i < count; ++i) rows[i] = image.rgb.data() + (first + i) * stride;
    ReadRgbRows(job, rows, count);
  }
  jpeg_finish_decompress(cinfo);
  return 0;
}

// The encoder writes into a buffer that its thread keeps for the next picture, and the
// finished encoding is copied out once, at its exact size. Fresh memory costs a page fault
// for every 4 KB the first time it is written, which is dearer than the copy: a buffer that
// grew with every encoding would be fresh for every picture. The buffer doubles when an
// encoding needs more, each new one backed in one call (PrepareForWriting), so a thread that
// has encoded keeps up to twice its largest encoding; one grown past kKeepScratch is let go
// after its picture.
struct Scratch {
  std::unique_ptr<JOCTET[]> data;
  std::size_t size = 0;
};
constexpr std::size_t kFirstScratch = std::size_t{256} << 10;
constexpr std::size_t kKeepScratch = std::size_t{8} << 20;
thread_local Scratch scratch;

extern "C" void DestinationInit(j_compress_ptr cinfo) {
  if (!scratch.data) {
    try {
      scratch.data.reset(new JOCTET[kFirstScratch]);  // not cleared: it is written over
      PrepareForWriting(scratch.data.get(), kFirstScratch);
    } catch (const std::bad_alloc&) {
      ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 10);
    }
    scratch.size = kFirstScratch;
  }
  cinfo->dest->next_output_byte = scratch.data.get();
  cinfo->dest->free_in_buffer = scratch.size;
}

extern "C" boolean DestinationGrow(j_compress_ptr cinfo) {
  // libjpeg calls this only when the buffer is full.
  try {
    std::unique_ptr<JOCTET[]> larger(new JOCTET[scratch.size * 2]);
    PrepareForWriting(larger.get(), scratch.size * 2);
    std::memcpy(larger.get(), scratch.data.get(), scratch.size);
    scratch.data = std::move(larger);
  } catch (const std::bad_alloc&) {
    ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 10);
  }
  cinfo->dest->next_output_byte = scratch.data.get() + scratch.size;
  cinfo->dest->free_in_buffer = scratch.size;
  scratch.size *= 2;
  return TRUE;
}

extern "C" void DestinationEnd(j_compress_ptr) {}

// The encoding that the finished encoder left in the thread's buffer.
Bytes TakeEncoding(j_compress_ptr cinfo) {
  const std::size_t used = scratch.size - cinfo->dest->free_in_buffer;
  Bytes out;
  out.reserve(used);
  PrepareForWriting(out.data(), used);
  out.assign(reinterpret_cast<const char*>(scratch.data.get()), used);
  return out;
}

void ReleaseLargeScratch() {
  if (scratch.size > kKeepScratch) scratch = Scratch{};
}

struct EncodeJob {
  jpeg_compress_struct cinfo;
  ErrorManager err;
  jpeg_destination_mgr dest;
  int quality = 100;
  Bytes out;  // the encoding, once finished
};

// Sets the encoder up for a baseline YCbCr JFIF of width × height at the job's quality and
// starts it, writing into job->dest.
void StartEncode(EncodeJob* job, JDIMENSION width, JDIMENSION height) {
  j_compress_ptr cinfo = &job->cinfo;
  job->dest.init_destination = DestinationInit;
  job->dest.empty_output_buffer = DestinationGrow;
  job->dest.term_destination = DestinationEnd;
  cinfo->dest = &job->dest;
  cinfo->image_width = width;
  cinfo->image_height = height;
  cinfo->input_components = 3;
  cinfo->in_color_space = JCS_RGB;
  jpeg_set_defaults(cinfo);  // baseline, YCbCr JFIF
  jpeg_set_quality(cinfo, job->quality, TRUE);
  jpeg_start_compress(cinfo, TRUE);
}

int RunEncode(EncodeJob* job, const Image* image) {
  j_compress_ptr cinfo = &job->cinfo;
  if (setjmp(job->err.jump)) return 1;
  StartEncode(job, static_cast<JDIMENSION>(image->width), static_cast<JDIMENSION>(image->height));
  const std::size_t stride = static_cast<std::size_t>(image->width) * 3;
  while (cinfo->next_scanline < cinfo->image_height) {
    JSAMPROW rows[kRowsAtOnce];
    const JDIMENSION first = cinfo->next_scanline;
    const JDIMENSION count = std::min(kRowsAtOnce, cinfo->image_height - first);
    for (JDIMENSION i = 0; i < count; ++i)
      rows[i] = const_cast<JSAMPLE*>(image->rgb.data() + (first + i) * stride);
    jpeg_write_scanlines(cinfo, rows, count);
  }
  jpeg_finish_compress(cinfo);
  job->out = TakeEncoding(cinfo);
  return 0;
}

// The decoder's rows go to the encoder a strip at a time: the same pixels as a whole decoded
// raster, in a buffer of a few rows. Returns as RunDecode does.
int RunReencode(DecodeJob* decode, EncodeJob* encode, std::vector<JSAMPLE>* strip) {
  if (setjmp(decode->err.jump)) return 1;
  if (!StartDecode(decode)) return 2;
  j_decompress_ptr in = &decode->cinfo;
  j_compress_ptr out = &encode->cinfo;
  StartEncode(encode, in->output_width, in->output_height);
  const std::size_t stride = static_cast<std::size_t>(in->output_width) * 3;
  strip->resize(stride * kRowsAtOnce);
  JSAMPROW rows[kRowsAtOnce];
  for (JDIMENSION i = 0; i < kRowsAtOnce; ++i) rows[i] = strip->data() + i * stride;
  while (in->output_scanline < in->output_height) {
    const JDIMENSION count = ReadRgbRows(decode, rows, kRowsAtOnce);
    jpeg_write_scanlines(out, rows, count);
  }
  jpeg_finish_decompress(in);
  jpeg_finish_compress(out);
  encode->out = TakeEncoding(out);
  return 0;
}

}  // namespace

namespace {

std::atomic<std::uint64_t> decodeCount{0};

void CheckStartOfImage(BytesView jpeg) {
  if (jpeg.size() < 4 || static_cast<unsigned char>(jpeg[0]) != 0xFF ||
      static_cast<unsigned char>(jpeg[1]) != 0xD8)
    throw PictureError("Not a JPEG file", "no start-of-image marker");
}

// The bytes to decode: the JPEG itself, or a copy in withEnd with the end-of-image marker
// that it lacks (libjpeg would take the missing marker for data that stops early).
BytesView WithEndMarker(BytesView jpeg, Bytes& withEnd) {
  const auto* u = reinterpret_cast<const unsigned char*>(jpeg.data());
  if (u[jpeg.size() - 2] == 0xFF && u[jpeg.size() - 1] == 0xD9) return jpeg;
  withEnd.reserve(jpeg.size() + 2);
  withEnd.assign(jpeg);
  withEnd += "\xFF\xD9";
  return withEnd;
}

// Creates the decompressor of a job whose error manager is set up; the caller destroys it.
void CreateDecompressor(DecodeJob& job) {
  // jpeg_create_decompress cannot fail but for a version mismatch, which error_exit reports.
  auto* err = reinterpret_cast<ErrorManager*>(job.cinfo.err);
  if (setjmp(err->jump)) throw PictureError(std::string("JPEG error: ") + err->message);
  jpeg_create_decompress(&job.cinfo);
  job.cinfo.mem->max_memory_to_use = kMaxJpegMemory;
  job.progress.progress_monitor = JpegProgress;
  job.cinfo.progress = &job.progress;
}

void CreateCompressor(EncodeJob& job) {
  auto* err = reinterpret_cast<ErrorManager*>(job.cinfo.err);
  if (setjmp(err->jump)) throw PictureError(std::string("JPEG error: ") + err->message);
  jpeg_create_compress(&job.cinfo);
}

// Runs `end` when the scope is left, by a return or an exception (std::bad_alloc from our
// own buffers): the libjpeg objects are destroyed on every path.
template <class End>
struct AtExit {
  End end;
  ~AtExit() { end(); }
};
template <class End>
AtExit(End) -> AtExit<End>;

// The error of a decode that did not succeed (RunDecode's and RunReencode's results).
void ThrowIfFailed(int result, const DecodeJob& job) {
  if (result == 1) throw PictureError(job.err.message, "libjpeg");
  if (result == 2) throw PictureError(job.dimensionMessage);
}

int ClampQuality(int quality) {
  return quality < 1 ? 1 : quality > 100 ? 100 : quality;
}

Image RunJpegJob(BytesView jpeg, bool headerOnly, int minWidth, int minHeight) {
  CheckStartOfImage(jpeg);
  Image image;
  auto job = std::make_unique<DecodeJob>();
  InitErrorManager(job->err);
  job->cinfo.err = &job->err.pub;
  job->headerOnly = headerOnly;
  job->minWidth = minWidth;
  job->minHeight = minHeight;
  Bytes withEnd;
  job->input = headerOnly ? jpeg : WithEndMarker(jpeg, withEnd);
  job->out = &image;
  if (!headerOnly) decodeCount.fetch_add(1, std::memory_order_relaxed);
  CreateDecompressor(*job);
  const AtExit destroy{[&] { jpeg_destroy_decompress(&job->cinfo); }};
  ThrowIfFailed(RunDecode(job.get()), *job);
  // A phone's photo is stored as the sensor saw it, with the way to hold it in its Exif
  // segment: the picture is given upright.
  const int orientation = ReadJpegOrientation(jpeg);
  if (orientation >= 5 && headerOnly) std::swap(image.width, image.height);
  if (orientation != 1 && !headerOnly) image = ApplyOrientation(std::move(image), orientation);
  return image;
}

}  // namespace

Image DecodeJpeg(BytesView jpeg) {
  return RunJpegJob(jpeg, false, 0, 0);
}

Image DecodeJpegScaled(BytesView jpeg, int minWidth, int minHeight) {
  return RunJpegJob(jpeg, false, std::max(minWidth, 1), std::max(minHeight, 1));
}

namespace {

// A decompressor of the thread's own for reading headers, kept from one picture to the next:
// opening a document reads the size of every picture, and making a decompressor with its
// tables anew for each of thousands costs more than reading the header.
struct HeaderReader {
  std::unique_ptr<DecodeJob> job;
  HeaderReader() = default;
  HeaderReader(const HeaderReader&) = delete;
  HeaderReader& operator=(const HeaderReader&) = delete;
  ~HeaderReader() {
    if (job) jpeg_destroy_decompress(&job->cinfo);
  }
};

}  // namespace

ImageSize ReadJpegSize(BytesView jpeg) {
  CheckStartOfImage(jpeg);
  thread_local HeaderReader reader;
  if (!reader.job) {
    auto job = std::make_unique<DecodeJob>();
    InitErrorManager(job->err);
    job->cinfo.err = &job->err.pub;
    CreateDecompressor(*job);
    job->headerOnly = true;
    reader.job = std::move(job);
  }
  DecodeJob& job = *reader.job;
  Image header;
  job.input = jpeg;
  job.out = &header;
  job.dimensionMessage.clear();
  const int result = RunDecode(&job);
  // Ready for the next header, after an error too; what libjpeg keeps for the object stays.
  jpeg_abort_decompress(&job.cinfo);
  job.input = {};
  job.out = nullptr;
  ThrowIfFailed(result, job);
  // A phone's photo is stored as the sensor saw it: the size is that of the upright picture.
  if (ReadJpegOrientation(jpeg) >= 5) std::swap(header.width, header.height);
  return {header.width, header.height};
}

std::uint64_t JpegDecodeCount() {
  return decodeCount.load(std::memory_order_relaxed);
}

Bytes EncodeJpeg(const Image& image, int quality) {
  if (image.Empty() || image.rgb.size() != static_cast<std::size_t>(image.width) * image.height * 3)
    throw PictureError("Cannot encode an empty picture as JPEG");
  auto job = std::make_unique<EncodeJob>();
  InitErrorManager(job->err);
  job->cinfo.err = &job->err.pub;
  job->quality = ClampQuality(quality);
  const AtExit release{ReleaseLargeScratch};
  CreateCompressor(*job);
  const AtExit destroy{[&] { jpeg_destroy_compress(&job->cinfo); }};
  if (RunEncode(job.get(), &image) != 0) throw PictureError(job->err.message, "libjpeg");
  return std::move(job->out);
}

Bytes ReencodeJpeg(BytesView jpeg, int quality, const std::function<void()>& beforeWholePicture) {
  CheckStartOfImage(jpeg);
  if (ReadJpegOrientation(jpeg) != 1) {
    // Turning the picture upright needs all of its rows at once.
    if (beforeWholePicture) beforeWholePicture();
    return EncodeJpeg(DecodeJpeg(jpeg), quality);
  }
  auto decode = std::make_unique<DecodeJob>();
  auto encode = std::make_unique<EncodeJob>();
  // One error manager for both: an error of either jumps back into RunReencode.
  InitErrorManager(decode->err);
  decode->cinfo.err = &decode->err.pub;
  encode->cinfo.err = &decode->err.pub;
  encode->quality = ClampQuality(quality);
  Bytes withEnd;
  decode->input = WithEndMarker(jpeg, withEnd);
  decode->beforeWholePicture = &beforeWholePicture;
  std::vector<JSAMPLE> strip;
  decodeCount.fetch_add(1, std::memory_order_relaxed);
  const AtExit release{ReleaseLargeScratch};
  CreateDecompressor(*decode);
  const AtExit destroyDecoder{[&] { jpeg_destroy_decompress(&decode->cinfo); }};
  CreateCompressor(*encode);
  const AtExit destroyEncoder{[&] { jpeg_destroy_compress(&encode->cinfo); }};
  ThrowIfFailed(RunReencode(decode.get(), encode.get(), &strip), *decode);
  return std::move(encode->out);
}

}  // namespace corvane
