// Find and replace across the document: the match rules, where the next match is across
// articles in the order shown (wrapping), and replacing in headings, bodies (keeping the
// formats of the rich text) and picture texts.
#include "app/find_text.h"

#include <gtest/gtest.h>

#include "core/codec.h"
#include "document/site_document.h"
#include "support/scripted_ui.h"

namespace corvane {
namespace {

CharFormat Bold() {
  CharFormat f;
  f.bold = true;
  return f;
}
CharFormat Italic() {
  CharFormat f;
  f.italic = true;
  return f;
}
CharFormat Underline() {
  CharFormat f;
  f.underline = true;
  return f;
}
CharFormat Coloured(bool bold) {
  CharFormat f;
  f.bold = bold;
  f.color = 0xFF0000;
  return f;
}
FindOptions MatchCase() {
  FindOptions o;
  o.matchCase = true;
  return o;
}
FindOptions WholeWords() {
  FindOptions o;
  o.wholeWords = true;
  return o;
}

std::u16string U(const char* utf8) {
  return Utf8ToUtf16(utf8);
}

Bytes B(const char* text) {
  return Bytes(text);
}

TEST(FindAll, CaseAndWholeWordRules) {
  struct Case {
    const char* text;
    const char* what;
    bool matchCase;
    bool wholeWords;
    std::vector<TextMatch> expected;
  };
  const Case cases[] = {
      {"Summer fair, summer FAIR", "summer", false, false, {{0, 6}, {13, 6}}},
      {"Summer fair, summer FAIR", "summer", true, false, {{13, 6}}},
      {"Summer fair, summer FAIR", "FAIR", true, false, {{20, 4}}},
      {"cat concat cat_ cats cat.", "cat", false, true, {{0, 3}, {21, 3}}},
      {"cat concat cats", "cat", false, false, {{0, 3}, {7, 3}, {11, 3}}},
      {"Ärger über ÄRGER", "ärger", false, false, {{0, 5}, {11, 5}}},
      {"Ärger über ÄRGER", "ärger", true, false, {}},
      {"МОСКВА москва", "москва", false, true, {{0, 6}, {7, 6}}},
      {"aaaa", "aa", false, false, {{0, 2}, {2, 2}}},
      {"anything", "", false, false, {}},
      {"a-b a-bc", "a-b", false, true, {{0, 3}}},
      {"x (note) y", "(note)", false, true, {{2, 6}}},  // punctuation at the edges
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindAll(U(c.text), U(c.what), {c.matchCase, c.wholeWords}), c.expected)
        << c.text << " / " << c.what;
  }
}

// Three articles (oldest first): "Old", "Middle", "New"; the page shows the newest first.
class FindInDocument : public ::testing::Test {
 protected:
  void SetUp() override {
    doc.SetFlag(Field::BitCheckBox, true);
    for (const char* heading : {"Old fair", "Middle", "New fair"}) {
      NewsArticle& a = doc.AddArticle();
      a.SetHeading(B(heading));
    }
    RichText body;
    body.paragraphs.push_back({{{"The ", {}}, {"fair", Bold()}, {" opens.", {}}}});
    body.paragraphs.push_back({{{"A fair day", Italic()}}});
    doc.Article(1).SetBody(WriteRtf(body));
  }
  std::vector<SearchText> Texts() { return SearchTexts(doc, 0); }
  test::ScriptedUi ui;
  SiteDocument doc{ui};
};

TEST_F(FindInDocument, TextsAreInTheOrderShown) {
  const std::vector<SearchText> texts = Texts();
  ASSERT_GE(texts.size(), 6u);
  EXPECT_EQ(texts[0].article, 2);
  EXPECT_EQ(texts[0].part, TextPart::Heading);
  EXPECT_EQ(texts[1].part, TextPart::Body);
  EXPECT_EQ(texts[2].article, 1);
  EXPECT_EQ(texts[3].text, U("The fair opens.\nA fair day"));
  EXPECT_EQ(texts.back().article, 0);
}

TEST_F(FindInDocument, NextAndPreviousGoAcrossArticlesAndWrap) {
  const auto texts = Texts();
  const FindOptions plain;
  // From the top: the newest article's heading, then the middle one's body twice, then the
  // oldest heading, then around again.
  std::vector<FindPlace> seen;
  std::optional<FindPlace> at;
  std::vector<bool> wraps;
  for (int i = 0; i < 5; ++i) {
    const FindResult r = FindNext(texts, u"fair", plain, at);
    ASSERT_TRUE(r.place);
    seen.push_back(*r.place);
    wraps.push_back(r.wrapped);
    at = r.place;
  }
  const std::vector<FindPlace> expected = {{2, TextPart::Heading, 4, 4},
                                           {1, TextPart::Body, 4, 4},
                                           {1, TextPart::Body, 18, 4},
                                           {0, TextPart::Heading, 4, 4},
                                           {2, TextPart::Heading, 4, 4}};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(wraps, (std::vector<bool>{false, false, false, false, true}));

  // Backward from the middle body's first match: the newest heading; once more: around to
  // the oldest.
  FindResult back = FindNext(texts, u"fair", plain, FindPlace{1, TextPart::Body, 4, 4}, true);
  ASSERT_TRUE(back.place);
  EXPECT_EQ(*back.place, (FindPlace{2, TextPart::Heading, 4, 4}));
  back = FindNext(texts, u"fair", plain, back.place, true);
  EXPECT_EQ(*back.place, (FindPlace{0, TextPart::Heading, 4, 4}));
  EXPECT_TRUE(back.wrapped);

  // A caret (no selection) inside a text finds the match after it in that text.
  const FindResult caret = FindNext(texts, u"fair", plain, FindPlace{1, TextPart::Body, 10, 0});
  EXPECT_EQ(*caret.place, (FindPlace{1, TextPart::Body, 18, 4}));

  // The only match is found again from itself, as a wrap; no match at all says so.
  const FindResult only =
      FindNext(texts, u"Middle", MatchCase(), FindPlace{1, TextPart::Heading, 0, 6});
  EXPECT_EQ(*only.place, (FindPlace{1, TextPart::Heading, 0, 6}));
  EXPECT_TRUE(only.wrapped);
  EXPECT_FALSE(FindNext(texts, u"carnival", plain, std::nullopt).place);
  EXPECT_FALSE(FindNext(texts, u"FAIR", MatchCase(), std::nullopt).place);
}

TEST_F(FindInDocument, ArticlesThePageDoesNotShowAreNotSearched) {
  doc.Article(0).SetNEnabled(false);
  for (const SearchText& t : Texts()) EXPECT_NE(t.article, 0);
}

TEST(ReplaceInRichText, TheReplacementTakesTheFormatOfTheFirstReplacedCharacter) {
  RichText body;
  body.paragraphs.push_back({{{"The ", {}}, {"fair", Bold()}, {" opens.", {}}}});
  body.paragraphs.push_back({{{"A ", {}}, {"fa", Italic()}, {"ir day", Underline()}}});
  const std::u16string text = BodyText(body);
  const auto matches = FindAll(text, u"fair", {});
  ASSERT_EQ(matches.size(), 2u);
  const RichText replaced = ReplaceInRichText(body, matches, u"carnival");
  RichText expected;
  expected.paragraphs.push_back({{{"The ", {}}, {"carnival", Bold()}, {" opens.", {}}}});
  expected.paragraphs.push_back({{{"A ", {}}, {"carnival", Italic()}, {" day", Underline()}}});
  EXPECT_EQ(replaced, expected);

  // Through the stored RTF, colour kept too.
  RichText coloured;
  coloured.paragraphs.push_back({{{"red ", Coloured(false)}, {"fair", Coloured(true)}}});
  const Bytes rtf = ReplaceInBody(WriteRtf(coloured), 0, {{4, 4}}, u"Fête");
  const RichText back = ReadRtf(rtf, 0);
  RichText want;
  want.paragraphs.push_back({{{"red ", Coloured(false)}, {"Fête", Coloured(true)}}});
  EXPECT_EQ(back, want);
  EXPECT_TRUE(IsEditorShape(rtf));

  // Replacing by nothing removes the text; a stretch over a paragraph break joins paragraphs.
  EXPECT_EQ(ToPlainText(ReplaceInRichText(body, matches, u"")), "The  opens.\r\nA  day");
  EXPECT_EQ(ToPlainText(ReplaceInRichText(body, {{11, 6}}, u"-")), "The fair op- fair day");
}

TEST_F(FindInDocument, ReplaceAllCountsAndReplacesInHeadingsBodiesAndPictureTexts) {
  doc.Article(2).SetImageAlt(B("Fair picture"));
  doc.Article(2).SetPictureAttachedDirect(true);
  ASSERT_TRUE(doc.Article(2).HasBitmap());
  const Bytes oldBody = doc.Article(1).Body();

  const ReplaceAllResult plan = PlanReplaceAll(doc, 0, u"fair", u"market", {});
  EXPECT_EQ(plan.replaced, 5);  // two headings, two in a body, one picture text
  EXPECT_EQ(plan.changes.size(), 4u);
  EXPECT_EQ(doc.Article(2).Heading(), B("New fair"));  // planned, not yet done

  ApplyTextChanges(doc, plan.changes);
  EXPECT_EQ(doc.Article(2).Heading(), B("New market"));
  EXPECT_EQ(doc.Article(0).Heading(), B("Old market"));
  EXPECT_EQ(doc.Article(2).ImageAlt(), B("market picture"));
  const RichText body = ReadRtf(doc.Article(1).Body(), 0);
  ASSERT_EQ(body.paragraphs.size(), 2u);
  EXPECT_EQ(body.paragraphs[0].runs[1], (TextRun{"market", Bold()}));
  EXPECT_EQ(body.paragraphs[1].runs[0], (TextRun{"A market day", Italic()}));
  EXPECT_TRUE(doc.DocumentModified);

  // Taken back: every field as it was.
  ApplyTextChanges(doc, plan.changes, true);
  EXPECT_EQ(doc.Article(2).Heading(), B("New fair"));
  EXPECT_EQ(doc.Article(2).ImageAlt(), B("Fair picture"));
  EXPECT_EQ(doc.Article(1).Body(), oldBody);

  // Whole words and match case narrow it.
  EXPECT_EQ(PlanReplaceAll(doc, 0, u"Fair", u"x", MatchCase()).replaced, 1);
  EXPECT_EQ(PlanReplaceAll(doc, 0, u"fai", u"x", WholeWords()).replaced, 0);
}

TEST(ReplaceInLine, CharactersTheCodePageLacksBecomeQuestionMarks) {
  EXPECT_EQ(ReplaceInLine(B("Caf\xE9 open"), 0, {{5, 4}}, u"ouvert"), B("Caf\xE9 ouvert"));
  EXPECT_EQ(ReplaceInLine(B("sale"), 0, {{0, 4}}, U("распродажа")), B("??????????"));
}

}  // namespace
}  // namespace corvane
