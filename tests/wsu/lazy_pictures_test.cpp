// Opening a document keeps each picture's stored bytes and decodes nothing; the web copy is
// made when it is first needed, kept until the picture or the quality changes, and is the
// same whichever thread asks first.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "articles/picture.h"
#include "articles/web_copies.h"
#include "core/errors.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"
#include "wsu/stream_tools.h"
#include "wsu/wsu_file.h"

namespace corvane {
namespace {

using test::ScriptedUi;

Image Gradient(int width, int height) {
  Image image{width, height, {}};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      image.rgb.push_back(static_cast<std::uint8_t>(x * 255 / width));
      image.rgb.push_back(static_cast<std::uint8_t>(y * 255 / height));
      image.rgb.push_back(static_cast<std::uint8_t>((x + 3 * y) % 256));
    }
  return image;
}

struct Docs {
  ScriptedUi ui;
  SiteDocument doc{ui};
  Docs() { doc.ClearAll(Sender::OpenCommand); }
};

// A saved document with `count` picture articles of different sizes and a JPEG logo.
Bytes SavedDocument(int count) {
  Docs d;
  d.doc.SetFlag(Field::BitCheckBox, true);
  for (int i = 0; i < count; ++i) {
    NewsArticle& a = d.doc.AddArticle();
    a.SetHeading("article " + std::to_string(i));
    const Image image = Gradient(40 + 8 * i, 30 + 4 * i);
    a.AttachLoadedPicture(LoadedPicture{PictureKind::Jpeg, EncodeJpeg(image, 70), image});
  }
  d.doc.SetLogo(Logo{"TJPEGImage", EncodeJpeg(Gradient(33, 11), 75), 33, 11});
  return MakeFile(d.doc);
}

// The stored bytes of the picture in a saved file, found in its unscrambled form.
std::size_t FindInPlain(const Bytes& plain, BytesView jpeg) {
  const auto at = plain.find(jpeg);
  EXPECT_NE(at, Bytes::npos);
  return at;
}

TEST(LazyPictures, OpeningDecodesNoPictureAndTheWebCopyIsMadeOnceOnFirstUse) {
  const Bytes file = SavedDocument(3);
  Docs read;
  const std::uint64_t before = JpegDecodeCount();
  ASSERT_TRUE(ParseFile(read.doc, file));
  EXPECT_EQ(JpegDecodeCount(), before);  // neither the pictures nor the logo
  ASSERT_EQ(read.doc.ArticleCount(), 3);
  for (int i = 0; i < 3; ++i) {
    const NewsArticle& a = read.doc.Article(i);
    ASSERT_TRUE(a.Picture());
    EXPECT_EQ(a.Picture()->Width(), 40 + 8 * i);  // from the header
    EXPECT_EQ(a.Picture()->Height(), 30 + 4 * i);
  }
  ASSERT_TRUE(read.doc.GetLogo());
  EXPECT_EQ(read.doc.GetLogo()->width, 33);
  EXPECT_EQ(read.doc.GetLogo()->height, 11);
  EXPECT_EQ(JpegDecodeCount(), before);

  const NewsArticle& a = read.doc.Article(1);
  const Bytes copy = a.UploadPicture();
  EXPECT_EQ(JpegDecodeCount(), before + 1);
  EXPECT_EQ(copy, EncodeJpeg(DecodeJpeg(a.Picture()->jpeg), read.doc.Int(Field::JpegCompression)));
  Bytes stream = "x";
  a.WriteUploadPicture(stream);
  EXPECT_EQ(stream, "x" + copy);
  EXPECT_EQ(JpegDecodeCount(), before + 2);  // the one above for the comparison, none since
}

TEST(LazyPictures, SavingKeepsQuality100BytesWithoutDecoding) {
  Docs read;
  ASSERT_TRUE(ParseFile(read.doc, SavedDocument(2)));  // the save stored them at quality 100
  const Bytes stored(read.doc.Article(0).Picture()->jpeg);
  const std::uint64_t before = JpegDecodeCount();
  Bytes again = MakeFile(read.doc);
  EXPECT_EQ(JpegDecodeCount(), before);
  EXPECT_EQ(read.doc.Article(0).Picture()->jpeg, stored);
  ScrambleStream(FileKey, again);
  EXPECT_NE(again.find(stored), Bytes::npos);
}

TEST(LazyPictures, ADamagedPictureOpensAndFailsOnlyWhenItsWebCopyIsMade) {
  Docs written;
  written.doc.SetFlag(Field::BitCheckBox, true);
  NewsArticle& a = written.doc.AddArticle();
  const Image image = Gradient(64, 48);
  a.AttachLoadedPicture(LoadedPicture{PictureKind::Jpeg, EncodeJpeg(image, 70), image});
  written.doc.AddArticle().SetHeading("after");
  Bytes plain = MakeFile(written.doc);
  ScrambleStream(FileKey, plain);
  const BytesView jpeg = a.Picture()->jpeg;
  const std::size_t at = FindInPlain(plain, jpeg);
  // The header stays whole; the coded data after the start of the scan becomes junk.
  const std::size_t scan = jpeg.find("\xFF\xDA");
  ASSERT_NE(scan, Bytes::npos);
  const std::size_t junkFrom = scan + 20;
  for (std::size_t i = junkFrom; i + 2 < jpeg.size(); ++i)
    plain[at + i] = static_cast<char>(0xFF);  // markers only: no picture data at all
  const Bytes damaged = plain.substr(at, jpeg.size());
  ScrambleStream(FileKey, plain);

  Docs read;
  ASSERT_TRUE(ParseFile(read.doc, plain));
  ASSERT_EQ(read.doc.ArticleCount(), 2);  // the article after it is read too
  const NewsArticle& b = read.doc.Article(0);
  ASSERT_TRUE(b.Picture());
  EXPECT_EQ(b.Picture()->Width(), 64);
  EXPECT_EQ(b.Picture()->Height(), 48);
  EXPECT_THROW(b.UploadPicture(), PictureError);
  Bytes stream;
  EXPECT_THROW(b.WriteUploadPicture(stream), PictureError);
  EXPECT_TRUE(stream.empty());

  // Saving loses nothing: the bytes that do not decode are stored as they came.
  Bytes saved = MakeFile(read.doc);
  ScrambleStream(FileKey, saved);
  EXPECT_NE(saved.find(damaged), Bytes::npos);
}

TEST(LazyPictures, TheDemoDocumentsWebCopiesAreByteForByteAsBefore) {
  Docs read;
  ASSERT_TRUE(ParseFile(
      read.doc, test::ReadFileBytes(std::string(CORVANE_SOURCE_DIR) + "/examples/demo/news.wsu")));
  // The copies are made at the document's own quality, which the file holds after its articles.
  EXPECT_EQ(read.doc.Int(Field::JpegCompression), 85);
  int compared = 0;
  for (const auto& a : read.doc.Articles()) {
    if (!a->HasBitmap()) continue;
    const std::string golden = test::DataDir("wsu") + "/demo-web-copy-" + a->ImageFilename();
    EXPECT_EQ(a->UploadPicture(), test::ReadFileBytes(golden)) << a->ImageFilename();
    ++compared;
  }
  EXPECT_EQ(compared, 2);
}

TEST(LazyPictures, LeavingJpegCompressionDropsTheWebCopiesAndTheNextUseMakesThemAnew) {
  Docs read;
  ASSERT_TRUE(ParseFile(read.doc, SavedDocument(2)));
  NewsArticle& a = read.doc.Article(0);
  const Bytes first = a.UploadPicture();
  read.doc.SetInt(Field::JpegCompression, 20);
  const std::uint64_t before = JpegDecodeCount();
  read.doc.JpegCompressionExit();
  EXPECT_EQ(JpegDecodeCount(), before);  // nothing is encoded until a copy is asked for
  const Bytes second = a.UploadPicture();
  EXPECT_EQ(JpegDecodeCount(), before + 1);
  EXPECT_NE(second, first);
  EXPECT_EQ(second, EncodeJpeg(DecodeJpeg(a.Picture()->jpeg), 20));
  EXPECT_EQ(read.doc.Article(1).UploadPicture(),
            EncodeJpeg(DecodeJpeg(read.doc.Article(1).Picture()->jpeg), 20));
}

TEST(LazyPictures, ConcurrentRequestsForWebCopiesGetTheSameBytes) {
  Docs read;
  ASSERT_TRUE(ParseFile(read.doc, SavedDocument(4)));
  std::vector<Bytes> expected;
  for (const auto& a : read.doc.Articles())
    expected.push_back(
        EncodeJpeg(DecodeJpeg(a->Picture()->jpeg), read.doc.Int(Field::JpegCompression)));

  std::atomic<int> wrong{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> askers;
  for (int t = 0; t < 6; ++t)
    askers.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round)
        for (int i = 0; i < 4; ++i) {
          const int k = (i + t) % 4;
          Bytes stream;
          read.doc.Article(k).WriteUploadPicture(stream);
          if (stream != expected[static_cast<std::size_t>(k)]) ++wrong;
        }
    });
  // Meanwhile the copies are dropped again and again, as leaving the quality field does.
  std::thread dropper([&] {
    while (!stop)
      for (const auto& a : read.doc.Articles()) a->RebuildUploadPicture();
  });
  for (auto& t : askers) t.join();
  stop = true;
  dropper.join();
  EXPECT_EQ(wrong, 0);
}

// A site update's sender asks for the copies in queue order while the maker encodes ahead:
// every picture is decoded exactly once, whoever gets to it first, and the bytes are those
// made on demand.
TEST(LazyPictures, CopiesMadeAheadAreMadeOnceAndEqualThoseMadeOnDemand) {
  Docs read;
  ASSERT_TRUE(ParseFile(read.doc, SavedDocument(12)));
  std::vector<Bytes> expected;
  std::vector<const NewsArticle*> queue;
  for (const auto& a : read.doc.Articles()) {
    expected.push_back(
        EncodeJpeg(DecodeJpeg(a->Picture()->jpeg), read.doc.Int(Field::JpegCompression)));
    queue.push_back(a.get());
  }
  const std::uint64_t before = JpegDecodeCount();
  {
    WebCopyMaker maker(queue);
    for (std::size_t i = 0; i < queue.size(); ++i) {
      Bytes stream;
      queue[i]->WriteUploadPicture(stream);
      EXPECT_EQ(stream, expected[i]) << "picture " << i;
    }
  }
  EXPECT_EQ(JpegDecodeCount(), before + queue.size());
}

// A run that ends early (cancelled, refused) stops the maker at once: only the pictures its
// threads already hold are finished. What it did not make is made on demand later, the same.
// (How far the threads got before the stop depends on the machine; the bound does not.)
TEST(LazyPictures, AStoppedMakerLeavesTheRestToBeMadeOnDemand) {
  Docs read;
  ASSERT_TRUE(ParseFile(read.doc, SavedDocument(30)));
  std::vector<const NewsArticle*> queue;
  for (const auto& a : read.doc.Articles()) queue.push_back(a.get());
  const std::uint64_t before = JpegDecodeCount();
  std::size_t atStop = 0;
  std::size_t threads = 0;
  {
    WebCopyMaker maker(queue);
    maker.Stop();
    atStop = maker.Prepared();
    threads = maker.Threads();
  }  // its threads are done here
  EXPECT_LE(JpegDecodeCount() - before, atStop + threads);
  for (const NewsArticle* a : queue)
    EXPECT_EQ(a->UploadPicture(),
              EncodeJpeg(DecodeJpeg(a->Picture()->jpeg), read.doc.Int(Field::JpegCompression)));
}

}  // namespace
}  // namespace corvane
