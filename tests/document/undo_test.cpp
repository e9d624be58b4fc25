// The document's Undo and Redo: each step taken back and done again, the pictures queued for
// deletion on the server, the modified flag, and the steps other parts of the program push.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "articles/jpeg_test_util.h"
#include "core/messages.h"
#include "document/site_document.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

using test::ScriptedUi;

// What a person sees of the document: the articles in order with their headings, dates and
// pictures, and the pictures to delete on the server.
struct Look {
  struct Article {
    const NewsArticle* pointer;
    Bytes heading;
    double date;
    bool attached;
    Bytes picture;  // the stored JPEG bytes
    Bytes filename;
    bool uploaded;
    bool operator==(const Article&) const = default;
  };
  std::vector<Article> articles;
  std::vector<Bytes> queued;
  bool operator==(const Look&) const = default;
};

Look LookAt(const SiteDocument& doc) {
  Look look;
  for (const auto& a : doc.Articles())
    look.articles.push_back({a.get(), a->Heading(), a->NewsDate(), a->PictureAttached(),
                             a->Picture() ? Bytes(BytesView(a->Picture()->jpeg)) : Bytes(),
                             a->ImageFilename(), a->ImageUploaded()});
  look.queued = doc.ImagesToDelete;
  return look;
}

struct DocumentUndo : testing::Test {
  DocumentUndo() {
    SetDefaultTexts();
    doc.SetFlag(Field::BitCheckBox, true);
    doc.SetText(Field::ImageDir, "images");
    for (const char* heading : {"oldest", "middle", "newest"}) doc.AddArticle().SetHeading(heading);
    // The first picture is on the server already.
    EXPECT_TRUE(doc.AttachPicture(doc.Article(0), WriteJpeg("a.jpg", 30, 20)));
    doc.Article(0).SetImageUploaded(true);
    doc.Article(1).SetImageFilename("Corv7.jpg");
  }
  std::string WriteJpeg(const std::string& name, int w, int h) {
    const std::string path = dir / name;
    test::WriteFileBytes(path, EncodeJpeg(test::Gradient(w, h), 90));
    return path;
  }

  ScriptedUi ui;
  test::TempDir dir;
  SiteDocument doc{ui};
};

// Each step: done, taken back to exactly the state before, done again to exactly the state
// after, with its name in the Edit menu.
TEST_F(DocumentUndo, EachStepIsUndoneAndRedone) {
  const struct {
    const char* what;
    MsgId name;
    std::function<void(DocumentUndo&)> step;
  } cases[] = {
      {"add", MsgStepAddArticle, [](DocumentUndo& t) { t.doc.AddArticle(); }},
      {"delete after the question", MsgStepDeleteArticle,
       [](DocumentUndo& t) {
         t.ui.answers = {Answer::Yes};
         t.doc.Article(1).RequestDelete(KeyState{false, false});
         EXPECT_EQ(t.ui.asked.size(), 1u);
       }},
      {"delete with Shift", MsgStepDeleteArticle,
       [](DocumentUndo& t) {
         t.doc.Article(2).RequestDelete(KeyState{true, false});
       }},
      {"delete the uploaded picture's article", MsgStepDeleteArticle,
       [](DocumentUndo& t) { t.doc.DeleteArticle(t.doc.Article(0)); }},
      {"move up", MsgStepMoveUp, [](DocumentUndo& t) { EXPECT_TRUE(t.doc.MoveUp(0)); }},
      {"move down", MsgStepMoveDown, [](DocumentUndo& t) { EXPECT_TRUE(t.doc.MoveDown(2)); }},
      {"add a picture", MsgStepAddPicture,
       [](DocumentUndo& t) {
         EXPECT_TRUE(t.doc.AttachPicture(t.doc.Article(2), t.WriteJpeg("b.jpg", 40, 30)));
       }},
      {"replace a picture", MsgStepAddPicture,
       [](DocumentUndo& t) {
         t.ui.answers = {Answer::Yes};  // it was uploaded: asked first
         EXPECT_TRUE(
             t.doc.ReplacePicture(t.doc.Article(0), LoadPictureFile(t.WriteJpeg("c.jpg", 50, 40))));
       }},
      {"remove a picture", MsgStepRemovePicture,
       [](DocumentUndo& t) {
         t.ui.answers = {Answer::Yes};
         EXPECT_TRUE(t.doc.DetachPicture(t.doc.Article(0)));
       }},
      {"change a date", MsgStepChangeDate,
       [](DocumentUndo& t) { t.doc.ChangeDate(t.doc.Article(1), 46000.5); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Look before = LookAt(doc);
    ui.asked.clear();
    c.step(*this);
    const Look after = LookAt(doc);
    ASSERT_NE(after, before);
    ASSERT_TRUE(doc.UndoSteps().CanUndo());
    EXPECT_EQ(doc.UndoSteps().UndoName(), Msg(c.name));
    EXPECT_FALSE(doc.UndoSteps().CanRedo());

    ASSERT_TRUE(doc.Undo());
    EXPECT_EQ(LookAt(doc), before);
    EXPECT_EQ(doc.UndoSteps().RedoName(), Msg(c.name));
    ASSERT_TRUE(doc.Redo());
    EXPECT_EQ(LookAt(doc), after);
    ASSERT_TRUE(doc.Undo());  // back for the next case
    EXPECT_EQ(LookAt(doc), before);
    EXPECT_TRUE(ui.errors.empty());
  }
}

// Undoing a delete cancels the deletion of its picture on the server; redoing queues it
// again. When a site update carried the deletion out meanwhile, the article comes back with
// its picture marked as not uploaded, so the next update sends it again.
TEST_F(DocumentUndo, UndoingADeleteCancelsThePicturesDeletionOnTheServer) {
  doc.ImagesToDelete = {"images/Corv0.jpg"};
  NewsArticle* article = &doc.Article(0);
  const Bytes name = "images/" + article->ImageFilename();
  article->RequestDelete(KeyState{false, true});
  EXPECT_EQ(doc.ImagesToDelete, (std::vector<Bytes>{"images/Corv0.jpg", name}));

  ASSERT_TRUE(doc.Undo());
  EXPECT_EQ(doc.ImagesToDelete, std::vector<Bytes>{"images/Corv0.jpg"});
  ASSERT_EQ(doc.IndexOf(article), 0);
  EXPECT_TRUE(article->HasBitmap());
  EXPECT_TRUE(article->ImageUploaded());

  ASSERT_TRUE(doc.Redo());
  EXPECT_EQ(doc.ImagesToDelete, (std::vector<Bytes>{"images/Corv0.jpg", name}));
  EXPECT_EQ(doc.IndexOf(article), -1);

  doc.ImagesToDelete.clear();  // a site update deleted the pictures
  ASSERT_TRUE(doc.Undo());
  EXPECT_TRUE(doc.ImagesToDelete.empty());
  EXPECT_EQ(doc.IndexOf(article), 0);
  EXPECT_TRUE(article->HasBitmap());
  EXPECT_FALSE(article->ImageUploaded());
  // Deleted again, the picture is no longer on the server and nothing is queued.
  ASSERT_TRUE(doc.Redo());
  EXPECT_TRUE(doc.ImagesToDelete.empty());
}

TEST_F(DocumentUndo, ANewStepDropsTheStepsThatCouldBeRedone) {
  ASSERT_TRUE(doc.MoveUp(0));
  ASSERT_TRUE(doc.Undo());
  ASSERT_TRUE(doc.Undo());  // the picture of the first article
  EXPECT_FALSE(doc.Article(0).PictureAttached());
  doc.ChangeDate(doc.Article(2), 45000);
  EXPECT_FALSE(doc.UndoSteps().CanRedo());
  EXPECT_FALSE(doc.Redo());
  EXPECT_EQ(doc.UndoSteps().UndoName(), Msg(MsgStepChangeDate));
}

// The date picker changes a date a day at a time: one article's changes that follow each
// other are one step, another article's date is another.
TEST_F(DocumentUndo, ChangesOfOneDateInARowAreOneStep) {
  const double first = doc.Article(1).NewsDate();
  const std::size_t steps = doc.UndoSteps().Count();
  for (double d : {45001.0, 45002.0, 45003.0}) doc.ChangeDate(doc.Article(1), d);
  doc.ChangeDate(doc.Article(2), 45010.0);
  EXPECT_EQ(doc.UndoSteps().Count(), steps + 2);
  ASSERT_TRUE(doc.Undo());
  ASSERT_TRUE(doc.Undo());
  EXPECT_EQ(doc.Article(1).NewsDate(), first);
  ASSERT_TRUE(doc.Redo());
  EXPECT_EQ(doc.Article(1).NewsDate(), 45003.0);
}

// Undo back to the state that was saved leaves the document unmodified; a change that is not
// a step (typing) in between keeps it modified.
TEST_F(DocumentUndo, UndoToTheSavedStateLeavesTheDocumentUnmodified) {
  doc.DocumentModified = false;  // as a save leaves it
  doc.Article(2).RequestDelete(KeyState{true, false});
  EXPECT_TRUE(doc.DocumentModified);
  ASSERT_TRUE(doc.Undo());
  EXPECT_FALSE(doc.DocumentModified);
  ASSERT_TRUE(doc.Redo());
  EXPECT_TRUE(doc.DocumentModified);
  ASSERT_TRUE(doc.Undo());
  EXPECT_FALSE(doc.DocumentModified);
  // Further back than the saved state is a change again.
  ASSERT_TRUE(doc.Undo());
  EXPECT_TRUE(doc.DocumentModified);
  ASSERT_TRUE(doc.Redo());
  EXPECT_FALSE(doc.DocumentModified);

  ASSERT_TRUE(doc.MoveUp(0));
  doc.Article(0).SetHeading("typed");
  ASSERT_TRUE(doc.Undo());
  EXPECT_TRUE(doc.DocumentModified);
}

TEST_F(DocumentUndo, ClearingTheDocumentEmptiesTheList) {
  ASSERT_TRUE(doc.UndoSteps().CanUndo());
  ASSERT_TRUE(doc.Undo());
  ASSERT_TRUE(doc.UndoSteps().CanRedo());
  ASSERT_TRUE(doc.ClearAll(Sender::NewCommand));
  EXPECT_FALSE(doc.UndoSteps().CanUndo());
  EXPECT_FALSE(doc.UndoSteps().CanRedo());
  EXPECT_FALSE(doc.Undo());
}

// A deleted article comes back under the document's picture settings of now.
TEST_F(DocumentUndo, ADeletedArticleComesBackUnderTheSettingsOfNow) {
  doc.DeleteArticle(doc.Article(0));
  ui.answers = {Answer::Yes};
  doc.SetFlag(Field::BitCheckBox, false);  // every picture goes
  ASSERT_TRUE(doc.Undo());
  EXPECT_FALSE(doc.Article(0).CanHaveBitmap());
  EXPECT_FALSE(doc.Article(0).HasBitmap());
}

// A step of another part of the program (Replace All): kept as it is given.
TEST_F(DocumentUndo, APushedStepIsOneStepWithItsName) {
  NewsArticle* a = &doc.Article(0);
  NewsArticle* b = &doc.Article(1);
  const std::vector<Bytes> before{a->Heading(), b->Heading()};
  a->SetHeading("X");
  b->SetHeading("X");
  doc.PushCommand(
      "Replace All",
      [a, b, before] {
        a->SetHeading(before[0]);
        b->SetHeading(before[1]);
      },
      [a, b] {
        a->SetHeading("X");
        b->SetHeading("X");
      });
  EXPECT_EQ(doc.UndoSteps().UndoName(), "Replace All");
  ASSERT_TRUE(doc.Undo());
  EXPECT_EQ(a->Heading(), "oldest");
  EXPECT_EQ(b->Heading(), "middle");
  EXPECT_EQ(doc.UndoSteps().RedoName(), "Replace All");
  ASSERT_TRUE(doc.Redo());
  EXPECT_EQ(a->Heading(), "X");
  EXPECT_EQ(b->Heading(), "X");
}

}  // namespace
}  // namespace corvane
