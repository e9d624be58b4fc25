// Photos from phones and cameras: the Exif orientation turns them upright when they are
// added, shown and published; a damaged Exif segment is ignored; a picture of more than 40
// megapixels is refused from its header, before it is decoded.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>

#include "articles/news_article.h"
#include "articles/picture.h"
#include "core/messages.h"
#include "jpeg_test_util.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

using test::MeanDifference;
using test::TempDir;

// 64 × 32, four blocks: red top left, green top right, blue bottom left, white bottom right.
Image FourBlocks() {
  Image im;
  im.width = 64;
  im.height = 32;
  im.rgb.resize(64 * 32 * 3);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x) {
      std::uint8_t* p = &im.rgb[(y * 64 + x) * 3];
      const bool right = x >= 32, bottom = y >= 16;
      p[0] = (!right && !bottom) || (right && bottom) ? 255 : 0;
      p[1] = (right && !bottom) || (right && bottom) ? 255 : 0;
      p[2] = (!right && bottom) || (right && bottom) ? 255 : 0;
    }
  return im;
}

char Colour(const Image& im, int x, int y) {
  const std::uint8_t* p = &im.rgb[(static_cast<std::size_t>(y) * im.width + x) * 3];
  const bool r = p[0] > 128, g = p[1] > 128, b = p[2] > 128;
  if (r && g && b) return 'W';
  if (r && !g && !b) return 'R';
  if (!r && g && !b) return 'G';
  if (!r && !g && b) return 'B';
  return '?';
}

// The colours near the four corners: top left, top right, bottom left, bottom right.
std::string Corners(const Image& im) {
  const int l = 4, t = 4, r = im.width - 5, b = im.height - 5;
  return {Colour(im, l, t), Colour(im, r, t), Colour(im, l, b), Colour(im, r, b)};
}

Bytes U16(unsigned v, bool big) {
  return big ? Bytes{static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}
             : Bytes{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}
Bytes U32(unsigned v, bool big) {
  return big ? U16(v >> 16, true) + U16(v & 0xFFFF, true)
             : U16(v & 0xFFFF, false) + U16(v >> 16, false);
}

// The TIFF part of an Exif segment whose first directory holds one orientation entry.
Bytes OrientationTiff(unsigned orientation, bool big = false) {
  Bytes t = big ? "MM" : "II";
  t += U16(42, big) + U32(8, big);
  t += U16(1, big);                                   // one entry
  t += U16(0x0112, big) + U16(3, big) + U32(1, big);  // orientation, SHORT, 1 value
  t += U16(orientation, big) + U16(0, big);           // the value, padded
  t += U32(0, big);                                   // no next directory
  return t;
}

// An APP1 segment with the given payload after "Exif\0\0".
Bytes ExifSegment(BytesView tiff) {
  const Bytes payload = Bytes("Exif\0\0", 6) + Bytes(tiff);
  return Bytes("\xFF\xE1", 2) + U16(static_cast<unsigned>(payload.size() + 2), true) + payload;
}

// The JPEG with the segment put right after its start-of-image marker.
Bytes WithSegment(BytesView jpeg, BytesView segment) {
  return Bytes(jpeg.substr(0, 2)) + Bytes(segment) + Bytes(jpeg.substr(2));
}

struct OrientationCase {
  int orientation;
  int width, height;    // upright
  const char* corners;  // upright: top left, top right, bottom left, bottom right
};

class PictureOrientation : public ::testing::TestWithParam<OrientationCase> {};

TEST_P(PictureOrientation, TurnsThePictureUpright) {
  const OrientationCase& c = GetParam();
  const Bytes jpeg =
      WithSegment(EncodeJpeg(FourBlocks(), 95), ExifSegment(OrientationTiff(c.orientation)));
  EXPECT_EQ(ReadJpegOrientation(jpeg), c.orientation);
  EXPECT_EQ(ReadJpegSize(jpeg), (ImageSize{c.width, c.height}));
  const Image upright = DecodeJpeg(jpeg);
  ASSERT_EQ(upright.width, c.width);
  ASSERT_EQ(upright.height, c.height);
  EXPECT_EQ(Corners(upright), c.corners);
  // The web copy carries no Exif segment: its pixels stand upright themselves.
  const Bytes web = ReencodeJpeg(jpeg, 80);
  EXPECT_EQ(ReadJpegOrientation(web), 1);
  EXPECT_EQ(Corners(DecodeJpeg(web)), c.corners);
  // The thumbnail's scaled decoding too.
  const Image small = DecodeJpegScaled(jpeg, 16, 16);
  EXPECT_EQ(small.width > small.height, c.width > c.height);
}

INSTANTIATE_TEST_SUITE_P(
    AllEight, PictureOrientation,
    ::testing::Values(OrientationCase{1, 64, 32, "RGBW"}, OrientationCase{2, 64, 32, "GRWB"},
                      OrientationCase{3, 64, 32, "WBGR"}, OrientationCase{4, 64, 32, "BWRG"},
                      OrientationCase{5, 32, 64, "RBGW"}, OrientationCase{6, 32, 64, "BRWG"},
                      OrientationCase{7, 32, 64, "WGBR"}, OrientationCase{8, 32, 64, "GWRB"}),
    [](const auto& info) { return "Orientation" + std::to_string(info.param.orientation); });

TEST(PictureOrientationExif, BigEndianSegmentsAreReadToo) {
  const Bytes jpeg =
      WithSegment(EncodeJpeg(FourBlocks(), 95), ExifSegment(OrientationTiff(6, true)));
  EXPECT_EQ(ReadJpegOrientation(jpeg), 6);
}

TEST(PictureOrientationExif, DamagedSegmentsAreIgnoredSafely) {
  const Bytes plain = EncodeJpeg(FourBlocks(), 95);
  const Bytes good = OrientationTiff(6);
  struct Case {
    const char* what;
    Bytes segment;
  };
  Bytes farDirectory = good;
  farDirectory.replace(4, 4, U32(0xFFFFFFF0u, false));
  Bytes manyEntries = good;
  manyEntries.replace(8, 2, U16(0xFFFF, false));
  Bytes longType = good;
  longType.replace(12, 2, U16(4, false));
  Bytes twoValues = good;
  twoValues.replace(14, 4, U32(2, false));
  Bytes noMagic = good;
  noMagic.replace(2, 2, U16(43, false));
  const std::vector<Case> cases = {
      {"no TIFF header", ExifSegment("")},
      {"header cut short", ExifSegment(good.substr(0, 7))},
      {"entry cut short", ExifSegment(good.substr(0, 16))},
      {"directory beyond the segment", ExifSegment(farDirectory)},
      {"more entries than the segment holds", ExifSegment(manyEntries)},
      {"orientation of another type", ExifSegment(longType)},
      {"two orientation values", ExifSegment(twoValues)},
      {"orientation 9", ExifSegment(OrientationTiff(9))},
      {"orientation 0", ExifSegment(OrientationTiff(0))},
      {"not TIFF", ExifSegment(noMagic)},
      {"byte order unknown", ExifSegment("XX" + good.substr(2))},
      {"APP1 of another kind", Bytes("\xFF\xE1\x00\x08http", 8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes jpeg = WithSegment(plain, c.segment);
    EXPECT_EQ(ReadJpegOrientation(jpeg), 1);
    const Image im = DecodeJpeg(jpeg);
    EXPECT_EQ(im.width, 64);
    EXPECT_EQ(Corners(im), "RGBW");
  }
  // A segment whose length runs past the end of the file, and bytes that are no JPEG.
  const Bytes cut = WithSegment(plain, ExifSegment(good)).substr(0, 20);
  EXPECT_EQ(ReadJpegOrientation(cut), 1);
  EXPECT_EQ(ReadJpegOrientation(""), 1);
  EXPECT_EQ(ReadJpegOrientation(Bytes("\xFF\xD8\xFF\xE1\xFF\xFF", 6)), 1);
}

// ---- A phone's photo, made the way a phone makes it ------------------------------------------

void Shell(const std::string& command) {
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

Image ReadPpm(const std::string& path) {
  const Bytes data = test::ReadFileBytes(path);
  int w = 0, h = 0, max = 0, used = 0;
  EXPECT_EQ(std::sscanf(data.c_str(), "P6 %d %d %d%n", &w, &h, &max, &used), 3);
  Image im;
  im.width = w;
  im.height = h;
  const std::size_t size = static_cast<std::size_t>(w) * h * 3;
  im.rgb.assign(data.begin() + used + 1, data.begin() + used + 1 + static_cast<long>(size));
  return im;
}

TEST(PhonePhoto, OrientationSixIsStoredAndPublishedUpright) {
  TempDir dir;
  test::WriteFileBytes(
      dir / "sensor.ppm",
      "P6 64 32 255\n" +
          Bytes(reinterpret_cast<const char*>(FourBlocks().rgb.data()), 64 * 32 * 3));
  // What the sensor saw, with orientation 6 recorded beside it, as a phone writes it; the
  // picture as the person held the phone is the same turned a quarter clockwise.
  test::WriteFileBytes(
      dir / "phone.jpg",
      test::EncodeWithApp1(FourBlocks(), Bytes("Exif\0\0", 6) + OrientationTiff(6), 95));
  Shell("convert " + dir / "sensor.ppm" + " -rotate 90 " + dir / "upright.ppm");
  const Image upright = ReadPpm(dir / "upright.ppm");
  ASSERT_EQ(upright.width, 32);

  NewsArticle article(45000, true);
  article.onNeedImageFilename = [](Bytes& name) { name = "Corv1.jpg"; };
  article.uploadQuality = [] { return 90; };
  ASSERT_TRUE(article.AttachPicture(dir / "phone.jpg"));
  ASSERT_TRUE(article.Picture());
  EXPECT_EQ(article.Picture()->width, 32);
  EXPECT_EQ(article.Picture()->height, 64);
  // Stored upright, without an orientation to apply once more.
  EXPECT_EQ(ReadJpegOrientation(article.Picture()->jpeg), 1);
  EXPECT_LT(MeanDifference(DecodeJpeg(article.Picture()->jpeg), upright), 16);
  // The web copy, as the preview serves it and the update sends it.
  article.RebuildUploadPicture();
  const Bytes web = article.UploadPicture();
  EXPECT_LT(MeanDifference(DecodeJpeg(web), upright), 16);
  EXPECT_EQ(Corners(DecodeJpeg(web)), "BRWG");

  // A photo stored before, which kept its orientation: shown and published upright too.
  NewsArticle stored(45000, true);
  stored.uploadQuality = [] { return 90; };
  stored.SetPictureAttachedDirect(true);
  stored.LoadStoredPicture(test::ReadFileBytes(dir / "phone.jpg"));
  stored.RebuildUploadPicture();
  EXPECT_EQ(stored.Picture()->width, 32);
  EXPECT_EQ(stored.Picture()->height, 64);
  EXPECT_LT(MeanDifference(stored.Picture()->Decode(), upright), 16);
  EXPECT_LT(MeanDifference(DecodeJpeg(stored.UploadPicture()), upright), 16);
  // Saving it keeps it upright, whichever way it is stored.
  const Bytes saved(stored.EncodePictureForFile());
  EXPECT_LT(MeanDifference(DecodeJpeg(saved), upright), 16);
}

// ---- Pictures too large to add ----------------------------------------------------------------

// A small JPEG whose frame header claims width × height.
Bytes JpegClaiming(int width, int height) {
  Bytes jpeg = EncodeJpeg(FourBlocks(), 90);
  for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
    if (static_cast<unsigned char>(jpeg[i]) == 0xFF &&
        static_cast<unsigned char>(jpeg[i + 1]) == 0xC0) {
      jpeg.replace(i + 5, 4, U16(height, true) + U16(width, true));
      return jpeg;
    }
  }
  ADD_FAILURE() << "no frame header";
  return jpeg;
}

Bytes PngClaiming(unsigned width, unsigned height) {
  return Bytes("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16) + U32(width, true) + U32(height, true) +
         Bytes("\x08\x02\0\0\0\0\0\0\0", 9);
}

Bytes BmpClaiming(int width, int height) {
  Bytes bmp = "BM" + U32(54, false) + U32(0, false) + U32(54, false);
  bmp += U32(40, false) + U32(static_cast<unsigned>(width), false) +
         U32(static_cast<unsigned>(height), false) + U16(1, false) + U16(24, false);
  bmp += Bytes(24, '\0');
  return bmp;
}

// Runs the attach decoding in a child whose address space is limited to what the test
// process has now and 64 MB more: 0 when it is refused as too large, 1 for another
// refusal, 2 when it ran out of memory or crashed.
int DecodeInSmallMemory(const Bytes& data) {
  const pid_t child = fork();
  if (child == 0) {
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max =
        static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (64u << 20);
    setrlimit(RLIMIT_AS, &limit);
    try {
      DecodePictureToAttach(data);
      _exit(1);
    } catch (const PictureError& e) {
      _exit(e.Message().find("too large to add") != std::string::npos ? 0 : 1);
    } catch (const std::bad_alloc&) {
      _exit(2);
    }
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}

TEST(PictureTooLarge, OverFortyMegapixelsIsRefusedFromTheHeader) {
  struct Case {
    const char* what;
    Bytes data;
  };
  // 8000 × 5001 is just over 40 megapixels, below the decoders' own limit of 50.
  const std::vector<Case> cases = {
      {"JPEG", JpegClaiming(8000, 5001)},         {"JPEG standing", JpegClaiming(5001, 8000)},
      {"PNG", PngClaiming(8000, 5001)},           {"BMP", BmpClaiming(8000, 5001)},
      {"BMP top-down", BmpClaiming(8000, -5001)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DecodeInSmallMemory(c.data), 0);
    try {
      DecodePictureToAttach(c.data);
      ADD_FAILURE() << "not refused";
    } catch (const PictureError& e) {
      EXPECT_NE(e.Message().find(Msg(MsgPictureTooLarge)), std::string::npos) << e.Message();
      EXPECT_NE(e.Message().find("40 megapixels"), std::string::npos);
    }
  }
  // Up to 40 megapixels the header passes (this one then fails on its data, as a damaged
  // file does), and a picture of a normal size is added as always.
  try {
    DecodePictureToAttach(JpegClaiming(8000, 5000));
  } catch (const PictureError& e) {
    EXPECT_EQ(e.Message().find("too large to add"), std::string::npos) << e.Message();
  }
  EXPECT_EQ(DecodePictureToAttach(EncodeJpeg(FourBlocks(), 90)).image.width, 64);
}

TEST(PictureTooLarge, AddingOneReportsItAndKeepsThePicture) {
  TempDir dir;
  test::WriteFileBytes(dir / "huge.jpg", JpegClaiming(9000, 5000));
  NewsArticle article(45000, true);
  article.onNeedImageFilename = [](Bytes& name) { name = "Corv1.jpg"; };
  const std::uint64_t decodes = JpegDecodeCount();
  EXPECT_FALSE(article.AttachPicture(dir / "huge.jpg"));
  EXPECT_FALSE(article.Picture());
  EXPECT_EQ(article.ImageFilename(), "");
  EXPECT_EQ(JpegDecodeCount(), decodes);  // refused before decoding
}

}  // namespace
}  // namespace corvane
