// Article pictures and the logo in the WSU file, with the real JPEG encoder and decoder.
#include <gtest/gtest.h>

#include "articles/picture.h"
#include "core/errors.h"
#include "support/scripted_ui.h"
#include "wsu/stream_tools.h"
#include "wsu/wsu_file.h"

namespace corvane {
namespace {

using test::ScriptedUi;

// Pixels go in row by row, three bytes each. Dividing by the full width keeps the ramp below 255:
// at width 40 the last column gives 39 * 255 / 40 = 248.
Image Gradient(int width, int height) {
  Image image{width, height, {}};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      image.rgb.push_back(static_cast<std::uint8_t>(x * 255 / width));
      image.rgb.push_back(static_cast<std::uint8_t>(y * 255 / height));
      image.rgb.push_back(static_cast<std::uint8_t>((x * y) % 256));
    }
  return image;
}

// The first quantisation table of a JPEG: all ones at quality 100.
std::vector<int> FirstQuantTable(BytesView jpeg) {
  const auto at = jpeg.find("\xff\xdb");
  if (at == Bytes::npos || at + 5 + 64 > jpeg.size()) return {};
  std::vector<int> table;
  for (std::size_t i = 0; i < 64; ++i)
    table.push_back(static_cast<unsigned char>(jpeg[at + 5 + i]));
  return table;
}

struct Docs {
  // Declared before the document, which is constructed with it: members are built in this order
  // and destroyed in reverse.
  ScriptedUi ui;
  SiteDocument doc{ui};
  Docs() { doc.ClearAll(Sender::OpenCommand); }
};

// A document with one picture attached from a quality-60 JPEG of `image`.
NewsArticle& AddPictureArticle(SiteDocument& doc, const Image& image) {
  doc.SetFlag(Field::BitCheckBox, true);
  NewsArticle& a = doc.AddArticle();
  a.SetHeading("with picture");
  a.AttachLoadedPicture(LoadedPicture{PictureKind::Jpeg, EncodeJpeg(image, 60), image});
  a.SetImageAlt("alt text");
  return a;
}

TEST(WsuPictures, RoundTripKeepsThePictureAndItsUploadedState) {
  Docs written;
  const Image image = Gradient(40, 30);
  NewsArticle& a = AddPictureArticle(written.doc, image);
  a.SetImageUploaded(true);
  written.doc.ImagesToDelete = {"img/old.jpg"};
  const Bytes file = MakeFile(written.doc);

  Docs read;
  ASSERT_TRUE(ParseFile(read.doc, file));
  ASSERT_EQ(read.doc.ArticleCount(), 1);
  const NewsArticle& b = read.doc.Article(0);
  EXPECT_TRUE(b.HasBitmap());
  EXPECT_EQ(b.ImageFilename(), "1.jpg");  // the cleared document has no prefix
  EXPECT_TRUE(b.ImageUploaded());         // kept: opening must not upload every picture anew
  EXPECT_EQ(b.ImageAlt(), "alt text");
  ASSERT_TRUE(b.Picture());
  EXPECT_EQ(b.Picture()->Width(), 40);
  EXPECT_EQ(b.Picture()->Height(), 30);
  // Compared only after MakeFile, because saving replaces the bytes held by the written article
  // too.
  EXPECT_EQ(b.Picture()->jpeg, a.Picture()->jpeg);
  EXPECT_FALSE(b.UploadPicture().empty());
  EXPECT_EQ(read.doc.ImagesToDelete, written.doc.ImagesToDelete);
}

TEST(WsuPictures, EverySaveStoresThePictureAtQuality100) {
  Docs d;
  NewsArticle& a = AddPictureArticle(d.doc, Gradient(24, 16));
  // Shows that the all-ones table found below comes from saving and was not there from the start.
  EXPECT_NE(FirstQuantTable(a.Picture()->jpeg), std::vector<int>(64, 1));  // as attached
  const Bytes file = MakeFile(d.doc);
  EXPECT_EQ(FirstQuantTable(a.Picture()->jpeg), std::vector<int>(64, 1));
  Bytes plain = file;
  // Scrambling is its own inverse under the same key, so this call turns the copy back into plain
  // bytes that can be searched.
  ScrambleStream(FileKey, plain);
  EXPECT_NE(plain.find(a.Picture()->jpeg), Bytes::npos);  // the article keeps what was stored
}

TEST(WsuPictures, UploadCopyUsesTheQualityTheFileHolds) {
  // The file's quality comes after its articles; a document read with another quality in
  // effect (the default 90, or what the field held before) still sends the file's.
  for (int before : {90, 10}) {
    SCOPED_TRACE(before);
    Docs written;
    AddPictureArticle(written.doc, Gradient(32, 32));
    AddPictureArticle(written.doc, Gradient(20, 12));
    written.doc.SetInt(Field::JpegCompression, 85);
    const Bytes file = MakeFile(written.doc);

    Docs read;
    read.doc.SetInt(Field::JpegCompression, before);  // kept by clearing
    ASSERT_TRUE(ParseFile(read.doc, file));
    EXPECT_EQ(read.doc.Int(Field::JpegCompression), 85);
    for (int k = 0; k < read.doc.ArticleCount(); ++k) {
      const NewsArticle& b = read.doc.Article(k);
      EXPECT_EQ(b.UploadPicture(), EncodeJpeg(DecodeJpeg(b.Picture()->jpeg), 85)) << k;
    }
  }
}

TEST(WsuPictures, AJpegLogoSurvivesUnchanged) {
  Docs written;
  // Quality 75 differs from the 100 used for article pictures, so a logo encoded anew on saving
  // would not match.
  const Bytes jpeg = EncodeJpeg(Gradient(33, 11), 75);
  written.doc.SetLogo(Logo{"TJPEGImage", jpeg, 33, 11});
  Docs read;
  ASSERT_TRUE(ParseFile(read.doc, MakeFile(written.doc)));
  ASSERT_TRUE(read.doc.GetLogo());
  EXPECT_EQ(read.doc.GetLogo()->data, jpeg);
  EXPECT_EQ(read.doc.GetLogo()->width, 33);
  EXPECT_EQ(read.doc.GetLogo()->height, 11);
  EXPECT_TRUE(read.doc.Flag(Field::LogoPresent));
}

TEST(WsuPictures, AnUndecodablePictureIsAReadErrorAndItsArticleIsNotAdded) {
  Docs written;
  AddPictureArticle(written.doc, Gradient(8, 8));
  written.doc.AddArticle().SetHeading("after");
  Bytes plain = MakeFile(written.doc);
  ScrambleStream(FileKey, plain);
  // Taken after MakeFile, so these are the bytes that went into the file.
  const BytesView jpeg = written.doc.Article(0).Picture()->jpeg;
  const auto at = plain.find(jpeg);
  ASSERT_NE(at, Bytes::npos);
  // The replacement has the same length, so everything after the picture stays in place and the
  // decoder is what fails.
  plain.replace(at + 2, jpeg.size() - 2, Bytes(jpeg.size() - 2, 'x'));  // a JPEG start, then junk
  ScrambleStream(FileKey, plain);
  Docs read;
  try {
    ParseFile(read.doc, plain);
    ADD_FAILURE() << "no error";
  } catch (const CorvaneError& e) {
    EXPECT_EQ(e.Message(), "Stream read error");
    EXPECT_NE(e.Detail().find("does not decode"), std::string::npos) << e.Detail();
  }
  // Zero also covers the second article: reading stops at the bad picture and does not go on to
  // "after".
  EXPECT_EQ(read.doc.ArticleCount(), 0);
}

TEST(WsuPictures, EveryTruncationOfAFileWithAPictureIsAReadError) {
  Docs written;
  AddPictureArticle(written.doc, Gradient(8, 8));
  const Bytes file = MakeFile(written.doc);
  // Runs from the empty file to one byte short of the whole. Each prefix needs a fresh document
  // and must throw; returning false would not pass.
  for (std::size_t length = 0; length < file.size(); ++length) {
    Docs d;
    EXPECT_THROW(ParseFile(d.doc, file.substr(0, length)), CorvaneError) << length;
  }
}

}  // namespace
}  // namespace corvane
