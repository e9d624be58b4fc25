// The picture rules of a news article and the picture handling of the document:
// fitting into the limits, attaching and detaching, naming, deleting, the JPEG
// quality of the published copy and the document-wide picture switch.
#include "articles/news_article.h"

#include <gtest/gtest.h>

#include <string>

#include "core/messages.h"
#include "document/site_document.h"
#include "jpeg_test_util.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

using test::ScriptedUi;

// ---- FitWithin --------------------------------------------------------------------------------

struct FitCase {
  // FitWithin takes the box first and the picture second, and the cases list their numbers in that
  // order: {300, 300, 800, 600} is an 800x600 picture put into a 300x300 box.
  int bw, bh, w, h;
  PictureSize expected;
};

// GoogleTest prints a failing parameter through this operator. The picture comes first here, the
// reverse of the field order, so the message reads "800x600 into 300x300".
std::ostream& operator<<(std::ostream& os, const FitCase& c) {
  return os << c.w << "x" << c.h << " into " << c.bw << "x" << c.bh;
}

class FitWithinTable : public testing::TestWithParam<FitCase> {};

TEST_P(FitWithinTable, GivesTheSpecifiedSize) {
  const FitCase& c = GetParam();
  EXPECT_EQ(FitWithin(c.bw, c.bh, c.w, c.h), c.expected);
}

// Sides are cut down to whole pixels, not rounded: 10 * 300 / 301 is 9.97 and gives 9, and 100 *
// 130 / 400 is 32.5 and gives 32. For 380x323 the height is exactly 255 on paper, yet 254 is
// expected, so a version that multiplies and then divides in integers would fail that row. 372x155
// also comes out whole on paper, at 125, and there 125 is expected.
INSTANTIATE_TEST_SUITE_P(
    Table, FitWithinTable,
    testing::Values(
        // the product falls just below 255 in extended precision
        FitCase{300, 300, 380, 323, {300, 254}}, FitCase{300, 300, 372, 155, {300, 125}},
        FitCase{300, 300, 800, 600, {300, 225}},
        // taller than wide: the height branch
        FitCase{300, 300, 600, 800, {225, 300}}, FitCase{300, 300, 310, 1000, {93, 300}},
        // equal quotients take the width branch
        FitCase{300, 300, 600, 600, {300, 300}}, FitCase{300, 150, 600, 300, {300, 150}},
        FitCase{200, 100, 400, 200, {200, 100}},
        // only one side over the box
        FitCase{300, 300, 301, 10, {300, 9}}, FitCase{300, 300, 10, 301, {9, 300}},
        // the box an editor panel shows a thumbnail in
        FitCase{130, 110, 400, 100, {130, 32}}));

// ---- Attaching pictures -----------------------------------------------------------------------

class ArticlePictures : public testing::Test {
 protected:
  // The handlers capture the fixture, so a test steers the article through plain fields: assigning
  // quality changes what the next encoding uses, and names and changes record what the article
  // asked for and reported.
  ArticlePictures() {
    SetDefaultTexts();
    article.ui = &ui;
    article.uploadQuality = [this] { return quality; };
    // The name arrives by reference holding the current filename, which is recorded before it is
    // overwritten. The number is the list's size after the push, so the first attachment gets
    // Pic1.jpg and the second Pic2.jpg.
    article.onNeedImageFilename = [this](Bytes& name) {
      names.push_back(name);
      name = "Pic" + std::to_string(names.size()) + ".jpg";
    };
    article.onChange = [this](NewsArticle&) { ++changes; };
  }

  // Writes a gradient of the given size into the temporary directory and returns its path. The
  // default for q equals the fixture's upload quality; a test that must tell the source bytes from
  // a re-encoded copy passes another value.
  std::string WriteJpeg(const std::string& name, int w, int h, int q = 90) {
    const std::string path = dir / name;
    test::WriteFileBytes(path, EncodeJpeg(test::Gradient(w, h), q));
    return path;
  }

  // The article keeps a pointer to ui, so ui is declared before it and is destroyed after it.
  ScriptedUi ui;
  test::TempDir dir;
  NewsArticle article{45000.0, true};
  int quality = 90;
  std::vector<Bytes> names;
  int changes = 0;
};

// 2147483647 is the largest 32-bit int and stands for "no limit", so the size comparison needs no
// special case for an unlimited side.
TEST_F(ArticlePictures, StartsWithoutPictureAndNoLimits) {
  EXPECT_FALSE(article.PictureAttached());
  EXPECT_FALSE(article.HasBitmap());
  EXPECT_FALSE(article.Picture().has_value());
  EXPECT_EQ(article.MaxBitmapWidth(), 2147483647);
  EXPECT_EQ(article.MaxBitmapHeight(), 2147483647);
}

// The file is written at quality 37 while the fixture encodes at 90, so a needless re-encoding
// would show up as different bytes.
TEST_F(ArticlePictures, JpegWithinLimitsKeepsItsOwnBytes) {
  article.SetMaxBitmapWidth(300);
  article.SetMaxBitmapHeight(300);
  const std::string path = WriteJpeg("small.jpg", 200, 100, 37);
  ASSERT_TRUE(article.AttachPicture(path));
  ASSERT_TRUE(article.Picture().has_value());
  EXPECT_EQ(article.Picture()->jpeg, test::ReadFileBytes(path));
  EXPECT_EQ(article.Picture()->Width(), 200);
  EXPECT_EQ(article.Picture()->Height(), 100);
  EXPECT_TRUE(article.PictureAttached());
  EXPECT_TRUE(article.HasBitmap());
  EXPECT_FALSE(article.ImageUploaded());
  EXPECT_EQ(article.ImageFilename(), "Pic1.jpg");
  // The count covers the whole test, setting both limits included, so a second notification from
  // any of these calls would fail here.
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(ui.asked.empty());
  EXPECT_TRUE(ui.errors.empty());
}

// 800x600 in a 300x300 box is bound by its width: 600 * 300 / 800 gives a height of 225.
TEST_F(ArticlePictures, LargerPictureIsScaledIntoTheLimits) {
  article.SetMaxBitmapWidth(300);
  article.SetMaxBitmapHeight(300);
  ASSERT_TRUE(article.AttachPicture(WriteJpeg("big.jpg", 800, 600)));
  EXPECT_EQ(article.Picture()->Width(), 300);
  EXPECT_EQ(article.Picture()->Height(), 225);
  // The picture is held as a JPEG of that size, and its colours survived the smoothing.
  const Image decoded = DecodeJpeg(article.Picture()->jpeg);
  EXPECT_EQ(decoded.width, 300);
  EXPECT_EQ(decoded.height, 225);
  // The reference is a gradient drawn directly at 300x225, not a scaled one, so the tolerance has
  // to cover both the smoothing and the JPEG loss.
  EXPECT_LT(test::MeanDifference(decoded, test::Gradient(300, 225)), 3.0);
  const Image upload = DecodeJpeg(article.UploadPicture());
  EXPECT_EQ(upload.width, 300);
  EXPECT_EQ(upload.height, 225);
}

// Zero and negative limits are both turned into the "no limit" value when they are set, so the
// getters never give them back. A 5000x4000 file then keeps its size and its very bytes.
TEST_F(ArticlePictures, LimitsOfZeroMeanNoLimit) {
  article.SetMaxBitmapWidth(0);
  article.SetMaxBitmapHeight(0);
  EXPECT_EQ(article.MaxBitmapWidth(), 2147483647);
  EXPECT_EQ(article.MaxBitmapHeight(), 2147483647);
  article.SetMaxBitmapWidth(-5);
  EXPECT_EQ(article.MaxBitmapWidth(), 2147483647);
  const std::string path = WriteJpeg("huge.jpg", 5000, 4000, 50);
  ASSERT_TRUE(article.AttachPicture(path));
  EXPECT_EQ(article.Picture()->Width(), 5000);
  EXPECT_EQ(article.Picture()->Height(), 4000);
  EXPECT_EQ(article.Picture()->jpeg, test::ReadFileBytes(path));
}

// The limits are applied at the moment of attaching and not to a picture already held. Under the
// new 100x100 box a 400x300 file becomes 100x75.
TEST_F(ArticlePictures, ChangingTheLimitsDoesNotRescaleAnAttachedPicture) {
  ASSERT_TRUE(article.AttachPicture(WriteJpeg("p.jpg", 400, 300)));
  article.SetMaxBitmapWidth(100);
  article.SetMaxBitmapHeight(100);
  EXPECT_EQ(article.Picture()->Width(), 400);
  EXPECT_EQ(article.Picture()->Height(), 300);
  // The next picture follows the new limits.
  ASSERT_TRUE(article.AttachPicture(WriteJpeg("q.jpg", 400, 300)));
  EXPECT_EQ(article.Picture()->Width(), 100);
  EXPECT_EQ(article.Picture()->Height(), 75);
}

// The size is the one the decoded JPEG must have; no limits are set in these cases, so nothing is
// scaled.
struct KindCase {
  const char* file;
  int width, height;
};

// ArticlePictures already derives from testing::Test, so the parameter comes in through
// WithParamInterface. TestWithParam would bring in a second testing::Test base and make the
// fixture ambiguous.
class ArticlePictureKinds : public ArticlePictures, public testing::WithParamInterface<KindCase> {};

TEST_P(ArticlePictureKinds, OtherKindsBecomeJpeg) {
  const KindCase& c = GetParam();
  ASSERT_TRUE(article.AttachPicture(test::DataDir("articles") + "/" + c.file));
  ASSERT_TRUE(article.Picture().has_value());
  const BytesView jpeg = article.Picture()->jpeg;
  ASSERT_GE(jpeg.size(), 3u);
  // FF D8 is the JPEG start marker and the next FF opens the following marker, which shows that
  // the source format's own bytes are not what the article holds.
  EXPECT_EQ(jpeg.substr(0, 3), Bytes("\xFF\xD8\xFF", 3));
  const Image decoded = DecodeJpeg(jpeg);
  EXPECT_EQ(decoded.width, c.width);
  EXPECT_EQ(decoded.height, c.height);
  EXPECT_EQ(article.Picture()->Width(), c.width);
  EXPECT_FALSE(article.UploadPicture().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, ArticlePictureKinds,
    testing::Values(KindCase{"bmp_24bit.bmp", 5, 3}, KindCase{"ico_bmp.ico", 4, 4},
                    KindCase{"png_rgba.png", 3, 2}, KindCase{"gif_two_frames.gif", 3, 2},
                    KindCase{"emf_rects.emf", 200, 100}, KindCase{"wmf_placeable.wmf", 200, 100}),
    [](const testing::TestParamInfo<KindCase>& info) {
      // GoogleTest allows only letters, digits and underscores in a parameter name, so the
      // extension is cut off at the dot.
      std::string n = info.param.file;
      return n.substr(0, n.find('.'));
    });

// The 200x100 metafile goes through the same fitting as a raster picture: a width of 50 leaves a
// height of 25.
TEST_F(ArticlePictures, MetafileLargerThanTheLimitsIsScaled) {
  article.SetMaxBitmapWidth(50);
  article.SetMaxBitmapHeight(50);
  ASSERT_TRUE(article.AttachPicture(test::DataDir("articles") + "/emf_rects.emf"));
  EXPECT_EQ(article.Picture()->Width(), 50);
  EXPECT_EQ(article.Picture()->Height(), 25);
}

// Empty content is the signal for a missing file: nothing is written and the path stays at
// missing.jpg, so name then serves just to label the test.
struct UndecodableCase {
  const char* name;
  Bytes content;  // empty name of file: the file does not exist
};

class ArticleUndecodable : public ArticlePictures,
                           public testing::WithParamInterface<UndecodableCase> {};

// A failed attachment must change nothing. The test first builds a full state with a picture, a
// name and the uploaded flag, takes copies of it, and compares every part after the refusal.
TEST_P(ArticleUndecodable, LeavesThePictureAndReportsTheDecodersError) {
  ASSERT_TRUE(article.AttachPicture(WriteJpeg("good.jpg", 40, 30)));
  // Attaching clears this flag, so it is set by hand; otherwise a failed attempt that wrongly
  // cleared it would go unnoticed.
  article.SetImageUploaded(true);
  const Bytes before(article.Picture()->jpeg);
  const Bytes uploadBefore = article.UploadPicture();
  const int changesBefore = changes;

  const UndecodableCase& c = GetParam();
  std::string path = dir / "missing.jpg";
  if (!c.content.empty()) {
    path = dir / c.name;
    test::WriteFileBytes(path, c.content);
  }
  // The expected text is taken from LoadPictureFile on the same path. The test thus checks that
  // AttachPicture hands the decoder's message on unchanged, without fixing its wording here.
  std::string expected;
  try {
    LoadPictureFile(path);
  } catch (const PictureError& e) {
    expected = e.Message();
  }
  // If the loader accepted the file, expected would still be empty; stopping here keeps the case
  // from comparing against nothing.
  ASSERT_FALSE(expected.empty());

  EXPECT_FALSE(article.AttachPicture(path));
  EXPECT_EQ(article.Picture()->jpeg, before);
  EXPECT_EQ(article.UploadPicture(), uploadBefore);
  EXPECT_EQ(article.ImageFilename(), "Pic1.jpg");
  EXPECT_TRUE(article.ImageUploaded());
  EXPECT_TRUE(article.PictureAttached());
  EXPECT_EQ(names.size(), 1u);  // no new name was asked for
  EXPECT_EQ(changes, changesBefore);
  ASSERT_EQ(ui.errors.size(), 1u);
  EXPECT_EQ(ui.errors[0].first, expected);
}

// The two cut files contain zero bytes, so their lengths are given explicitly. Built from a plain
// C string, the JPEG would end after 4 of its 10 bytes and the bitmap after 3 of its 6.
INSTANTIATE_TEST_SUITE_P(
    Table, ArticleUndecodable,
    testing::Values(UndecodableCase{"missing", ""}, UndecodableCase{"text.jpg", "not a picture"},
                    UndecodableCase{"cutjpeg.jpg", Bytes("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10)},
                    UndecodableCase{"cutbmp.bmp", Bytes("BM\x10\x00\x00\x00", 6)}),
    [](const testing::TestParamInfo<UndecodableCase>& info) {
      // "missing" has no dot: find then returns npos and substr gives the whole name.
      std::string n = info.param.name;
      return n.substr(0, n.find('.'));
    });

TEST_F(ArticlePictures, MissingFileErrorNamesThePath) {
  const std::string path = dir / "gone.jpg";
  EXPECT_FALSE(article.AttachPicture(path));
  ASSERT_EQ(ui.errors.size(), 1u);
  EXPECT_EQ(ui.errors[0].first, "Cannot open file " + path);
  EXPECT_FALSE(article.PictureAttached());
  EXPECT_FALSE(article.Picture().has_value());
}

// A missing handler does not stop the attachment: the user sees an error, the old name stays, and
// the picture is held. The uploaded flag is cleared even though the name did not change, because
// the file on the server no longer matches the picture.
TEST_F(ArticlePictures, WithoutNamingHandlerShowsTheMessageAndKeepsTheName) {
  article.onNeedImageFilename = nullptr;
  article.SetImageFilename("Old7.jpg");
  article.SetImageUploaded(true);
  ASSERT_TRUE(article.AttachPicture(WriteJpeg("p.jpg", 20, 20)));
  ASSERT_EQ(ui.asked.size(), 1u);
  EXPECT_EQ(ui.asked[0].text, "No filename was assigned to the image.");
  EXPECT_EQ(ui.asked[0].buttons, Buttons::Ok);
  EXPECT_EQ(ui.asked[0].kind, MessageKind::Error);
  EXPECT_EQ(article.ImageFilename(), "Old7.jpg");
  EXPECT_FALSE(article.ImageUploaded());
  EXPECT_TRUE(article.PictureAttached());
}

// Replacing a picture asks for a fresh name instead of reusing the current one, so the second file
// does not take over Pic1.jpg.
TEST_F(ArticlePictures, NewAttachmentGetsANewNameAndIsNotUploaded) {
  ASSERT_TRUE(article.AttachPicture(WriteJpeg("a.jpg", 20, 20)));
  article.SetImageUploaded(true);
  ASSERT_TRUE(article.AttachPicture(WriteJpeg("b.jpg", 20, 20)));
  EXPECT_EQ(article.ImageFilename(), "Pic2.jpg");
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[1], "Pic1.jpg");  // the handler is called with the current name
  EXPECT_FALSE(article.ImageUploaded());
}

// ---- Detaching ---------------------------------------------------------------------------------

TEST_F(ArticlePictures, DetachNeverUploadedAsksNothing) {
  ASSERT_TRUE(article.AttachPicture(WriteJpeg("a.jpg", 20, 20)));
  article.SetImageAlt("alt text");
  const int before = changes;
  EXPECT_TRUE(article.DetachPicture());
  EXPECT_TRUE(ui.asked.empty());
  EXPECT_FALSE(article.PictureAttached());
  EXPECT_FALSE(article.Picture().has_value());
  EXPECT_TRUE(article.UploadPicture().empty());
  EXPECT_EQ(article.ImageAlt(), "alt text");       // kept, greyed in the panel
  EXPECT_EQ(article.ImageFilename(), "Pic1.jpg");  // kept
  EXPECT_EQ(changes, before + 1);
}

struct DetachCase {
  const char* name;
  Answer answer;
  bool removed;
};

class DetachUploaded : public ArticlePictures, public testing::WithParamInterface<DetachCase> {};

// The answer is queued before the call because DetachPicture asks while it runs. Its return value
// tells whether the picture is gone, and a cancelled request must leave the bytes alone and report
// no change.
TEST_P(DetachUploaded, AsksAndFollowsTheAnswer) {
  ASSERT_TRUE(article.AttachPicture(WriteJpeg("a.jpg", 20, 20)));
  article.SetImageUploaded(true);
  const Bytes jpeg(article.Picture()->jpeg);
  ui.answers.push_back(GetParam().answer);
  const int before = changes;
  EXPECT_EQ(article.DetachPicture(), GetParam().removed);
  ASSERT_EQ(ui.asked.size(), 1u);
  EXPECT_EQ(ui.asked[0].text, Msg(MsgRemoveImage));
  EXPECT_EQ(ui.asked[0].buttons, Buttons::YesCancel);
  EXPECT_EQ(article.PictureAttached(), !GetParam().removed);
  EXPECT_EQ(article.Picture().has_value(), !GetParam().removed);
  // After a removal there is no picture to look into, so the bytes are compared just in the
  // cancelled case.
  if (!GetParam().removed) {
    EXPECT_EQ(article.Picture()->jpeg, jpeg);
  }
  EXPECT_EQ(changes, before + (GetParam().removed ? 1 : 0));
  // Either way the server copy is not forgotten.
  EXPECT_TRUE(article.ImageUploaded());
  EXPECT_EQ(article.ImageFilename(), "Pic1.jpg");
}

INSTANTIATE_TEST_SUITE_P(Table, DetachUploaded,
                         testing::Values(DetachCase{"yes", Answer::Yes, true},
                                         DetachCase{"cancel", Answer::Cancel, false}),
                         [](const testing::TestParamInfo<DetachCase>& info) {
                           return std::string(info.param.name);
                         });

// ---- Names, quality, delete requests
// -------------------------------------------------------------

TEST_F(ArticlePictures, SetImageFilenameEqualKeepsUploadedDifferentClearsIt) {
  article.SetImageFilename("Corv3.jpg");
  article.SetImageUploaded(true);
  article.SetImageFilename("Corv3.jpg");
  EXPECT_TRUE(article.ImageUploaded());
  article.SetImageFilename("Corv4.jpg");
  EXPECT_FALSE(article.ImageUploaded());
  EXPECT_EQ(article.ImageFilename(), "Corv4.jpg");
}

TEST_F(ArticlePictures, UploadPictureUsesTheQualityAndKeepsThePicture) {
  quality = 10;
  const std::string path = WriteJpeg("a.jpg", 64, 64, 95);
  ASSERT_TRUE(article.AttachPicture(path));
  // libjpeg scales its standard luminance table, whose first entry is 16, by 5000 / quality
  // percent below 50. Quality 10 means 500 percent, so 16 becomes 80; at quality 50 the entry
  // stays 16.
  EXPECT_EQ(test::LuminanceQuantTable(article.UploadPicture())[0], 80);  // quality 10
  quality = 50;
  article.RebuildUploadPicture();
  EXPECT_EQ(test::LuminanceQuantTable(article.UploadPicture())[0], 16);  // quality 50
  // Both encodings went into the upload copy; the held picture is still the source file byte for
  // byte, so changing the quality does not add up losses.
  EXPECT_EQ(article.Picture()->jpeg, test::ReadFileBytes(path));
  // The stream starts with a byte of its own to show that WriteUploadPicture appends and does not
  // replace.
  Bytes stream = "x";
  article.WriteUploadPicture(stream);
  EXPECT_EQ(stream, "x" + article.UploadPicture());
}

TEST_F(ArticlePictures, RebuildWithoutPictureDoesNothing) {
  article.RebuildUploadPicture();
  EXPECT_TRUE(article.UploadPicture().empty());
}

// Switching pictures off also empties the alt text, which detaching keeps. The name and the
// uploaded flag survive in both cases, and switching pictures on again does not bring the old one
// back.
TEST_F(ArticlePictures, CanHaveBitmapOffRemovesPictureAndAltKeepsNameAndUploaded) {
  ASSERT_TRUE(article.AttachPicture(WriteJpeg("a.jpg", 20, 20)));
  article.SetImageAlt("alt");
  article.SetImageUploaded(true);
  article.SetCanHaveBitmap(false);
  EXPECT_FALSE(article.HasBitmap());
  EXPECT_FALSE(article.PictureAttached());
  EXPECT_FALSE(article.Picture().has_value());
  EXPECT_TRUE(article.ImageAlt().empty());
  EXPECT_EQ(article.ImageFilename(), "Pic1.jpg");
  EXPECT_TRUE(article.ImageUploaded());
  article.SetCanHaveBitmap(true);
  EXPECT_FALSE(article.PictureAttached());
}

// The keys act as an exclusive or: exactly one of them held skips the question, while both
// together or neither leads to it.
struct DeleteCase {
  const char* name;
  bool shift, ctrl;
  bool asks;
};

class RequestDeleteTable : public testing::TestWithParam<DeleteCase> {};

TEST_P(RequestDeleteTable, ShiftAloneOrCtrlAloneDeletesAtOnce) {
  SetDefaultTexts();
  const DeleteCase& c = GetParam();
  // In the cases that ask nothing the queued answer must have no effect, so running them with
  // Cancel as well shows that the deletion does not depend on it.
  for (Answer answer : {Answer::Yes, Answer::Cancel}) {
    // Each round gets its own ui and article, so questions and events of the first answer do not
    // count in the second.
    ScriptedUi ui;
    NewsArticle article(45000.0, true);
    article.ui = &ui;
    std::vector<std::string> events;
    article.onChange = [&](NewsArticle&) { events.push_back("change"); };
    article.onDelete = [&](NewsArticle&) { events.push_back("delete"); };
    ui.answers.push_back(answer);
    article.RequestDelete(KeyState{c.shift, c.ctrl});
    if (c.asks) {
      ASSERT_EQ(ui.asked.size(), 1u);
      EXPECT_EQ(ui.asked[0].text, Msg(MsgDeleteArticle));
      EXPECT_EQ(ui.asked[0].buttons, Buttons::YesCancel);
    } else {
      EXPECT_TRUE(ui.asked.empty());
    }
    const bool deleted = !c.asks || answer == Answer::Yes;
    // The order is part of the check: the change is reported before the deletion, and a cancelled
    // request reports neither.
    const std::vector<std::string> expected =
        deleted ? std::vector<std::string>{"change", "delete"} : std::vector<std::string>{};
    EXPECT_EQ(events, expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, RequestDeleteTable,
                         testing::Values(DeleteCase{"shift", true, false, false},
                                         DeleteCase{"ctrl", false, true, false},
                                         DeleteCase{"both", true, true, true},
                                         DeleteCase{"neither", false, false, true}),
                         [](const testing::TestParamInfo<DeleteCase>& info) {
                           return std::string(info.param.name);
                         });

// ---- Through the document
// -------------------------------------------------------------------------

class DocumentPictures : public testing::Test {
 protected:
  // The picture switch is ticked before any article exists, so the tests that untick it really
  // change its value.
  DocumentPictures() : doc(ui) {
    SetDefaultTexts();
    doc.SetFlag(Field::BitCheckBox, true);
  }

  std::string WriteJpeg(const std::string& name, int w, int h) {
    const std::string path = dir / name;
    test::WriteFileBytes(path, EncodeJpeg(test::Gradient(w, h), 90));
    return path;
  }

  // Members are built in declaration order and doc is constructed from ui, so ui has to stay above
  // doc.
  ScriptedUi ui;
  test::TempDir dir;
  SiteDocument doc;
};

// The document supplies the naming handler itself, joining its prefix and a running counter. The
// counter holds the last number given out, so it is 2 after Corv1.jpg and Corv2.jpg, and no
// message about a missing name appears.
TEST_F(DocumentPictures, AddedArticlesAreNamedByTheDocument) {
  NewsArticle& a = doc.AddArticle();
  NewsArticle& b = doc.AddArticle();
  ASSERT_TRUE(a.AttachPicture(WriteJpeg("a.jpg", 20, 20)));
  ASSERT_TRUE(b.AttachPicture(WriteJpeg("b.jpg", 20, 20)));
  EXPECT_EQ(a.ImageFilename(), "Corv1.jpg");
  EXPECT_EQ(b.ImageFilename(), "Corv2.jpg");
  EXPECT_EQ(doc.Int(Field::ImageCounter), 2);
  EXPECT_TRUE(ui.asked.empty());
  EXPECT_TRUE(doc.DocumentModified);
}

TEST_F(DocumentPictures, EmptyPrefixGivesBareNumbers) {
  doc.SetText(Field::ImagePrefix, "");
  NewsArticle& a = doc.AddArticle();
  ASSERT_TRUE(a.AttachPicture(WriteJpeg("a.jpg", 20, 20)));
  EXPECT_EQ(a.ImageFilename(), "1.jpg");
}

// An added article starts with the limits the document has at that time, and later changes to the
// two fields are passed on to articles that already exist.
TEST_F(DocumentPictures, AddedArticleTakesTheDocumentsLimits) {
  doc.SetInt(Field::MaxWidth, 300);
  doc.SetInt(Field::MaxHeight, 300);
  NewsArticle& a = doc.AddArticle();
  EXPECT_TRUE(a.CanHaveBitmap());
  ASSERT_TRUE(a.AttachPicture(WriteJpeg("big.jpg", 800, 600)));
  EXPECT_EQ(a.Picture()->Width(), 300);
  EXPECT_EQ(a.Picture()->Height(), 225);
  // MaxWidth 0 means no limit for every article; the attached picture stays as it is.
  doc.SetInt(Field::MaxWidth, 0);
  doc.SetInt(Field::MaxHeight, 0);
  EXPECT_EQ(a.MaxBitmapWidth(), 2147483647);
  EXPECT_EQ(a.Picture()->Width(), 300);
}

// An image is queued for deletion on the server just when its article had been uploaded. The entry
// is the image directory, a slash and the filename, giving images/Corv3.jpg.
TEST_F(DocumentPictures, DeletingAnUploadedPictureQueuesItOnTheServer) {
  doc.SetText(Field::ImageDir, "images");
  // With the counter at 2 the next name is Corv3.jpg, which tells the queued entry apart from a
  // name made with a counter starting at zero.
  doc.SetInt(Field::ImageCounter, 2);
  NewsArticle& uploaded = doc.AddArticle();
  ASSERT_TRUE(uploaded.AttachPicture(WriteJpeg("a.jpg", 20, 20)));
  ASSERT_EQ(uploaded.ImageFilename(), "Corv3.jpg");
  uploaded.SetImageUploaded(true);
  NewsArticle& fresh = doc.AddArticle();
  ASSERT_TRUE(fresh.AttachPicture(WriteJpeg("b.jpg", 20, 20)));
  ASSERT_EQ(doc.ArticleCount(), 2);

  doc.DeleteArticle(fresh);  // never uploaded: nothing queued
  EXPECT_TRUE(doc.ImagesToDelete.empty());
  ASSERT_EQ(doc.ArticleCount(), 1);

  doc.DeleteArticle(uploaded);
  EXPECT_EQ(doc.ImagesToDelete, std::vector<Bytes>{"images/Corv3.jpg"});
  EXPECT_EQ(doc.ArticleCount(), 0);
}

// The first member of KeyState is shift, so this is Shift alone. The reference is not used after
// the request, because the document has dropped the article.
TEST_F(DocumentPictures, DeleteRequestWithShiftRemovesTheArticleAtOnce) {
  NewsArticle& a = doc.AddArticle();
  a.RequestDelete(KeyState{true, false});
  EXPECT_EQ(doc.ArticleCount(), 0);
  EXPECT_TRUE(ui.asked.empty());
}

// Detaching leaves the uploaded flag and the filename set, yet deleting the article afterwards
// queues nothing: the flag alone is not enough, a picture must still be attached.
TEST_F(DocumentPictures, DetachedUploadedPictureIsNotQueued) {
  doc.SetText(Field::ImageDir, "images");
  NewsArticle& a = doc.AddArticle();
  ASSERT_TRUE(a.AttachPicture(WriteJpeg("a.jpg", 20, 20)));
  a.SetImageUploaded(true);
  ui.answers.push_back(Answer::Yes);
  ASSERT_TRUE(a.DetachPicture());
  EXPECT_TRUE(doc.ImagesToDelete.empty());
  doc.DeleteArticle(a);  // HasBitmap is false now
  EXPECT_TRUE(doc.ImagesToDelete.empty());
}

// The document's quality is used both when attaching and when rebuilding, so the first table entry
// is 80 each time.
TEST_F(DocumentPictures, UploadPictureUsesTheDocumentsQuality) {
  doc.SetInt(Field::JpegCompression, 10);
  NewsArticle& a = doc.AddArticle();
  ASSERT_TRUE(a.AttachPicture(WriteJpeg("a.jpg", 64, 64)));
  EXPECT_EQ(test::LuminanceQuantTable(a.UploadPicture())[0], 80);
  a.RebuildUploadPicture();
  EXPECT_EQ(test::LuminanceQuantTable(a.UploadPicture())[0], 80);
}

TEST_F(DocumentPictures, JpegCompressionExitReencodesEveryUploadPicture) {
  NewsArticle& a = doc.AddArticle();
  NewsArticle& b = doc.AddArticle();
  doc.AddArticle();  // without a picture
  ASSERT_TRUE(a.AttachPicture(WriteJpeg("a.jpg", 64, 64)));
  ASSERT_TRUE(b.AttachPicture(WriteJpeg("b.jpg", 64, 48)));
  // From quality 50 upwards the table is scaled by 200 - 2 * quality percent: 20 percent of 16 is
  // 3.2, stored as 3.
  EXPECT_EQ(test::LuminanceQuantTable(a.UploadPicture())[0], 3);  // quality 90, the default
  doc.SetInt(Field::JpegCompression, 50);
  // Nothing happens until the field is left.
  EXPECT_EQ(test::LuminanceQuantTable(a.UploadPicture())[0], 3);
  // Attaching pictures has already marked the document, so the mark is cleared to show that
  // leaving the field sets it again.
  doc.DocumentModified = false;
  doc.JpegCompressionExit();
  EXPECT_EQ(test::LuminanceQuantTable(a.UploadPicture())[0], 16);
  EXPECT_EQ(test::LuminanceQuantTable(b.UploadPicture())[0], 16);
  // Articles are indexed from 0, so this is the third one; having no picture, it is passed over by
  // the re-encoding.
  EXPECT_TRUE(doc.Article(2).UploadPicture().empty());
  EXPECT_TRUE(doc.DocumentModified);
  // Left at 0, the field re-encodes nothing and marks nothing.
  doc.SetInt(Field::JpegCompression, 0);
  // Cleared after SetInt, so that a mark found below could come from JpegCompressionExit alone.
  doc.DocumentModified = false;
  doc.JpegCompressionExit();
  EXPECT_EQ(test::LuminanceQuantTable(a.UploadPicture())[0], 16);
  EXPECT_FALSE(doc.DocumentModified);
}

// SetFlag asks before it takes effect. On No the flag itself still reads true, so the switch and
// the articles stay in agreement.
TEST_F(DocumentPictures, UntickingBitCheckBoxAsksAndNoKeepsEveryPicture) {
  NewsArticle& a = doc.AddArticle();
  NewsArticle& b = doc.AddArticle();
  ASSERT_TRUE(a.AttachPicture(WriteJpeg("a.jpg", 20, 20)));
  ASSERT_TRUE(b.AttachPicture(WriteJpeg("b.jpg", 20, 20)));
  ui.answers.push_back(Answer::No);
  doc.SetFlag(Field::BitCheckBox, false);
  ASSERT_EQ(ui.asked.size(), 1u);
  EXPECT_EQ(ui.asked[0].text, Msg(MsgDisableImages));
  EXPECT_EQ(ui.asked[0].buttons, Buttons::YesNo);
  EXPECT_TRUE(doc.Flag(Field::BitCheckBox));
  for (NewsArticle* x : {&a, &b}) {
    EXPECT_TRUE(x->CanHaveBitmap());
    EXPECT_TRUE(x->HasBitmap());
    EXPECT_TRUE(x->Picture().has_value());
  }
}

// Yes carries the switch through to the articles: they lose their picture and can no longer have
// one, but the filename stays.
TEST_F(DocumentPictures, UntickingBitCheckBoxWithYesRemovesEveryPicture) {
  NewsArticle& a = doc.AddArticle();
  ASSERT_TRUE(a.AttachPicture(WriteJpeg("a.jpg", 20, 20)));
  ui.answers.push_back(Answer::Yes);
  doc.SetFlag(Field::BitCheckBox, false);
  EXPECT_FALSE(doc.Flag(Field::BitCheckBox));
  EXPECT_FALSE(a.CanHaveBitmap());
  EXPECT_FALSE(a.Picture().has_value());
  EXPECT_EQ(a.ImageFilename(), "Corv1.jpg");
}

// With no articles there is nothing to lose, so the flag changes without a question.
TEST_F(DocumentPictures, UntickingBitCheckBoxWithoutArticlesAsksNothing) {
  doc.SetFlag(Field::BitCheckBox, false);
  EXPECT_TRUE(ui.asked.empty());
  EXPECT_FALSE(doc.Flag(Field::BitCheckBox));
}

}  // namespace
}  // namespace corvane
