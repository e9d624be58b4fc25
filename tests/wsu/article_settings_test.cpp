// Drafts and "Hide from date" of single articles: kept in the extension record across saves,
// matched to their articles when a file is read, and the rule that decides which articles
// the site shows at a given moment.
#include "document/article_settings.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/clock.h"
#include "document/extension_record.h"
#include "html/news_feed.h"
#include "html/page_assembly.h"
#include "support/scripted_ui.h"
#include "wsu/wsu_file.h"

namespace corvane {
namespace {

using test::ScriptedUi;

// Exercises per-article draft flags and hide dates from both ends: how they survive in the
// document, and how they decide what the site shows. The storage tests set a flag, let MakeFile
// put it into ReservedStrings[2], then read that record into another document and check which
// article gets it back. The display tests fix the time or pass a moment in, then compare the
// chosen articles, newest first, with the generated page, feed, front snippet and preview. Each
// test builds its own documents, so the clock override is the state that must be undone between
// tests.
struct Docs {
  ScriptedUi ui;
  // Members are built in declaration order, so ui must stay above doc, whose constructor is given
  // it.
  SiteDocument doc{ui};
  Docs() { doc.ClearAll(Sender::OpenCommand); }
};

const double kToday = ToDateTime({2027, 1, 1, 10, 0, 0});

// Adds articles, oldest first, with the given headings, one day apart up to kToday.
void AddArticles(SiteDocument& doc, std::initializer_list<const char*> headings) {
  int k = 0;
  const int n = static_cast<int>(headings.size());
  for (const char* heading : headings) {
    NewsArticle& a = doc.AddArticle();
    a.SetHeading(heading);
    // With three headings the dates are kToday - 2, kToday - 1 and kToday, so index 0 is the
    // oldest article and the last index the newest.
    a.SetNewsDate(kToday - (n - 1 - k));
    ++k;
  }
}

// Keeps the order of the indices it is given, so a comparison checks the order of the selection as
// well as its content.
std::vector<Bytes> Headings(const SiteDocument& doc, const std::vector<int>& which) {
  std::vector<Bytes> out;
  for (int k : which) out.push_back(doc.Article(k).Heading());
  return out;
}

// Puts a fixed time in place of the program's clock for the length of a scope. The destructor
// passes an empty function, so that a later test doesn't inherit the fixed time.
class Clock {
 public:
  explicit Clock(double at) { Set(at); }
  ~Clock() { SetClock({}); }
  void Set(double at) {
    // The time is captured by value because the function outlives this call.
    SetClock([at] { return at; });
  }
};

TEST(ArticleSettings, DraftsAndHideDatesComeBackFromTheFile) {
  Docs written;
  AddArticles(written.doc, {"first", "second", "third"});
  written.doc.ChangeDraft(written.doc.Article(1), true);
  written.doc.ChangeHideFrom(written.doc.Article(2), ToDateTime({2027, 3, 1}));
  Docs read;
  // MakeFile stores the settings in the record as part of writing, so no separate save step is
  // needed before the file is parsed.
  ASSERT_TRUE(ParseFile(read.doc, MakeFile(written.doc)));
  ASSERT_EQ(read.doc.ArticleCount(), 3);
  EXPECT_FALSE(read.doc.Article(0).Draft());
  EXPECT_TRUE(read.doc.Article(1).Draft());
  EXPECT_FALSE(read.doc.Article(2).Draft());
  EXPECT_EQ(read.doc.Article(2).HideFrom(), ToDateTime({2027, 3, 1}));
  // A hide date of 0 stands for none.
  EXPECT_EQ(read.doc.Article(0).HideFrom(), 0);
  // Written again unchanged, the record is the same bytes.
  const Bytes record = read.doc.ReservedStrings[2];
  // MakeFile updates ReservedStrings[2] in the document itself, which is why the record was copied
  // beforehand.
  MakeFile(read.doc);
  EXPECT_EQ(read.doc.ReservedStrings[2], record);
}

TEST(ArticleSettings, ADocumentWithoutThemKeepsItsRecordByteForByte) {
  // A lower-case escape would come out upper-case if the record were composed anew.
  const char* records[] = {"", "corvane-ext:1;feed=1;", "corvane-ext:1;feed.title=a%3b;x.y=1;"};
  for (const char* text : records) {
    SCOPED_TRACE(text);
    Docs d;
    AddArticles(d.doc, {"one", "two"});
    d.doc.ReservedStrings[2] = text;
    MakeFile(d.doc);
    EXPECT_EQ(d.doc.ReservedStrings[2], text);
    // A draft taken back leaves no key behind either.
    d.doc.ChangeDraft(d.doc.Article(0), true);
    MakeFile(d.doc);
    // Shows that the draft really reached the record; without this, the search for leftover keys
    // below could pass with nothing ever written.
    EXPECT_NE(d.doc.ReservedStrings[2], text);
    d.doc.ChangeDraft(d.doc.Article(0), false);
    MakeFile(d.doc);
    // Compares keys and not bytes here: setting and clearing the draft made the record be composed
    // anew, which may change the case of an escape such as %3b.
    const auto pairs = ParseExtensionRecord(d.doc.ReservedStrings[2]);
    ASSERT_TRUE(pairs);
    for (const auto& pair : *pairs) EXPECT_FALSE(IsArticleSettingKey(pair.first)) << pair.first;
  }
}

// A third string that isn't in the extension format stays as it is even when there is a draft to
// store.
TEST(ArticleSettings, AForeignThirdStringIsNeverTouched) {
  Docs d;
  AddArticles(d.doc, {"one"});
  d.doc.ReservedStrings[2] = "other program's text";
  d.doc.Article(0).SetDraft(true);
  MakeFile(d.doc);
  EXPECT_EQ(d.doc.ReservedStrings[2], "other program's text");
}

// The record written for three articles (the middle one a draft), read into articles that
// another program changed.
TEST(ArticleSettings, TheDraftFindsItsArticleAfterAnotherProgramChangedTheList) {
  Docs written;
  AddArticles(written.doc, {"first", "second", "third"});
  written.doc.ChangeDraft(written.doc.Article(1), true);
  MakeFile(written.doc);
  const Bytes record = written.doc.ReservedStrings[2];
  // The dates are kToday - 2, kToday - 1 and kToday; being distinct, they can identify an article
  // whose heading was edited.
  const double d0 = written.doc.Article(0).NewsDate(), d1 = written.doc.Article(1).NewsDate(),
               d2 = written.doc.Article(2).NewsDate();
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, double>> articles;
    int draft;  // -1: none
  };
  // The position alone isn't enough for a match. In the last case an article still stands at index
  // 1, but with heading "other" and a date half a day earlier neither matches, so no article
  // becomes a draft. When the draft itself is deleted, "third" moves to index 1 and must not
  // inherit the flag.
  const Case cases[] = {
      {"unchanged", {{"first", d0}, {"second", d1}, {"third", d2}}, 1},
      {"heading edited", {{"first", d0}, {"second, edited", d1}, {"third", d2}}, 1},
      {"an older article deleted", {{"second", d1}, {"third", d2}}, 0},
      {"an older article deleted and the heading edited", {{"second!", d1}, {"third", d2}}, 0},
      {"a newer article added",
       {{"first", d0}, {"second", d1}, {"third", d2}, {"fourth", kToday + 1}},
       1},
      {"the draft deleted", {{"first", d0}, {"third", d2}}, -1},
      {"the date changed as well as the heading",
       {{"first", d0}, {"other", d1 - 0.5}, {"third", d2}},
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Docs d;
    for (const auto& [heading, date] : c.articles) {
      NewsArticle& a = d.doc.AddArticle();
      a.SetHeading(heading);
      a.SetNewsDate(date);
    }
    d.doc.ReservedStrings[2] = record;
    // The articles are built by hand and not parsed from a file, so the matching step is called
    // directly, after both the articles and the record are in place.
    ReadArticleSettings(d.doc);
    // With draft at -1 the comparison is false for every k, so the loop then demands that no
    // article is a draft.
    for (int k = 0; k < d.doc.ArticleCount(); ++k)
      EXPECT_EQ(d.doc.Article(k).Draft(), k == c.draft) << k;
  }
}

TEST(ArticleSettings, TwinArticlesAreToldApartByTheirPosition) {
  Docs written;
  AddArticles(written.doc, {"same", "same", "same"});
  // AddArticles spaced the dates a day apart; making them equal leaves the position as the only
  // difference.
  for (int k = 0; k < 3; ++k) written.doc.Article(k).SetNewsDate(kToday);
  written.doc.ChangeDraft(written.doc.Article(2), true);
  Docs read;
  ASSERT_TRUE(ParseFile(read.doc, MakeFile(written.doc)));
  EXPECT_FALSE(read.doc.Article(0).Draft());
  EXPECT_FALSE(read.doc.Article(1).Draft());
  EXPECT_TRUE(read.doc.Article(2).Draft());
}

// Makes two round trips with the edit in between, so the flag has to survive both on the article
// in memory and in the record written for the new heading.
TEST(ArticleSettings, EditingTheHeadingKeepsTheDraft) {
  Docs written;
  AddArticles(written.doc, {"first", "second"});
  written.doc.ChangeDraft(written.doc.Article(0), true);
  Docs read;
  ASSERT_TRUE(ParseFile(read.doc, MakeFile(written.doc)));
  read.doc.Article(0).SetHeading("first, edited");
  EXPECT_TRUE(read.doc.Article(0).Draft());
  Docs again;
  ASSERT_TRUE(ParseFile(again.doc, MakeFile(read.doc)));
  EXPECT_EQ(again.doc.Article(0).Heading(), "first, edited");
  EXPECT_TRUE(again.doc.Article(0).Draft());
  EXPECT_FALSE(again.doc.Article(1).Draft());
}

TEST(ArticleSettings, DraftIsAStepOfUndo) {
  Docs d;
  AddArticles(d.doc, {"one"});
  d.doc.ChangeDraft(d.doc.Article(0), true);
  EXPECT_EQ(d.doc.UndoSteps().UndoName(), "Change Draft");
  // Takes back the flag alone: the article added before it is still there to be asked.
  ASSERT_TRUE(d.doc.Undo());
  EXPECT_FALSE(d.doc.Article(0).Draft());
  ASSERT_TRUE(d.doc.Redo());
  EXPECT_TRUE(d.doc.Article(0).Draft());
}

TEST(PublishedArticles, DraftsAreLeftOutAndDoNotCountTowardTheDisplayNumber) {
  Clock clock(kToday);
  Docs d;
  AddArticles(d.doc, {"a", "b", "c", "d", "e"});
  d.doc.SetInt(Field::SpinEdit1, 3);
  d.doc.ChangeDraft(d.doc.Article(4), true);
  d.doc.ChangeDraft(d.doc.Article(2), true);
  EXPECT_EQ(Headings(d.doc, PublishedArticles(d.doc, Now())), (std::vector<Bytes>{"d", "b", "a"}));
  EXPECT_EQ(Headings(d.doc, ShownArticles(d.doc, Now())), (std::vector<Bytes>{"d", "b", "a"}));
  // Counting from the newest: "e" is a draft and skipped, "d" is the first, "c" is skipped, "b" is
  // the second, and "a" falls outside.
  d.doc.SetInt(Field::SpinEdit1, 2);
  EXPECT_EQ(Headings(d.doc, ShownArticles(d.doc, Now())), (std::vector<Bytes>{"d", "b"}));
  // The panels of the drafts stay editable; "a" is past the display number.
  for (int k : {4, 3, 2, 1}) EXPECT_TRUE(d.doc.Article(k).NEnabled()) << k;
  EXPECT_FALSE(d.doc.Article(0).NEnabled());
}

TEST(PublishedArticles, AnArticleDatedTomorrowAppearsTomorrowWhenTheSettingIsOn) {
  Clock clock(kToday);
  Docs d;
  AddArticles(d.doc, {"today"});
  NewsArticle& tomorrow = d.doc.AddArticle();
  tomorrow.SetHeading("tomorrow");
  tomorrow.SetNewsDate(kToday + 1);
  // Off (as by default): every article is on the site at once.
  EXPECT_EQ(Headings(d.doc, PublishedArticles(d.doc, Now())),
            (std::vector<Bytes>{"tomorrow", "today"}));
  d.doc.SetFlag(Field::ShowFromDate, true);
  EXPECT_EQ(Headings(d.doc, PublishedArticles(d.doc, Now())), (std::vector<Bytes>{"today"}));
  // The clock now equals the article's date exactly, so an article counts as due from that very
  // moment.
  clock.Set(kToday + 1);
  EXPECT_EQ(Headings(d.doc, PublishedArticles(d.doc, Now())),
            (std::vector<Bytes>{"tomorrow", "today"}));
}

TEST(PublishedArticles, AnArticleIsHiddenFromItsHideDateOn) {
  Clock clock(kToday);
  Docs d;
  AddArticles(d.doc, {"old", "new"});
  // kToday is 10:00 on 1 January, so rounding down and adding 2 gives midnight at the start of 3
  // January. The first check below is at 22:00 on 2 January.
  d.doc.ChangeHideFrom(d.doc.Article(0), std::floor(kToday) + 2);
  EXPECT_EQ(PublishedArticles(d.doc, kToday + 1.5).size(), 2u);            // the day before, late
  EXPECT_EQ(PublishedArticles(d.doc, std::floor(kToday) + 2).size(), 1u);  // midnight
}

TEST(PublishedArticles, WhatBecameDueOrWasHiddenSinceAMoment) {
  Docs d;
  AddArticles(d.doc, {"a", "b"});
  d.doc.Article(1).SetNewsDate(kToday + 1);
  // "b" is due on 2 January at 10:00 and "a" is hidden from 4 January at 00:00. Both ends of each
  // period are passed in, so no Clock is needed.
  d.doc.ChangeHideFrom(d.doc.Article(0), std::floor(kToday) + 3);
  // The date of "b" counts only while the setting is on.
  EXPECT_FALSE(ArticleBecameDueOrHidden(d.doc, kToday, kToday + 2));
  d.doc.SetFlag(Field::ShowFromDate, true);
  EXPECT_TRUE(ArticleBecameDueOrHidden(d.doc, kToday, kToday + 2));
  // The period starts exactly at the date of "b", which doesn't count: the start is excluded, as
  // that moment belongs to the period before.
  EXPECT_FALSE(ArticleBecameDueOrHidden(d.doc, kToday + 1, kToday + 2));
  // The same start, but the period now runs to 4 January at 10:00 and takes in the hiding of "a".
  EXPECT_TRUE(ArticleBecameDueOrHidden(d.doc, kToday + 1, kToday + 3));
  // A draft becoming due changes nothing on the site.
  d.doc.ChangeDraft(d.doc.Article(1), true);
  EXPECT_FALSE(ArticleBecameDueOrHidden(d.doc, kToday, kToday + 2));
}

TEST(PublishedArticles, TheLastUpdateIsKeptInTheRecord) {
  Docs d;
  EXPECT_FALSE(LastUpdateTime(d.doc));
  ASSERT_TRUE(SetLastUpdateTime(d.doc, kToday));
  Docs read;
  ASSERT_TRUE(ParseFile(read.doc, MakeFile(d.doc)));
  ASSERT_TRUE(LastUpdateTime(read.doc));
  // The tolerance is in days: 1e-5 is a little under a second.
  EXPECT_NEAR(*LastUpdateTime(read.doc), kToday, 1e-5);
  read.doc.SetFlag(Field::FeedCheckBox, true);  // another setting keeps it
  EXPECT_TRUE(LastUpdateTime(read.doc));
  Docs foreign;
  foreign.doc.ReservedStrings[2] = "not ours";
  // Returns false when the string belongs to another program, so a caller can tell that the time
  // was not kept.
  EXPECT_FALSE(SetLastUpdateTime(foreign.doc, kToday));
  EXPECT_EQ(foreign.doc.ReservedStrings[2], "not ours");
}

// The page, the feed and the front snippet follow the clock without any edit in between; the
// preview shows drafts only when asked, greyed and labelled.
TEST(PublishedArticles, ThePagesFollowTheClockAndThePreviewShowsDraftsWhenAsked) {
  Clock clock(kToday);
  Docs d;
  d.doc.SetText(Field::Htm1, "<html><body>");
  d.doc.SetText(Field::Htm2, "<h2>");
  d.doc.SetText(Field::Htm3, "</h2>");
  d.doc.SetText(Field::Htm6, "</body></html>");
  d.doc.SetText(Field::fHtm1, "[");
  d.doc.SetText(Field::fHtm2, "]");
  // Despite its heading, "Today" is dated kToday - 1 and "Secret" kToday, so the draft would come
  // first if it were not left out.
  AddArticles(d.doc, {"Today", "Secret"});
  d.doc.ChangeDraft(d.doc.Article(1), true);
  NewsArticle& tomorrow = d.doc.AddArticle();
  tomorrow.SetHeading("Tomorrow");
  tomorrow.SetNewsDate(kToday + 1);
  d.doc.SetFlag(Field::ShowFromDate, true);
  d.doc.SetFlag(Field::FeedCheckBox, true);
  const Bytes todayPage = GetNewsPage(d.doc);
  EXPECT_NE(todayPage.find("<h2>Today</h2>"), Bytes::npos);
  EXPECT_EQ(todayPage.find("Tomorrow"), Bytes::npos);
  EXPECT_EQ(todayPage.find("Secret"), Bytes::npos);
  EXPECT_EQ(GetFeed(d.doc).find("Tomorrow"), std::string::npos);
  // The front snippet carries the date of the newest published article, passing over both the
  // draft and the one not yet due.
  EXPECT_EQ(GetFrontPage(d.doc), "[" + d.doc.Article(0).DateText() + "]");
  EXPECT_EQ(GetPreviewNewsPage(d.doc), todayPage);  // Preview Drafts is off

  d.doc.PreviewDrafts = true;
  const Bytes preview = GetPreviewNewsPage(d.doc);
  EXPECT_NE(preview.find("<h2>Secret</h2>"), Bytes::npos);
  // The preview includes articles that aren't due yet as well as drafts.
  EXPECT_NE(preview.find("<h2>Tomorrow</h2>"), Bytes::npos);
  EXPECT_NE(preview.find(">Draft</p><h2>Secret"), Bytes::npos) << preview;
  EXPECT_NE(preview.find("opacity:0.5"), Bytes::npos);
  EXPECT_EQ(preview.find(">Draft</p><h2>Today"), Bytes::npos);
  EXPECT_EQ(GetNewsPage(d.doc), todayPage);  // what is published never shows them
  d.doc.PreviewDrafts = false;

  clock.Set(kToday + 1);
  // Only the clock has moved, yet the page built earlier must stop counting as current, or the old
  // one would be published again.
  EXPECT_FALSE(NewsPageCurrent(d.doc));
  const Bytes tomorrowPage = GetNewsPage(d.doc);
  // A missing "Tomorrow" fails here too, because npos is the largest value find can return.
  EXPECT_LT(tomorrowPage.find("<h2>Tomorrow</h2>"), tomorrowPage.find("<h2>Today</h2>"));
  EXPECT_EQ(tomorrowPage.find("Secret"), Bytes::npos);
  EXPECT_NE(GetFeed(d.doc).find("Tomorrow"), std::string::npos);
  EXPECT_EQ(GetFrontPage(d.doc), "[" + tomorrow.DateText() + "]");
}

}  // namespace
}  // namespace corvane
