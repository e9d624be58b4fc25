/*
 * Builds small RGB rasters, measures how far two of them differ, and writes or inspects JPEG data
 * by calling libjpeg directly. The encoders follow libjpeg's fixed order: set the image fields,
 * take the defaults, override them, start, write the rows, finish, then copy the memory buffer
 * out. The inspectors stop after the header and decode no pixels. All of them use libjpeg's
 * standard error manager, which prints a message and exits the process on a fatal error, so bad
 * input ends the test program instead of throwing.
 */
#include "jpeg_test_util.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

// clang-format off
#include <jpeglib.h>  // after <cstdio>, which it needs
// clang-format on

namespace corvane::test {

Image Gradient(int w, int h, std::uint8_t blue) {
  Image im;
  im.width = w;
  im.height = h;
  im.rgb.resize(static_cast<std::size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = &im.rgb[(static_cast<std::size_t>(y) * w + x) * 3];
      // Scales the column to 0..255: a width of 3 gives 0, 127, 255. A single column would divide
      // by zero, so it gets 0.
      p[0] = static_cast<std::uint8_t>(w > 1 ? x * 255 / (w - 1) : 0);
      p[1] = static_cast<std::uint8_t>(h > 1 ? y * 255 / (h - 1) : 0);
      p[2] = blue;
    }
  return im;
}

Image Solid(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  Image im;
  im.width = w;
  im.height = h;
  for (int i = 0; i < w * h; ++i) im.rgb.insert(im.rgb.end(), {r, g, b});
  return im;
}

int MaxDifference(const Image& a, const Image& b) {
  // 256 is above any real sample difference, so images of unequal size fail every tolerance a
  // caller may set.
  if (a.width != b.width || a.height != b.height) return 256;
  int m = 0;
  for (std::size_t i = 0; i < a.rgb.size(); ++i) m = std::max(m, std::abs(a.rgb[i] - b.rgb[i]));
  return m;
}

double MeanDifference(const Image& a, const Image& b) {
  // Two empty images also give 256 here, since the mean would divide by zero; MaxDifference gives
  // 0 for them.
  if (a.width != b.width || a.height != b.height || a.rgb.empty()) return 256;
  double sum = 0;
  for (std::size_t i = 0; i < a.rgb.size(); ++i) sum += std::abs(a.rgb[i] - b.rgb[i]);
  return sum / static_cast<double>(a.rgb.size());
}

Bytes MakeRawJpeg(int w, int h, int components, const std::vector<std::uint8_t>& samples,
                  bool adobe, bool progressive) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // With a null buffer and size 0 libjpeg allocates the output itself and enlarges it as needed;
  // the caller must free it.
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(w);
  cinfo.image_height = static_cast<JDIMENSION>(h);
  cinfo.input_components = components;
  cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 4 ? JCS_CMYK : JCS_RGB;
  // The defaults depend on in_color_space, so that is set first, and they overwrite other
  // parameters, so every override comes after.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 95, TRUE);
  if (components == 4) jpeg_set_colorspace(&cinfo, JCS_CMYK);
  // This has to follow jpeg_set_colorspace, which sets the Adobe flag itself and turns it on for
  // CMYK.
  cinfo.write_Adobe_marker = adobe ? TRUE : FALSE;
  if (progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  // One row is built and written for every scanline, as all pixels are equal; samples must hold at
  // least `components` values.
  std::vector<std::uint8_t> row(static_cast<std::size_t>(w) * components);
  for (int x = 0; x < w; ++x)
    for (int c = 0; c < components; ++c)
      row[static_cast<std::size_t>(x) * components + c] = samples[c];
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  // buffer and size are final only after jpeg_finish_compress. Destroying cinfo does not release
  // the buffer, hence the copy and the free.
  Bytes out(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return out;
}

std::vector<int> LuminanceQuantTable(BytesView jpeg) {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(jpeg.data()),
               static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&cinfo, TRUE);
  std::vector<int> table;
  // The first component is the luminance in a YCbCr or grayscale file; it names the table slot it
  // uses. An unfilled slot gives an empty result.
  const int slot = cinfo.comp_info[0].quant_tbl_no;
  if (JQUANT_TBL* q = cinfo.quant_tbl_ptrs[slot])
    for (int i = 0; i < DCTSIZE2; ++i) table.push_back(q->quantval[i]);
  jpeg_destroy_decompress(&cinfo);
  return table;
}

bool IsProgressive(BytesView jpeg) {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(jpeg.data()),
               static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&cinfo, TRUE);
  // Reading the header sets this flag from the frame marker, so no scan needs decoding.
  const bool p = cinfo.progressive_mode;
  jpeg_destroy_decompress(&cinfo);
  return p;
}

Bytes EncodeWithApp1(const Image& image, BytesView app1, int quality) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(image.width);
  cinfo.image_height = static_cast<JDIMENSION>(image.height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  cinfo.write_JFIF_header = FALSE;  // a camera writes Exif in its place
  jpeg_start_compress(&cinfo, TRUE);
  // libjpeg accepts extra markers only between jpeg_start_compress and the first scanline. One
  // segment holds at most 65533 bytes of data; a longer app1 is a fatal error.
  jpeg_write_marker(&cinfo, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(app1.data()),
                    static_cast<unsigned int>(app1.size()));
  const std::size_t stride = static_cast<std::size_t>(image.width) * 3;
  while (cinfo.next_scanline < cinfo.image_height) {
    // next_scanline advances with each write and picks the row: at width 10 the stride is 30, so
    // row 2 starts at byte 60. The cast is needed because JSAMPROW is not const; the compressor
    // only reads the row.
    JSAMPROW rows[1] = {const_cast<JSAMPLE*>(image.rgb.data() + cinfo.next_scanline * stride)};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  Bytes out(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return out;
}

}  // namespace corvane::test
