// JPEG decoding and encoding through libjpeg-turbo: round trips, the quality setting,
// grayscale and CMYK files, and damaged files that must end in a PictureError.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "articles/picture.h"
#include "jpeg_test_util.h"

namespace corvane {
namespace {

using test::Gradient;
using test::MakeRawJpeg;

// Even at quality 100 a JPEG is not exact, since colour conversion and coefficients are rounded.
// The mean bound catches a general shift and the maximum bound a single bad spot.
TEST(Jpeg, RoundTripKeepsSizeAndColours) {
  const Image original = Gradient(64, 48);
  const Bytes jpeg = EncodeJpeg(original, 100);
  ASSERT_GE(jpeg.size(), 4u);
  // The cast is needed where char is signed: there the byte 0xFF would read as −1 and never equal
  // 0xFF.
  EXPECT_EQ(static_cast<unsigned char>(jpeg[0]), 0xFF);
  EXPECT_EQ(static_cast<unsigned char>(jpeg[1]), 0xD8);
  // The text starts at 6 because two bytes of start marker, two of segment marker and two of
  // segment length come before it. The length 5 is given so that the closing zero byte is part of
  // the comparison.
  EXPECT_EQ(jpeg.substr(6, 5), Bytes("JFIF\0", 5));  // JFIF APP0 first
  EXPECT_FALSE(test::IsProgressive(jpeg));
  const Image decoded = DecodeJpeg(jpeg);
  EXPECT_EQ(decoded.width, 64);
  EXPECT_EQ(decoded.height, 48);
  EXPECT_LT(test::MeanDifference(original, decoded), 2.0);
  EXPECT_LT(test::MaxDifference(original, decoded), 16);
}

// These sizes do not fill whole 8 × 8 blocks: 129 is 16 × 8 + 1. The encoder has to pad the last
// blocks, and the decoder must cut the padding off again instead of returning a rounded size.
TEST(Jpeg, OddSizesAndOnePixel) {
  for (auto [w, h] : {std::pair{1, 1}, {3, 17}, {17, 3}, {129, 65}}) {
    const Image decoded = DecodeJpeg(EncodeJpeg(Gradient(w, h), 90));
    EXPECT_EQ(decoded.width, w);
    EXPECT_EQ(decoded.height, h);
  }
}

struct QualityCase {
  int quality;
  int expectedFirstEntry;  // the DC quantiser of the luminance table
};

// The standard IJG luminance table scaled by quality: DC entry 16 at 50, 1 at 100, 80 at 10.
class JpegQuality : public testing::TestWithParam<QualityCase> {};

// Entry 0 comes first both in zigzag and in row order, so the check does not depend on which of
// them the helper returns. The size is asserted first because table[0] needs an entry to read.
TEST_P(JpegQuality, QuantisationTablesFollowTheQuality) {
  const Bytes jpeg = EncodeJpeg(Gradient(32, 32), GetParam().quality);
  const std::vector<int> table = test::LuminanceQuantTable(jpeg);
  ASSERT_EQ(table.size(), 64u);
  EXPECT_EQ(table[0], GetParam().expectedFirstEntry);
}

// Below 50 the scale is 5000 / quality, from 50 on it is 200 − 2 × quality, and the entry is (16 ×
// scale + 50) / 100 in whole numbers. Quality 90 gives scale 20 and 370 / 100 = 3; quality 10
// gives 500 and 8050 / 100 = 80. Quality 100 would give 0 and is raised to 1, while quality 1
// would give 800 and is held at 255.
INSTANTIATE_TEST_SUITE_P(Table, JpegQuality,
                         testing::Values(QualityCase{100, 1}, QualityCase{90, 3},
                                         QualityCase{75, 8}, QualityCase{50, 16},
                                         QualityCase{10, 80}, QualityCase{1, 255},
                                         // out of range is clamped
                                         QualityCase{0, 255}, QualityCase{101, 1},
                                         QualityCase{-5, 255}));

// The same picture is used throughout, so the sizes differ through the quality alone.
TEST(Jpeg, LowerQualityGivesSmallerFiles) {
  const Image picture = Gradient(200, 150);
  const std::size_t q10 = EncodeJpeg(picture, 10).size();
  const std::size_t q50 = EncodeJpeg(picture, 50).size();
  const std::size_t q100 = EncodeJpeg(picture, 100).size();
  EXPECT_LT(q10, q50);
  EXPECT_LT(q50, q100);
}

// The last two bytes are the end marker, so no coded data is lost and the picture must match the
// full decode. A cut of 10 bytes reaches the coded data and is refused, as the lastBytesMissing
// case below shows.
TEST(Jpeg, AFileWithoutItsEndMarkerIsStillRead) {
  const Bytes good = EncodeJpeg(Gradient(40, 30), 90);
  const Image image = DecodeJpeg(good.substr(0, good.size() - 2));
  EXPECT_EQ(image.width, 40);
  EXPECT_LT(test::MeanDifference(image, DecodeJpeg(good)), 0.01);
}

TEST(Jpeg, EncodingAnEmptyImageFails) {
  EXPECT_THROW(EncodeJpeg(Image{}, 90), PictureError);
  Image bad;
  // A picture of 10 × 10 needs 300 samples and has none, so the encoder must compare the buffer
  // with the size before it reads any row.
  bad.width = 10;
  bad.height = 10;  // no samples
  EXPECT_THROW(EncodeJpeg(bad, 90), PictureError);
}

// samples holds one value for each component, four for a CMYK case, and rgb is the colour expected
// after decoding. adobe and progressive are handed on to MakeRawJpeg.
struct RawCase {
  const char* name;
  int components;
  std::vector<std::uint8_t> samples;
  bool adobe;
  bool progressive;
  std::array<int, 3> rgb;
};

class JpegColourSpaces : public testing::TestWithParam<RawCase> {};

// Only the first pixel is compared, and a margin of 3 covers the loss of the coding.
TEST_P(JpegColourSpaces, DecodesToRgb) {
  const RawCase& c = GetParam();
  const Bytes jpeg = MakeRawJpeg(16, 8, c.components, c.samples, c.adobe, c.progressive);
  const Image image = DecodeJpeg(jpeg);
  ASSERT_EQ(image.width, 16);
  ASSERT_EQ(image.height, 8);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(image.rgb[i], c.rgb[static_cast<std::size_t>(i)], 3) << i;
}

// In the Adobe cases a channel is ink × black / 255 as stored: {255, 0, 255, 255} gives 255, 0,
// 255. In the plain cases both are turned round first, so {0, 0, 0, 128} gives 255 × (255 − 128) /
// 255 = 127. Mixing up the two conventions would turn white into black.
INSTANTIATE_TEST_SUITE_P(
    Table, JpegColourSpaces,
    testing::Values(RawCase{"gray", 1, {128}, false, false, {128, 128, 128}},
                    RawCase{"grayProgressive", 1, {200}, false, true, {200, 200, 200}},
                    RawCase{"rgbProgressive", 3, {255, 0, 0}, false, true, {254, 0, 0}},
                    // Adobe CMYK is stored inverted: 255 is no ink
                    RawCase{"adobeWhite", 4, {255, 255, 255, 255}, true, false, {255, 255, 255}},
                    RawCase{"adobeMagenta", 4, {255, 0, 255, 255}, true, false, {255, 0, 255}},
                    RawCase{"adobeBlack", 4, {255, 255, 255, 0}, true, false, {0, 0, 0}},
                    // without the marker: 0 is no ink
                    RawCase{"plainWhite", 4, {0, 0, 0, 0}, false, false, {255, 255, 255}},
                    RawCase{"plainCyan", 4, {255, 0, 0, 0}, false, false, {0, 255, 255}},
                    RawCase{"plainHalfBlack", 4, {0, 0, 0, 128}, false, false, {127, 127, 127}}),
    [](const testing::TestParamInfo<RawCase>& info) { return std::string(info.param.name); });

// Finds the SOF0 marker of a baseline file written by EncodeJpeg.
std::size_t FindSof(const Bytes& jpeg) {
  // The search starts after the two bytes of the start marker, and i + 1 < size avoids the wrap
  // that size − 1 would have on empty input. It goes byte by byte without following segment
  // lengths, so it relies on the tables ahead of the frame header not containing FF C0.
  for (std::size_t i = 2; i + 1 < jpeg.size(); ++i)
    if (static_cast<unsigned char>(jpeg[i]) == 0xFF &&
        static_cast<unsigned char>(jpeg[i + 1]) == 0xC0)
      return i;
  return Bytes::npos;
}

// The frame header holds height before width, the reverse of the parameters, each with its high
// byte first: 40000 is 0x9C40, so 9C, 40. The file is taken by value, which leaves the caller's
// copy intact, and the coded data still describes the old size. The result of FindSof is used
// unchecked, so the input must be a baseline file.
Bytes WithSize(Bytes jpeg, int width, int height) {
  const std::size_t sof = FindSof(jpeg);
  jpeg[sof + 5] = static_cast<char>(height >> 8);
  jpeg[sof + 6] = static_cast<char>(height & 0xFF);
  jpeg[sof + 7] = static_cast<char>(width >> 8);
  jpeg[sof + 8] = static_cast<char>(width & 0xFF);
  return jpeg;
}

struct BadCase {
  const char* name;
  std::function<Bytes(const Bytes&)> damage;
  const char* messagePart;  // expected in the error's message
};

class JpegDamaged : public testing::TestWithParam<BadCase> {};

// Every case starts from the same sound 40 × 30 file, so what is refused is the damage itself.
TEST_P(JpegDamaged, GivesPictureError) {
  const Bytes good = EncodeJpeg(Gradient(40, 30), 90);
  const Bytes bad = GetParam().damage(good);
  try {
    DecodeJpeg(bad);
    FAIL() << "no error";
  } catch (const PictureError& e) {
    EXPECT_NE(e.Message().find(GetParam().messagePart), std::string::npos) << e.Message();
  }
}

// 40000 × 30 is only 1.2 million pixels and is refused for its side, while 20000 × 20000 is 400
// million and is refused for its area. Lengths are given with the byte strings because a plain C
// string would end at \x00.
INSTANTIATE_TEST_SUITE_P(
    Table, JpegDamaged,
    testing::Values(
        BadCase{"empty", [](const Bytes&) { return Bytes(); }, "Not a JPEG"},
        BadCase{"onlySoi", [](const Bytes&) { return Bytes("\xFF\xD8\xFF", 3); }, "Not a JPEG"},
        BadCase{"headerOnly", [](const Bytes& g) { return g.substr(0, 20); }, "JPEG"},
        BadCase{"cutInTables", [](const Bytes& g) { return g.substr(0, 200); },
                "Premature end of JPEG file"},
        BadCase{"halfFile", [](const Bytes& g) { return g.substr(0, g.size() / 2); }, "JPEG"},
        BadCase{"lastBytesMissing", [](const Bytes& g) { return g.substr(0, g.size() - 10); },
                "premature end of data segment"},
        BadCase{"zeroHeight", [](const Bytes& g) { return WithSize(g, 40, 0); }, "JPEG"},
        BadCase{"hugeSide", [](const Bytes& g) { return WithSize(g, 40000, 30); }, "too large"},
        BadCase{"tooManyPixels", [](const Bytes& g) { return WithSize(g, 20000, 20000); },
                "too large"},
        BadCase{"garbageAfterSoi",
                [](const Bytes&) { return Bytes("\xFF\xD8\xFF\x00garbage garbage garbage", 26); },
                ""}),
    [](const testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

// Reading the header gives the size without decoding; damage in the header is refused there,
// damage in the coded data only when the picture is decoded.
TEST(JpegHeader, GivesTheSizeWithoutDecodingAndRefusesABadHeader) {
  const Bytes good = EncodeJpeg(Gradient(40, 30), 90);
  const std::uint64_t before = JpegDecodeCount();
  EXPECT_EQ(ReadJpegSize(good), (ImageSize{40, 30}));
  EXPECT_EQ(ReadJpegSize(good.substr(0, good.size() - 10)), (ImageSize{40, 30}));  // body cut
  EXPECT_EQ(JpegDecodeCount(), before);
  EXPECT_EQ(ReadPictureSize(good), (ImageSize{40, 30}));
  EXPECT_EQ(JpegDecodeCount(), before);
  for (const Bytes& bad :
       {Bytes(), Bytes("\xFF\xD8\xFF", 3), good.substr(0, 20), good.substr(0, 200),
        WithSize(good, 40, 0), WithSize(good, 40000, 30),
        Bytes("\xFF\xD8\xFF\x00garbage garbage garbage", 26), Bytes("BM not a jpeg")})
    EXPECT_THROW(ReadJpegSize(bad), PictureError) << bad.size();
  // The header reader is kept from one picture to the next, also after a refused one.
  EXPECT_EQ(ReadJpegSize(good), (ImageSize{40, 30}));
  EXPECT_EQ(ReadJpegSize(EncodeJpeg(Gradient(17, 9), 50)), (ImageSize{17, 9}));
  EXPECT_EQ(JpegDecodeCount(), before);
}

struct ScaleCase {
  int width, height;        // the picture
  int minWidth, minHeight;  // what the thumbnail needs
  int outWidth, outHeight;  // the smallest of the decoder's scales that covers it
};

class JpegScaled : public testing::TestWithParam<ScaleCase> {};

TEST_P(JpegScaled, DecodesAtTheSmallestScaleThatCoversTheSize) {
  const ScaleCase c = GetParam();
  const Image original = Gradient(c.width, c.height);
  const Bytes jpeg = EncodeJpeg(original, 95);
  const std::uint64_t before = JpegDecodeCount();
  const Image scaled = DecodeJpegScaled(jpeg, c.minWidth, c.minHeight);
  // This must come before the comparison below, whose own DecodeJpeg call is a further decode.
  EXPECT_EQ(JpegDecodeCount(), before + 1);
  EXPECT_EQ(scaled.width, c.outWidth);
  EXPECT_EQ(scaled.height, c.outHeight);
  EXPECT_EQ(scaled.rgb.size(), static_cast<std::size_t>(c.outWidth) * c.outHeight * 3);
  // The same picture, smaller: compared with the full decode shrunk to the same size.
  EXPECT_LT(test::MeanDifference(scaled, ScaleImage(DecodeJpeg(jpeg), c.outWidth, c.outHeight)),
            6.0);
}

// For 800 × 600 an eighth is 100 × 75, too small for 130 × 98, so a quarter is taken. For 1040 ×
// 880 an eighth is exactly 130 × 110 and is enough. With 870 rows it is 108.75, rounded up to 109
// and one short, so a quarter follows with 217.5 rounded up to 218. A picture smaller than asked
// for, such as 100 × 50, keeps its size and is not enlarged.
INSTANTIATE_TEST_SUITE_P(Table, JpegScaled,
                         testing::Values(ScaleCase{800, 600, 130, 98, 200, 150},
                                         ScaleCase{1600, 400, 130, 32, 200, 50},
                                         ScaleCase{1040, 880, 130, 110, 130, 110},
                                         ScaleCase{1040, 870, 130, 110, 260, 218},
                                         ScaleCase{100, 50, 130, 110, 100, 50},
                                         ScaleCase{40, 30, 40, 30, 40, 30}));

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

// A gradient with noise on it: many different coefficients in every block, as in a photo.
Image Noisy(int w, int h) {
  Image image = Gradient(w, h);
  // A fixed seed makes the same noise in each run, so a failure can be repeated.
  std::uint32_t seed = 12345;
  for (auto& sample : image.rgb) {
    seed = seed * 1664525u + 1013904223u;
    // The shift keeps the top 6 bits, a value from 0 to 63, and the sum is capped before it is
    // narrowed: 240 + 63 = 303 becomes 255 instead of wrapping to 47.
    sample = static_cast<std::uint8_t>(std::min(255u, sample + (seed >> 26)));
  }
  return image;
}

// make is a function so that the JPEG is built when its case runs and not when the table is set
// up.
struct ReencodeCase {
  const char* name;
  std::function<Bytes()> make;
};

class JpegReencode : public testing::TestWithParam<ReencodeCase> {};

// Re-encoding a few rows at a time gives exactly the bytes of a decode to a whole raster and an
// encode of it, for every kind of JPEG a document may hold and at every quality.
TEST_P(JpegReencode, GivesTheBytesOfADecodeAndAnEncode) {
  const Bytes jpeg = GetParam().make();
  // 0 and 101 lie outside the range and check that both ways clamp the quality alike.
  for (int quality : {1, 50, 90, 100, 0, 101}) {
    const std::uint64_t before = JpegDecodeCount();
    const Bytes streamed = ReencodeJpeg(jpeg, quality);
    // One decode is the whole cost of re-encoding. The check stands before the DecodeJpeg call
    // below, which would raise the counter again.
    EXPECT_EQ(JpegDecodeCount(), before + 1);
    const Bytes whole = EncodeJpeg(DecodeJpeg(jpeg), quality);
    EXPECT_EQ(streamed.size(), whole.size()) << quality;
    // The comparison is wrapped in EXPECT_TRUE so that a mismatch does not print two whole files;
    // the sizes above give a first hint.
    EXPECT_TRUE(streamed == whole) << quality;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, JpegReencode,
    testing::Values(ReencodeCase{"noisy", [] { return EncodeJpeg(Noisy(300, 203), 100); }},
                    ReencodeCase{"oddSizes", [] { return EncodeJpeg(Noisy(129, 65), 75); }},
                    ReencodeCase{"onePixel", [] { return EncodeJpeg(Gradient(1, 1), 90); }},
                    ReencodeCase{"oneColumn", [] { return EncodeJpeg(Noisy(1, 70), 90); }},
                    ReencodeCase{"noEndMarker",
                                 [] {
                                   const Bytes good = EncodeJpeg(Noisy(40, 30), 90);
                                   return good.substr(0, good.size() - 2);
                                 }},
                    ReencodeCase{"gray", [] { return MakeRawJpeg(37, 21, 1, {90}, false); }},
                    ReencodeCase{"grayProgressive",
                                 [] { return MakeRawJpeg(37, 21, 1, {200}, false, true); }},
                    ReencodeCase{"rgbProgressive",
                                 [] {
                                   return MakeRawJpeg(40, 40, 3, {255, 0, 0}, false, true);
                                 }},
                    ReencodeCase{"adobeCmyk",
                                 [] {
                                   return MakeRawJpeg(33, 18, 4, {255, 0, 255, 200}, true);
                                 }},
                    ReencodeCase{"plainCmyk",
                                 [] {
                                   return MakeRawJpeg(33, 18, 4, {255, 0, 0, 60}, false);
                                 }}),
    [](const testing::TestParamInfo<ReencodeCase>& info) { return std::string(info.param.name); });

// Damage is refused as a decode refuses it, with the same message.
TEST(JpegReencode, RefusesWhatTheDecoderRefuses) {
  const Bytes good = EncodeJpeg(Noisy(40, 30), 90);
  for (const Bytes& bad :
       {Bytes(), Bytes("\xFF\xD8\xFF", 3), good.substr(0, 200), good.substr(0, good.size() / 2),
        good.substr(0, good.size() - 10), WithSize(good, 40, 0), WithSize(good, 40000, 30),
        Bytes("\xFF\xD8\xFF\x00garbage garbage garbage", 26)}) {
    // The expected text is taken from DecodeJpeg itself, so the two functions are held to each
    // other and a reworded message needs no change here.
    std::string expected;
    try {
      DecodeJpeg(bad);
    } catch (const PictureError& e) {
      expected = e.Message();
    }
    // An empty text would mean that the decoder accepted the bytes, and then there would be
    // nothing to compare with.
    ASSERT_FALSE(expected.empty()) << bad.size();
    try {
      ReencodeJpeg(bad, 90);
      // Unlike FAIL, ADD_FAILURE does not leave the test, so the remaining inputs are still tried.
      ADD_FAILURE() << "no error for " << bad.size() << " bytes";
    } catch (const PictureError& e) {
      EXPECT_EQ(e.Message(), expected);
    }
  }
}

// Only a picture in several scans, whose coefficients libjpeg keeps whole, is announced
// before its memory is taken; bytes that do not read fail before any.
TEST(JpegReencode, AnnouncesAPictureInSeveralScans) {
  // Returns how often the callback ran during one re-encoding. The expected count for a
  // progressive file is exactly 1, so it must not be repeated for each scan.
  const auto announced = [](const Bytes& jpeg) {
    int calls = 0;
    ReencodeJpeg(jpeg, 90, [&calls] { ++calls; });
    return calls;
  };
  EXPECT_EQ(announced(EncodeJpeg(Gradient(40, 30), 90)), 0);
  EXPECT_EQ(announced(MakeRawJpeg(16, 8, 1, {128}, false)), 0);
  EXPECT_EQ(announced(MakeRawJpeg(16, 8, 3, {255, 0, 0}, false, true)), 1);
  // The counter is kept outside the helper here, because the exception would leave the helper
  // before it could return its count.
  int calls = 0;
  EXPECT_THROW(ReencodeJpeg(Bytes("BM not a jpeg"), 90, [&calls] { ++calls; }), PictureError);
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace corvane
