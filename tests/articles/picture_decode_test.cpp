// Decoding each kind of picture from the fixtures of tests/articles/data (made by
// make_fixtures.py there), and damaged or hostile files that must end in a PictureError.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>

#include "articles/picture.h"
#include "jpeg_test_util.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

using Rgb = std::array<int, 3>;
// kHalfGrey is what a half transparent black pixel becomes once it is laid on white. The value is
// 127 and not 128, and the tables that use it allow no tolerance, so a change in how the blending
// rounds makes those cases fail.
constexpr Rgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kWhite{255, 255, 255},
    kBlack{0, 0, 0}, kHalfGrey{127, 127, 127};

// Samples lie row by row, three bytes a pixel, with no padding at the end of a row. In a picture 5
// wide, pixel 4,2 starts at (2 × 5 + 4) × 3 = 42, the last three of its 45 bytes when it is 3
// high. The coordinates are not checked, so a caller must know the picture's size first. The cast
// makes the product a std::size_t instead of an int.
Rgb PixelAt(const Image& image, int x, int y) {
  const std::uint8_t* p = &image.rgb[(static_cast<std::size_t>(y) * image.width + x) * 3];
  return {p[0], p[1], p[2]};
}

std::string Data(const std::string& name) {
  return test::DataDir("articles") + "/" + name;
}

// x counts from the left and y from the top of the decoded picture, whichever way round the file
// stores its rows.
struct Probe {
  int x, y;
  Rgb rgb;
};

// Pixels that no probe names are not compared, so a case checks only as much of the picture as its
// probes cover.
struct DecodeCase {
  const char* file;
  PictureKind kind;
  int width, height;
  std::vector<Probe> probes;
  // Largest difference allowed in each channel. Zero asks for the exact colour and suits the
  // formats that store their pixels; the metafile cases raise it to 8, or to 40 for the tiny 13 ×
  // 7 picture, because their edges are blended.
  int tolerance = 0;
};

// GoogleTest prints a case's parameter through this operator; without it a report would show the
// struct's raw bytes. It must stay in the same namespace as the type to be found.
std::ostream& operator<<(std::ostream& os, const DecodeCase& c) {
  return os << c.file;
}

// The BMP fixtures' picture: colour (x + y) mod 5 of red, green, blue, white, black.
std::vector<Probe> BmpProbes(std::function<Rgb(Rgb)> adjust = [](Rgb c) { return c; }) {
  // The order matters, as the index is (x + y) mod 5: pixel 4,2 gives 6 mod 5 = 1, so green. Each
  // colour goes through adjust before it is stored, which lets a fixture with transparency share
  // this picture and change only the colours that blending alters.
  const Rgb palette[5] = {kRed, kGreen, kBlue, kWhite, kBlack};
  std::vector<Probe> probes;
  // All 15 pixels are probed. The top row starts with red and the bottom row with blue, and the
  // top row ends with black, so a picture decoded upside down or mirrored does not pass.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) probes.push_back({x, y, adjust(palette[(x + y) % 5])});
  return probes;
}

// Carries no state of its own: it ties the test below to the three tables that follow, so every
// format goes through the same checks.
class DecodeFixture : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeFixture, DecodesKindSizeAndColours) {
  const DecodeCase& c = GetParam();
  const LoadedPicture loaded = LoadPictureFile(Data(c.file));
  EXPECT_EQ(loaded.kind, c.kind);
  // The loaded picture must also hand back the file's own bytes unchanged, not a version rebuilt
  // from the decoded pixels.
  EXPECT_EQ(loaded.data, test::ReadFileBytes(Data(c.file)));
  // These three checks are ASSERTs because PixelAt does not check its index: with a wrong size or
  // a short sample buffer the probes would read outside the vector, so the test has to stop here.
  ASSERT_EQ(loaded.image.width, c.width);
  ASSERT_EQ(loaded.image.height, c.height);
  ASSERT_EQ(loaded.image.rgb.size(), static_cast<std::size_t>(c.width) * c.height * 3);
  for (const Probe& p : c.probes) {
    const Rgb got = PixelAt(loaded.image, p.x, p.y);
    // Each channel is compared by itself, and the message names pixel and channel, since one case
    // may hold 15 probes.
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(got[k], p.rgb[k], c.tolerance)
          << "pixel " << p.x << "," << p.y << " channel " << k;
  }
}

// The same 5 × 3 picture is stored at different depths, row orders and compressions, so a case
// that fails alone points at the path for its own variant. The one bit file cannot hold five
// colours and is a chessboard instead: black where x + y is even, as at 4,2, and white where it is
// odd, as at 3,2.
INSTANTIATE_TEST_SUITE_P(
    Bitmaps, DecodeFixture,
    testing::Values(
        DecodeCase{
            "bmp_1bit.bmp",
            PictureKind::Bitmap,
            5,
            3,
            {{0, 0, kBlack}, {1, 0, kWhite}, {0, 1, kWhite}, {4, 2, kBlack}, {3, 2, kWhite}}},
        DecodeCase{"bmp_4bit.bmp", PictureKind::Bitmap, 5, 3, BmpProbes()},
        DecodeCase{"bmp_8bit.bmp", PictureKind::Bitmap, 5, 3, BmpProbes()},
        DecodeCase{"bmp_8bit_topdown.bmp", PictureKind::Bitmap, 5, 3, BmpProbes()},
        DecodeCase{"bmp_16bit_555.bmp", PictureKind::Bitmap, 5, 3, BmpProbes()},
        DecodeCase{"bmp_16bit_565.bmp", PictureKind::Bitmap, 5, 3, BmpProbes()},
        DecodeCase{"bmp_24bit.bmp", PictureKind::Bitmap, 5, 3, BmpProbes()},
        DecodeCase{"bmp_24bit_topdown.bmp", PictureKind::Bitmap, 5, 3, BmpProbes()},
        DecodeCase{"bmp_32bit.bmp", PictureKind::Bitmap, 5, 3, BmpProbes()},
        // white pixels fully transparent (white on white), black ones half transparent
        DecodeCase{"bmp_32bit_v5_alpha.bmp", PictureKind::Bitmap, 5, 3,
                   BmpProbes([](Rgb c) { return c == kBlack ? kHalfGrey : c; })},
        DecodeCase{"bmp_rle8.bmp", PictureKind::Bitmap, 5, 3, BmpProbes()},
        DecodeCase{"bmp_rle4.bmp", PictureKind::Bitmap, 5, 3, BmpProbes()},
        DecodeCase{"bmp_os2_core.bmp", PictureKind::Bitmap, 5, 3, BmpProbes()}),
    [](const testing::TestParamInfo<DecodeCase>& info) {
      // GoogleTest accepts only letters, digits and underscores in a case name, so the name stops
      // before the dot: bmp_rle8.bmp becomes bmp_rle8. Two files in one table that differ only in
      // their extension would clash.
      std::string name = info.param.file;
      return name.substr(0, name.find('.'));
    });

// ico_png.ico, png_rgba.png and png_empty_idat.png expect the same six pixels, so a PNG inside an
// icon must come out like one that stands alone, while its kind stays Icon. The grey PNG expects
// four even steps of 255 / 3 = 85: 0, 85, 170, 255.
INSTANTIATE_TEST_SUITE_P(
    IconsPngGif, DecodeFixture,
    testing::Values(
        // the larger 4×4 entry is chosen; its AND mask shows the white screen at 0,0
        DecodeCase{"ico_bmp.ico",
                   PictureKind::Icon,
                   4,
                   4,
                   {{0, 0, kWhite}, {1, 0, kBlue}, {0, 1, kBlue}, {3, 3, kBlue}}},
        DecodeCase{"ico_32bit_alpha.ico",
                   PictureKind::Icon,
                   3,
                   3,
                   {{0, 0, kGreen}, {1, 1, kWhite}, {2, 2, kGreen}}},
        DecodeCase{"ico_png.ico",
                   PictureKind::Icon,
                   3,
                   2,
                   {{0, 0, kRed},
                    {1, 0, kGreen},
                    {2, 0, kWhite},
                    {0, 1, kBlue},
                    {1, 1, kHalfGrey},
                    {2, 1, kWhite}}},
        DecodeCase{"png_rgba.png",
                   PictureKind::Png,
                   3,
                   2,
                   {{0, 0, kRed},
                    {1, 0, kGreen},
                    {2, 0, kWhite},
                    {0, 1, kBlue},
                    {1, 1, kHalfGrey},
                    {2, 1, kWhite}}},
        // found by the fuzzer: an empty IDAT chunk first
        DecodeCase{"png_empty_idat.png",
                   PictureKind::Png,
                   3,
                   2,
                   {{0, 0, kRed},
                    {1, 0, kGreen},
                    {2, 0, kWhite},
                    {0, 1, kBlue},
                    {1, 1, kHalfGrey},
                    {2, 1, kWhite}}},
        DecodeCase{"png_gray.png",
                   PictureKind::Png,
                   4,
                   1,
                   {{0, 0, kBlack}, {1, 0, {85, 85, 85}}, {2, 0, {170, 170, 170}}, {3, 0, kWhite}}},
        // first frame only; its transparent pixel is white
        DecodeCase{"gif_two_frames.gif",
                   PictureKind::Gif,
                   3,
                   2,
                   {{0, 0, kRed},
                    {1, 0, kGreen},
                    {2, 0, kWhite},
                    {0, 1, kBlue},
                    {1, 1, kBlue},
                    {2, 1, kRed}}}),
    [](const testing::TestParamInfo<DecodeCase>& info) {
      std::string name = info.param.file;
      return name.substr(0, name.find('.'));
    });

// Metafiles are drawn by a rasteriser with anti-aliasing: probe well inside each half.
INSTANTIATE_TEST_SUITE_P(
    Metafiles, DecodeFixture,
    testing::Values(DecodeCase{"wmf_placeable.wmf",
                               PictureKind::Metafile,
                               200,
                               100,
                               {{10, 10, kRed}, {90, 90, kRed}, {110, 10, kBlue}, {190, 90, kBlue}},
                               8},
                    // the box's corner is the file's window origin
                    DecodeCase{
                        "wmf_placeable_offset.wmf",
                        PictureKind::Metafile,
                        200,
                        100,
                        {{10, 10, kRed}, {90, 90, kRed}, {110, 10, kWhite}, {190, 90, kWhite}},
                        8},
                    DecodeCase{"wmf_placeable_twips.wmf",
                               PictureKind::Metafile,
                               13,
                               7,
                               {{1, 3, kRed}, {11, 3, kBlue}},
                               40},
                    // no units: one logical unit a pixel over what it draws (0 to 200
                    // inclusive, as libwmf's bounds count the edges)
                    DecodeCase{"wmf_plain.wmf",
                               PictureKind::Metafile,
                               201,
                               101,
                               {{10, 10, kRed}, {90, 90, kRed}, {110, 10, kBlue}, {190, 90, kBlue}},
                               8},
                    DecodeCase{"emf_rects.emf",
                               PictureKind::Metafile,
                               200,
                               100,
                               {{10, 10, kRed}, {90, 90, kRed}, {110, 10, kBlue}, {190, 90, kBlue}},
                               8}),
    [](const testing::TestParamInfo<DecodeCase>& info) {
      // Cutting at the first dot keeps wmf_placeable, wmf_placeable_offset and wmf_placeable_twips
      // apart, since they differ before it.
      std::string name = info.param.file;
      return name.substr(0, name.find('.'));
    });

// The bytes are compared exactly, so a JPEG must pass through without being encoded again, which
// would cost quality. The pixels are left out here because the coding is lossy; only the size is
// checked.
TEST(DecodePicture, JpegKeepsItsBytes) {
  const Bytes jpeg = EncodeJpeg(test::Gradient(20, 10), 80);
  const LoadedPicture loaded = DecodePicture(jpeg);
  EXPECT_EQ(loaded.kind, PictureKind::Jpeg);
  EXPECT_EQ(loaded.data, jpeg);
  EXPECT_EQ(loaded.image.width, 20);
  EXPECT_EQ(loaded.image.height, 10);
}

// Both directions are tried, a bitmap named .jpg and a JPEG named .bmp, so trusting either
// extension would fail.
TEST(DecodePicture, KindComesFromTheBytesNotTheName) {
  test::TempDir dir;
  const std::string path = dir / "actually-a-bitmap.jpg";
  test::WriteFileBytes(path, test::ReadFileBytes(Data("bmp_24bit.bmp")));
  EXPECT_EQ(LoadPictureFile(path).kind, PictureKind::Bitmap);
  const std::string path2 = dir / "actually-a-jpeg.bmp";
  test::WriteFileBytes(path2, EncodeJpeg(test::Gradient(8, 8), 90));
  EXPECT_EQ(LoadPictureFile(path2).kind, PictureKind::Jpeg);
}

// The message is shown with the path, so the whole text is compared for the missing file. FAIL
// returns from the test at once, which means that the folder is tried only if the first load
// threw.
TEST(DecodePicture, MissingFileCannotBeOpened) {
  test::TempDir dir;
  const std::string path = dir / "no-such-picture.jpg";
  try {
    LoadPictureFile(path);
    FAIL() << "no error";
  } catch (const PictureError& e) {
    EXPECT_EQ(e.Message(), "Cannot open file " + path);
  }
  try {
    // Some systems let a folder be opened and fail only when it is read, yet the caller must get
    // the same kind of message.
    LoadPictureFile(dir.Path().string());  // a folder
    FAIL() << "no error";
  } catch (const PictureError& e) {
    // With a start position of 0, rfind can match only at the very beginning, so this asks whether
    // the message starts with the text.
    EXPECT_EQ(e.Message().rfind("Cannot open file ", 0), 0u) << e.Message();
  }
}

// ---- Damaged and hostile files ---------------------------------------------------------------

void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
  // Lowest byte first, the order of the BMP, ICO, WMF and EMF fields patched below: 0x80000000 is
  // written as 00 00 00 80. The bytes are overwritten in place and the buffer never grows, so at +
  // 4 must not exceed its size.
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
// Same byte order and same need for room as Put32: 32767, which is 0x7FFF, becomes FF 7F.
void Put16(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>(v >> 8);
}

// damage changes the bytes in place, either patching a field, cutting the end or replacing
// everything. The unnamed namespace keeps this type apart from the different BadCase in
// picture_jpeg_test.cpp.
struct BadCase {
  const char* name;
  const char* file;  // fixture to start from; empty: start from nothing
  std::function<void(Bytes&)> damage;
  const char* messagePart;
};

std::ostream& operator<<(std::ostream& os, const BadCase& c) {
  return os << c.name;
}

class DecodeDamaged : public testing::TestWithParam<BadCase> {};

// Only PictureError is caught, so an exception of another type, such as one from the standard
// library, escapes and fails the case as well.
TEST_P(DecodeDamaged, GivesPictureError) {
  const BadCase& c = GetParam();
  // The pointer is read to see whether a fixture is named, so file must never be null.
  Bytes data = *c.file ? test::ReadFileBytes(Data(c.file)) : Bytes();
  c.damage(data);
  try {
    DecodePicture(data);
    FAIL() << "no error";
  } catch (const PictureError& e) {
    // Only a part of the message is required, enough to show that the intended check refused the
    // file and not some other one.
    EXPECT_NE(e.Message().find(c.messagePart), std::string::npos) << e.Message();
  }
}

// The limit is captured by value because the lambda is kept in the table long after this call has
// returned. Without std::min, resize would pad a fixture shorter than keep with zero bytes instead
// of leaving it as it is.
auto Cut(std::size_t keep) {
  return [keep](Bytes& b) { b.resize(std::min(b.size(), keep)); };
}

// The patches hit fixed offsets, so a fixture with another header layout would need new ones.
// Signed sizes are written as bit patterns: 0xFFFFFFFB is −5, 0xFFFFFFFD is −3, which asks for a
// top-down picture of three rows, and 0x80000000 is the one negative height with no positive
// counterpart in 32 bits. In the icon the directory entries take 16 bytes each from 6 on, so the
// second starts at 22 and 38 is the first byte after both.
INSTANTIATE_TEST_SUITE_P(
    Table, DecodeDamaged,
    testing::Values(
        BadCase{"empty", "", [](Bytes&) {}, "Unsupported picture format"},
        BadCase{"text", "", [](Bytes& b) { b = "hello, world"; }, "Unsupported picture format"},
        BadCase{"tiff", "", [](Bytes& b) { b = Bytes("II*\0\x08\0\0\0", 8); },
                "Unsupported picture format"},
        // bitmaps
        BadCase{"bmpOnlyMagic", "", [](Bytes& b) { b = "BM"; }, "bitmap"},
        BadCase{"bmpCutInHeader", "bmp_24bit.bmp", Cut(30), "bitmap"},
        BadCase{"bmpCutInPixels", "bmp_24bit.bmp", Cut(80), "cut short"},
        BadCase{"bmpCutInPalette", "bmp_8bit.bmp", Cut(56), "bitmap"},
        BadCase{"bmpRle8Cut", "bmp_rle8.bmp", Cut(100), "cut short"},
        BadCase{"bmpRle4Cut", "bmp_rle4.bmp", Cut(90), "cut short"},
        BadCase{"bmpOffsetPastEnd", "bmp_24bit.bmp", [](Bytes& b) { Put32(b, 10, 0x7FFFFFFF); },
                "past the end"},
        BadCase{"bmpHugeWidth", "bmp_24bit.bmp", [](Bytes& b) { Put32(b, 18, 0x7FFFFFFF); },
                "too large"},
        BadCase{"bmpTooManyPixels", "bmp_24bit.bmp",
                [](Bytes& b) { Put32(b, 18, 20000), Put32(b, 22, 20000); }, "too large"},
        BadCase{"bmpMinHeight", "bmp_24bit.bmp", [](Bytes& b) { Put32(b, 22, 0x80000000u); },
                "too large"},
        BadCase{"bmpZeroWidth", "bmp_24bit.bmp", [](Bytes& b) { Put32(b, 18, 0); }, "Invalid"},
        BadCase{"bmpNegativeWidth", "bmp_24bit.bmp", [](Bytes& b) { Put32(b, 18, 0xFFFFFFFBu); },
                "Invalid"},
        BadCase{"bmpBadBitCount", "bmp_24bit.bmp", [](Bytes& b) { Put16(b, 28, 7); },
                "bits a pixel"},
        BadCase{"bmpBadHeaderSize", "bmp_24bit.bmp", [](Bytes& b) { Put32(b, 14, 1000); },
                "header"},
        BadCase{"bmpEmbeddedPng", "bmp_24bit.bmp", [](Bytes& b) { Put32(b, 30, 5); },
                "Unsupported picture format"},
        BadCase{"bmpRleTopDown", "bmp_rle8.bmp", [](Bytes& b) { Put32(b, 22, 0xFFFFFFFDu); },
                "top-down"},
        // icons
        BadCase{"icoNoEntries", "ico_bmp.ico", [](Bytes& b) { Put16(b, 4, 0); }, "no pictures"},
        BadCase{"icoDirectoryCut", "ico_bmp.ico", Cut(20), "directory"},
        BadCase{"icoManyEntries", "ico_bmp.ico", [](Bytes& b) { Put16(b, 4, 0xFFFF); },
                "directory"},
        BadCase{"icoOffsetsOutside", "ico_bmp.ico",
                [](Bytes& b) { Put32(b, 6 + 12, 0xFFFFFF00u), Put32(b, 22 + 12, 0xFFFFFF00u); },
                "outside"},
        BadCase{"icoEntryCut", "ico_bmp.ico", Cut(300), "icon"},
        BadCase{"icoEntryTooSmall", "ico_bmp.ico", [](Bytes& b) { Put32(b, 6 + 8, 4); },
                "too small"},
        BadCase{"icoDibHugeWidth", "ico_bmp.ico", [](Bytes& b) { Put32(b, 38 + 4, 0x7FFFFFFF); },
                "too large"},
        BadCase{"icoPngEntryCut", "ico_png.ico", [](Bytes& b) { b.resize(b.size() - 20); },
                "outside"},
        // PNG and GIF
        BadCase{"pngSignatureOnly", "png_rgba.png", Cut(8), "PNG"},
        BadCase{"pngCutInData", "png_rgba.png", Cut(50), "PNG"},
        BadCase{"pngHugeSize", "png_rgba.png",
                [](Bytes& b) { b[16] = 0x7F, b[17] = 0, b[18] = 0, b[19] = 0; }, "PNG"},
        BadCase{"pngTooManyPixels", "png_rgba.png",
                [](Bytes& b) {
                  // PNG stores its sizes highest byte first, so Put32 cannot be used: 0x4E, 0x20
                  // is 78 × 256 + 32 = 20000. The two upper bytes of each size are already zero in
                  // the 3 × 2 fixture.
                  b[18] = 0x4E, b[19] = 0x20, b[22] = 0x4E, b[23] = 0x20;  // 20000 × 20000
                },
                "PNG"},
        BadCase{"gifHeaderOnly", "gif_two_frames.gif", Cut(13), "GIF"},
        BadCase{"gifCutInFrame", "gif_two_frames.gif", Cut(30), "GIF"},
        // metafiles
        BadCase{"wmfPlaceableHeaderOnly", "wmf_placeable.wmf", Cut(22), "metafile"},
        BadCase{"wmfCutInRecords", "wmf_placeable.wmf", Cut(60), "metafile"},
        BadCase{"wmfPlaceableHugeBox", "wmf_placeable.wmf",
                [](Bytes& b) { Put16(b, 10, 32767), Put16(b, 12, 32767), Put16(b, 14, 1); },
                "too large"},
        BadCase{"wmfPlaceableEmptyBox", "wmf_placeable.wmf", [](Bytes& b) { Put16(b, 10, 0); },
                "metafile"},
        BadCase{"wmfPlainCut", "wmf_plain.wmf", Cut(40), "metafile"},
        BadCase{"emfHeaderOnly", "emf_rects.emf", Cut(88), "metafile"},
        BadCase{"emfCutInRecords", "emf_rects.emf", Cut(130), "metafile"},
        BadCase{"emfHugeFrame", "emf_rects.emf",
                [](Bytes& b) { Put32(b, 32, 0x7FFFFFFF), Put32(b, 36, 0x7FFFFFFF); }, "too large"},
        BadCase{"emfRecordSizeZero", "emf_rects.emf", [](Bytes& b) { Put32(b, 88 + 4, 0); },
                "metafile"}),
    [](const testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

// Every prefix of every fixture either decodes or fails with a PictureError, never anything
// else (the sanitiser build checks there is no out-of-bounds read on the way).
TEST(DecodePicture, EveryPrefixOfEveryFixtureIsSafe) {
  // There is nothing to compare: a prefix may decode or be refused, and any other exception leaves
  // the loops and fails the test. n starts at 0, the empty input, and stops one byte short of the
  // whole file, which the tables above cover. Each prefix is decoded from the beginning, so the
  // work grows with the square of a fixture's size.
  for (const char* file :
       {"bmp_1bit.bmp", "bmp_4bit.bmp", "bmp_8bit.bmp", "bmp_16bit_565.bmp", "bmp_24bit.bmp",
        "bmp_32bit_v5_alpha.bmp", "bmp_rle8.bmp", "bmp_rle4.bmp", "bmp_os2_core.bmp", "ico_bmp.ico",
        "ico_32bit_alpha.ico", "ico_png.ico", "png_rgba.png", "gif_two_frames.gif",
        "wmf_placeable.wmf", "wmf_plain.wmf", "emf_rects.emf"}) {
    const Bytes whole = test::ReadFileBytes(Data(file));
    for (std::size_t n = 0; n < whole.size(); ++n) {
      try {
        DecodePicture(BytesView(whole).substr(0, n));
      } catch (const PictureError&) {
      }
    }
  }
}

// ---- Scaling ----------------------------------------------------------------------------------

struct ScaleCase {
  const char* name;
  int fromW, fromH, toW, toH;
};

class Scale : public testing::TestWithParam<ScaleCase> {};

// Averaging or interpolating equal samples must return that same sample, whatever the sizes. The
// difference allowed is therefore 0, which catches weights that do not add up to one and rounding
// that drifts.
TEST_P(Scale, GivesTheSizeAndKeepsASolidColour) {
  const ScaleCase& c = GetParam();
  const Image solid = test::Solid(c.fromW, c.fromH, 10, 200, 90);
  const Image out = ScaleImage(solid, c.toW, c.toH);
  ASSERT_EQ(out.width, c.toW);
  ASSERT_EQ(out.height, c.toH);
  ASSERT_EQ(out.rgb.size(), static_cast<std::size_t>(c.toW) * c.toH * 3);
  EXPECT_EQ(test::MaxDifference(out, test::Solid(c.toW, c.toH, 10, 200, 90)), 0);
}

// 800 to 300 is a step of 2.67 source pixels, so target pixels share source pixels. The case of
// 100 × 10 to 10 × 100 averages along one axis while it interpolates along the other, so the two
// must be decided separately.
INSTANTIATE_TEST_SUITE_P(
    Table, Scale,
    testing::Values(ScaleCase{"down", 800, 600, 300, 225}, ScaleCase{"downOdd", 380, 323, 300, 254},
                    ScaleCase{"up", 3, 2, 30, 20},
                    ScaleCase{"downOneAxisUpOther", 100, 10, 10, 100},
                    ScaleCase{"toOnePixel", 97, 13, 1, 1}, ScaleCase{"same", 5, 5, 5, 5}),
    [](const testing::TestParamInfo<ScaleCase>& info) { return std::string(info.param.name); });

TEST(ScaleImage, AveragesAreasWhenShrinking) {
  // A 4 × 1 picture black, white, black, white halves to two mid-grey pixels: a nearest-
  // neighbour scaler would give black, black.
  Image stripes;
  stripes.width = 4;
  stripes.height = 1;
  stripes.rgb = {0, 0, 0, 255, 255, 255, 0, 0, 0, 255, 255, 255};
  const Image half = ScaleImage(stripes, 2, 1);
  // The exact mean is (0 + 255) / 2 = 127.5, so both 127 and 128 are accepted.
  for (std::uint8_t v : half.rgb) EXPECT_NEAR(v, 128, 1);
  // 3 → 2: the middle pixel is shared half and half.
  Image three;
  three.width = 3;
  three.height = 1;
  three.rgb = {0, 0, 0, 90, 90, 90, 180, 180, 180};
  // Each target pixel covers 3 / 2 = 1.5 source pixels, the first from 0 to 1.5 and the second
  // from 1.5 to 3, which is where the divisor below comes from.
  const Image two = ScaleImage(three, 2, 1);
  EXPECT_NEAR(two.rgb[0], 30, 1);   // (0 × 1 + 90 × 0.5) / 1.5
  EXPECT_NEAR(two.rgb[3], 150, 1);  // (90 × 0.5 + 180 × 1) / 1.5
}

TEST(ScaleImage, InterpolatesWhenEnlarging) {
  Image two;
  two.width = 2;
  two.height = 1;
  two.rgb = {0, 0, 0, 200, 200, 200};
  // The centre of target pixel i lies at (i + 0.5) × 2 / 4 − 0.5 in the source.
  const Image four = ScaleImage(two, 4, 1);
  // centres at −0.25, 0.25, 0.75, 1.25 of the source: 0, 50, 150, 200
  EXPECT_EQ(four.rgb[0], 0);
  EXPECT_NEAR(four.rgb[3], 50, 1);
  EXPECT_NEAR(four.rgb[6], 150, 1);
  // The outer centres fall beyond the source's own first and last centres and take the edge pixel
  // unchanged, so both ends are compared exactly while the blended ones get a margin of 1.
  EXPECT_EQ(four.rgb[9], 200);
}

TEST(ScaleImage, GradientStaysMonotonicAndClose) {
  const Image big = test::Gradient(800, 600);
  const Image small = ScaleImage(big, 300, 225);
  // The reference is drawn directly at the target size, so a shift or a wrong scale shows as a
  // larger mean difference.
  EXPECT_LT(test::MeanDifference(small, test::Gradient(300, 225)), 2.0);
  // Red must never fall from left to right along row 100; a seam or wrongly ordered weights could
  // break this and still leave the mean small.
  for (int x = 1; x < 300; ++x) EXPECT_GE(PixelAt(small, x, 100)[0], PixelAt(small, x - 1, 100)[0]);
}

// 40000 × 4 is only 160000 pixels, so that case is refused for the length of its side and not for
// its area. The last line turns to the source, which must hold a picture as well.
TEST(ScaleImage, RefusesEmptyAndHugeTargets) {
  const Image img = test::Solid(4, 4, 1, 2, 3);
  EXPECT_THROW(ScaleImage(img, 0, 4), PictureError);
  EXPECT_THROW(ScaleImage(img, 4, -1), PictureError);
  EXPECT_THROW(ScaleImage(img, 40000, 4), PictureError);
  EXPECT_THROW(ScaleImage(Image{}, 4, 4), PictureError);
}

}  // namespace
}  // namespace corvane
