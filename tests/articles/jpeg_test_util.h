// Test helpers: synthetic rasters and JPEG files written directly through libjpeg (grayscale,
// CMYK), for the cases our own encoder never writes.
#pragma once

#include <cstdint>
#include <vector>

#include "articles/picture.h"

namespace corvane::test {

// A w × h gradient: red grows to the right, green downwards, blue constant.
Image Gradient(int w, int h, std::uint8_t blue = 64);
Image Solid(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b);
// Largest difference of any sample between two images of equal size.
int MaxDifference(const Image& a, const Image& b);
double MeanDifference(const Image& a, const Image& b);

// A JPEG with `components` samples a pixel of the given colour space (JCS_GRAYSCALE = 1,
// JCS_CMYK = 4), every pixel `samples`. `adobe` writes the Adobe marker.
Bytes MakeRawJpeg(int w, int h, int components, const std::vector<std::uint8_t>& samples,
                  bool adobe, bool progressive = false);
// The luminance quantisation table of a JPEG (64 entries in natural order).
std::vector<int> LuminanceQuantTable(BytesView jpeg);
bool IsProgressive(BytesView jpeg);
// The raster encoded by libjpeg with an APP1 segment holding `app1` (for Exif: "Exif\0\0"
// and the TIFF structure) where a camera puts it, instead of the JFIF segment.
Bytes EncodeWithApp1(const Image& image, BytesView app1, int quality);

}  // namespace corvane::test
