// The document's fields, notifications, ClearAll and article list operations.
#include "document/site_document.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/messages.h"
#include "core/text_utils.h"
#include "support/scripted_ui.h"

namespace corvane {
namespace {

using test::ScriptedUi;

// Tests the site document as a state holder: what a field change sets off, how values are kept in
// range, what clearing resets and how articles are added, moved and deleted. A change enters
// through SetText, SetInt or SetFlag, which may correct the value and then raise the modified and
// stale flags, the change count and the view callbacks. The fixture joins one document to a
// scripted user interface that records beeps, questions, clipboard texts and browser stops, so
// side effects can be counted. In the article list index 0 is the oldest and the last index the
// newest.
struct DocumentTest : ::testing::Test {
  ScriptedUi ui;
  // Declared after ui, because members are built in that order and the document is given a
  // reference to it.
  SiteDocument doc{ui};
  void ClearFlags() {
    doc.DocumentModified = doc.NewsPageStale = doc.BrowserNeedsStart = false;
    ui.browserStops = 0;
  }
};

TEST_F(DocumentTest, TableFollowsTheEnumAndNamesFindFields) {
  // The table is indexed by the enum's value, so both must keep the same order; a field inserted
  // in just one of them would shift the entries after it.
  for (int i = 0; i < kFieldCount; ++i) {
    const FieldInfo& info = FieldTable()[static_cast<std::size_t>(i)];
    EXPECT_EQ(static_cast<int>(info.field), i);
    EXPECT_EQ(FieldByName(info.name), info.field) << info.name;
  }
  EXPECT_FALSE(FieldByName("NoSuchField"));
}

TEST_F(DocumentTest, InitialValuesAreTheWindowsDesignValues) {
  EXPECT_EQ(doc.Text(Field::FtpPort), "21");
  EXPECT_EQ(doc.Text(Field::ProxyPort), "1080");
  EXPECT_EQ(doc.Text(Field::ServerPort), "10088");
  EXPECT_EQ(doc.Text(Field::ImagePrefix), "Corv");
  EXPECT_EQ(doc.Text(Field::CssName), "nd.css");
  EXPECT_EQ(doc.Text(Field::ImgElements), "border=\"0\"");
  EXPECT_EQ(doc.Text(Field::HtmUrlAtt), "target=\"_blank\"");
  // Empty in a new document, yet ClearAll fills it with a list of extensions, so a cleared
  // document is not the same as a new one.
  EXPECT_EQ(doc.Text(Field::HtmExtensions), "");
  EXPECT_EQ(doc.Int(Field::MaxWidth), 300);
  EXPECT_EQ(doc.Int(Field::MaxHeight), 300);
  EXPECT_EQ(doc.Int(Field::JpegCompression), 90);
  EXPECT_EQ(doc.Int(Field::SpinEdit1), 7);
  EXPECT_EQ(doc.HTStyleSheetInclude(),
            "<link rel=\"stylesheet\" type=\"text/css\" href=\"nd.css\" />");
  EXPECT_FALSE(doc.DocumentModified || doc.NewsPageStale || doc.BrowserNeedsStart);
}

// Each notification sets its own flags and nothing else.
TEST_F(DocumentTest, EachFieldRaisesItsNotification) {
  struct Case {
    Field field;
    bool modified, stale;
  };
  // Three outcomes are covered: settings mark the document modified, content fields also make the
  // news page stale, and HideStatus and HtmExtensions do neither.
  const Case cases[] = {
      {Field::PassWord, true, false},    {Field::FtpHost, true, false},
      {Field::MaxWidth, true, false},    {Field::HTMFileName, true, true},
      {Field::Htm1, true, true},         {Field::CssName, true, true},
      {Field::SpinEdit1, true, true},    {Field::UseSSL, true, false},
      {Field::HideStatus, false, false}, {Field::HtmExtensions, false, false},
      {Field::SSLVersion, true, false},  {Field::EditorPassword, true, true},
  };
  for (const Case& c : cases) {
    ClearFlags();
    // Taken anew for each case, since the count keeps rising and ClearFlags does not reset it.
    const std::uint64_t changes = doc.Changes().Count();
    const FieldInfo& info = InfoOf(c.field);
    if (info.kind == FieldKind::Bool) {
      doc.SetFlag(c.field, !doc.Flag(c.field));
    } else if (info.kind == FieldKind::Int || info.kind == FieldKind::Index) {
      // Picks a value that surely differs, 2 if the field holds 1 and otherwise 1, because an
      // equal value would raise nothing.
      doc.SetInt(c.field, doc.Int(c.field) == 1 ? 2 : 1);
    } else {
      doc.SetText(c.field, doc.Text(c.field) + "x");
    }
    EXPECT_EQ(doc.DocumentModified, c.modified) << info.name;
    EXPECT_EQ(doc.NewsPageStale, c.stale) << info.name;
    // The preview browser stays open; an open preview hears of the change and reloads.
    EXPECT_FALSE(doc.BrowserNeedsStart) << info.name;
    EXPECT_EQ(ui.browserStops, 0) << info.name;
    EXPECT_EQ(doc.Changes().Count(), changes + (c.stale ? 1 : 0)) << info.name;
  }
}

TEST_F(DocumentTest, AnEqualValueRaisesNothing) {
  // These are the values a new document already holds.
  doc.SetText(Field::FtpHost, "");
  doc.SetText(Field::Htm1, "");
  doc.SetInt(Field::SpinEdit1, 7);
  EXPECT_FALSE(doc.DocumentModified || doc.NewsPageStale || doc.BrowserNeedsStart);
  EXPECT_EQ(ui.browserStops, 0);
}

TEST_F(DocumentTest, EveryContentChangeIsCountedAndLeavesThePreviewBrowserOpen) {
  const std::uint64_t before = doc.Changes().Count();
  doc.SetText(Field::FrontName, "a.htm");
  doc.SetText(Field::FrontName, "b.htm");
  NewsArticle& a = doc.AddArticle();  // adding is a change, and so is typing its heading
  a.SetHeading("Spring");
  EXPECT_EQ(ui.browserStops, 0);
  // Two names, one added article and one heading make four.
  EXPECT_EQ(doc.Changes().Count(), before + 4);
}

TEST_F(DocumentTest, TemplateChangeMarksArticlesAndEmptiesColourStyles) {
  NewsArticle& a = doc.AddArticle();
  // Cleared by hand so that the mark seen below can only come from the template change.
  a.hasChanged = false;
  doc.ColorStyles.push_back({0xFF0000, "nd0", 1});
  doc.SetText(Field::Htm2, "<p>");
  EXPECT_TRUE(a.hasChanged);
  EXPECT_TRUE(doc.ColorStyles.empty());
  // HTMFileName and ImageDir mark the articles too, without emptying the styles.
  for (Field f : {Field::HTMFileName, Field::ImageDir}) {
    a.hasChanged = false;
    doc.ColorStyles.push_back({0xFF0000, "nd0", 1});
    doc.SetText(f, doc.Text(f) + "x");
    EXPECT_TRUE(a.hasChanged) << InfoOf(f).name;
    EXPECT_EQ(doc.ColorStyles.size(), 1u);
    // Emptied so that the next round again expects exactly one style.
    doc.ColorStyles.clear();
  }
}

TEST_F(DocumentTest, RangesAreKept) {
  // Values out of range are moved to the nearest limit, not refused: 500 becomes 100 and -4
  // becomes 0.
  doc.SetInt(Field::SpinEdit1, 500);
  EXPECT_EQ(doc.Int(Field::SpinEdit1), 100);
  doc.SetInt(Field::MaxWidth, -4);
  EXPECT_EQ(doc.Int(Field::MaxWidth), 0);
  doc.SetInt(Field::JpegCompression, -3);
  EXPECT_EQ(doc.Int(Field::JpegCompression), 0);
  // A field holds one kind of value, and setting it as another kind throws instead of converting.
  EXPECT_THROW(doc.SetFlag(Field::FtpHost, true), std::bad_variant_access);
}

TEST_F(DocumentTest, PortFields) {
  // The text shown and the port in use are separate: after is what the field holds once the setter
  // is done, active is the port that ActivePort reports.
  struct Case {
    Field field;
    const char* typed;
    const char* after;
    int active;
    bool modified;
  };
  // Text that is no port is replaced by the port in use, and the document still counts as
  // modified. "+990" keeps its sign in the field while 990 becomes active.
  const Case cases[] = {
      {Field::FtpPort, "2121", "2121", 2121, true},
      {Field::FtpPort, "", "", 21, false},  // clearing does nothing at all
      {Field::FtpPort, "abc", "21", 21, true},
      {Field::FtpPort, " 80", "21", 21, true},
      {Field::FtpPort, "-5", "21", 21, true},
      {Field::FtpPort, "65536", "21", 21, true},
      {Field::FtpPort, "+990", "+990", 990, true},
      {Field::ProxyPort, "$50", "1080", 1080, true},
      {Field::ServerPort, "8080", "8080", 8080, true},
      {Field::ServerPort, "0", "0", 10088, true},  // 0 is kept but moves nothing
      {Field::ServerPort, "70000", "10088", 10088, true},
  };
  for (const Case& c : cases) {
    // A new document per case, so that the fallback is the initial port and not one left by the
    // case before.
    ScriptedUi localUi;
    SiteDocument d(localUi);
    std::vector<std::pair<Field, int>> moves;
    d.onPortChanged = [&](Field f, int port) { moves.emplace_back(f, port); };
    d.SetText(c.field, c.typed);
    EXPECT_EQ(d.Text(c.field), c.after) << c.typed;
    EXPECT_EQ(d.ActivePort(c.field), c.active) << c.typed;
    EXPECT_EQ(d.DocumentModified, c.modified) << c.typed;
    // One call is expected whenever the final text is a valid port. "abc" is put back to "21",
    // which parses, so that port is reported even though it did not change; "" and "0" do not
    // parse and report nothing.
    const bool moved = c.active != d.ActivePort(c.field) || ParsePort(c.after).has_value();
    EXPECT_EQ(moves.size(), moved && std::string(c.after) != "0" ? 1u : 0u) << c.typed;
  }
}

TEST_F(DocumentTest, ClearAllResetsClearedFieldsAndKeepsTheKeptOnes) {
  // Give every field a value different from its initial one.
  for (const FieldInfo& info : FieldTable()) {
    if (info.field == Field::BitCheckBox) continue;  // asked about below
    if (info.kind == FieldKind::Bool) {
      doc.SetFlag(info.field, true);
    } else if (info.kind == FieldKind::Int || info.kind == FieldKind::Index) {
      // Stays within the field's maximum: 3 where the range allows it, otherwise the maximum
      // itself.
      doc.SetInt(info.field, info.max > 3 ? 3 : info.max);
    } else if (info.kind == FieldKind::Digits) {
      // 4242 is a valid port, so a port field keeps it as typed and does not fall back.
      doc.SetText(info.field, "4242");
    } else {
      doc.SetText(info.field, "changed");
    }
  }
  doc.AddArticle();
  doc.ImagesToDelete.push_back("images/Corv1.jpg");
  doc.DocumentPath = "/tmp/x.wsu";
  doc.ReservedStrings = {"r1", "r2", "r3"};
  doc.SetLogo(Logo{"TJPEGImage", "xx", 1, 1});
  // Recorded after the last field is set, so that any effect of one setter on another field is
  // already included.
  std::map<Field, FieldValue> before;
  for (const FieldInfo& info : FieldTable()) before[info.field] = doc.Value(info.field);

  ASSERT_TRUE(doc.ClearAll(Sender::NewCommand));
  for (const FieldInfo& info : FieldTable()) {
    // The field table itself says what clearing does: a value in afterClear is the one the field
    // takes, and no value means the field is kept.
    if (info.afterClear)
      EXPECT_EQ(doc.Value(info.field), *info.afterClear) << info.name;
    else
      EXPECT_EQ(doc.Value(info.field), before[info.field]) << info.name;
  }
  EXPECT_EQ(doc.ArticleCount(), 0);
  EXPECT_TRUE(doc.ImagesToDelete.empty());
  EXPECT_TRUE(doc.DocumentPath.empty());
  EXPECT_FALSE(doc.GetLogo());
  EXPECT_EQ(doc.ReservedStrings[1], "r2");
  EXPECT_EQ(doc.Text(Field::HtmExtensions), "html, htm, asp, sht, shtm");
  EXPECT_TRUE(ui.asked.empty());
}

TEST_F(DocumentTest, ClearAllAsksNothingAboutPicturesAndCancelLeavesEverything) {
  doc.SetFlag(Field::BitCheckBox, true);
  doc.AddArticle();
  doc.DocumentPath = "/tmp/x.wsu";
  int queries = 0;
  // Refuses the first time and agrees the second: queries is 1, then 2, and only 2 is greater than
  // 1. The refusal must come before anything is cleared, so the article, path and tick are checked
  // in between.
  doc.closeQuery = [&](Sender) { return ++queries > 1; };
  EXPECT_FALSE(doc.ClearAll(Sender::OpenCommand));
  EXPECT_EQ(doc.ArticleCount(), 1);
  EXPECT_EQ(doc.DocumentPath, "/tmp/x.wsu");
  EXPECT_TRUE(doc.Flag(Field::BitCheckBox));
  EXPECT_TRUE(doc.ClearAll(Sender::OpenCommand));
  EXPECT_FALSE(doc.Flag(Field::BitCheckBox));
  EXPECT_TRUE(ui.asked.empty());  // no "All images will be deleted!" while clearing
}

TEST_F(DocumentTest, ImageNamesCountUp) {
  EXPECT_EQ(doc.GiveImageFilename(), "Corv1.jpg");
  EXPECT_EQ(doc.GiveImageFilename(), "Corv2.jpg");
  doc.ClearAll(Sender::NewCommand);
  EXPECT_EQ(doc.GiveImageFilename(), "1.jpg");  // the prefix is empty after ClearAll
}

TEST_F(DocumentTest, DisplayCountEnablesTheNewestPanels) {
  // With ten articles and the initial setting of 7, the first three are disabled. Deleting one
  // leaves nine and so two disabled: the choice is worked out again after a deletion and after a
  // change of the number.
  for (int i = 0; i < 10; ++i) doc.AddArticle();
  auto enabled = [&] {
    std::string s;
    for (const auto& a : doc.Articles()) s += a->NEnabled() ? '1' : '0';
    return s;
  };
  EXPECT_EQ(enabled(), "0001111111");
  doc.DeleteArticle(doc.Article(0));
  EXPECT_EQ(enabled(), "001111111");
  doc.SetInt(Field::SpinEdit1, 0);
  EXPECT_EQ(enabled(), "000000000");
}

TEST_F(DocumentTest, MovingArticles) {
  // The references stay valid while the list grows and is reordered, so comparing addresses shows
  // which article stands where.
  NewsArticle& a0 = doc.AddArticle();
  NewsArticle& a1 = doc.AddArticle();
  NewsArticle& a2 = doc.AddArticle();
  EXPECT_FALSE(doc.MoveUp(2));  // the newest cannot become newer
  // The order becomes a0, a2, a1; the later MoveUp(0) makes it a2, a0, a1.
  EXPECT_TRUE(doc.MoveDown(2));
  EXPECT_EQ(&doc.Article(1), &a2);
  EXPECT_EQ(&doc.Article(2), &a1);
  EXPECT_FALSE(doc.MoveDown(0));
  EXPECT_TRUE(doc.MoveUp(0));
  EXPECT_EQ(&doc.Article(1), &a0);
}

TEST_F(DocumentTest, DeletingAnArticleNotInTheListBeeps) {
  // Never added to the document, so the deletion has nothing to remove and answers with a beep.
  NewsArticle stray(0, false);
  doc.DeleteArticle(stray);
  EXPECT_EQ(ui.beeps, 1);
}

TEST_F(DocumentTest, BrowserStartStateMarksModifiedWithoutStoppingTheBrowser) {
  doc.ChooseBrowserStart(BrowserStart::Maximized);
  EXPECT_TRUE(doc.DocumentModified);
  // Unlike the field changes tested above, this choice asks for a new browser start.
  EXPECT_TRUE(doc.BrowserNeedsStart);
  EXPECT_FALSE(doc.NewsPageStale);
  EXPECT_EQ(ui.browserStops, 0);
}

TEST_F(DocumentTest, LeavingCssNameCopiesTheLinkEveryTime) {
  doc.SetText(Field::CssName, "colours.css");
  doc.CssNameExit();
  doc.CssNameExit();
  ASSERT_EQ(ui.clipboard.size(), 2u);
  EXPECT_EQ(ui.clipboard[0], "<link rel=\"stylesheet\" type=\"text/css\" href=\"colours.css\" />");
  // Both exits show the message, although the name did not change in between.
  ASSERT_EQ(ui.asked.size(), 2u);
  EXPECT_EQ(ui.asked[0].text,
            "Do not forget to enter this stylesheet in your page header.\r\nThe following has "
            "been copied to the clipboard for your conveniance:\r\n\r\n" +
                ui.clipboard[0]);
}

TEST_F(DocumentTest, DependentControlsFollowTheirBoxes) {
  // The two boxes work in opposite ways: AutoSync enables AutoROM when ticked, while HtmNoDate
  // disables Htm4.
  EXPECT_FALSE(doc.FieldEnabled(Field::AutoROM));
  doc.SetFlag(Field::AutoSync, true);
  EXPECT_TRUE(doc.FieldEnabled(Field::AutoROM));
  EXPECT_TRUE(doc.FieldEnabled(Field::Htm4));
  doc.SetFlag(Field::HtmNoDate, true);
  EXPECT_FALSE(doc.FieldEnabled(Field::Htm4));
}

TEST(MessageTexts, BuiltInTexts) {
  SetDefaultTexts();
  EXPECT_EQ(MessageTexts().size(), kMessageCount);
  EXPECT_EQ(Msg(MsgSaveOrUpload), "Save or upload changes before proceeding?");
  EXPECT_EQ(Msg(MsgRemoveImage),
            "Are you sure?\r\nThis image can only be recovered by loading the original again.");
  EXPECT_EQ(MessageTexts()[6], "");
  // The table is shared by the whole process and can be written to, so the reset that follows also
  // keeps "Gut" from reaching other tests.
  MessageTexts()[MsgOK] = "Gut";
  SetDefaultTexts();
  EXPECT_EQ(Msg(MsgOK), "OK");
}

TEST_F(DocumentTest, ViewsHearOfEveryShownChange) {
  std::vector<Field> fields;
  int listChanges = 0, enabling = 0;
  doc.onFieldChanged = [&](Field f) { fields.push_back(f); };
  doc.onArticlesChanged = [&] { ++listChanges; };
  doc.onArticlesEnabled = [&] { ++enabling; };

  doc.SetText(Field::FtpHost, "");  // equal: nothing to show
  EXPECT_TRUE(fields.empty());
  doc.SetText(Field::FtpPort, "abc");  // put back to the port in use: both steps are shown
  EXPECT_EQ(fields, (std::vector<Field>{Field::FtpPort, Field::FtpPort}));
  EXPECT_EQ(doc.Text(Field::FtpPort), "21");

  doc.AddArticle();
  doc.AddArticle();
  EXPECT_EQ(listChanges, 2);
  EXPECT_TRUE(doc.MoveUp(0));
  EXPECT_FALSE(doc.MoveUp(1));  // the newest cannot move up: nothing happens
  // Two additions and one successful move; the refused move is not reported.
  EXPECT_EQ(listChanges, 3);
  // A lower bound, as the enabled state may be reported more than once for a change.
  EXPECT_GE(enabling, 3);

  // The refused BitCheckBox is shown ticked again.
  doc.SetFlag(Field::BitCheckBox, true);
  fields.clear();
  // The answer has to be queued before the box is unticked, because the question is asked inside
  // SetFlag. A No puts the tick back, and the view hears of both steps.
  ui.answers = {Answer::No};
  doc.SetFlag(Field::BitCheckBox, false);
  EXPECT_TRUE(doc.Flag(Field::BitCheckBox));
  EXPECT_EQ(fields, (std::vector<Field>{Field::BitCheckBox, Field::BitCheckBox}));

  // Clearing shows every field it empties and the emptied list once.
  doc.SetText(Field::Htm1, "<html>");
  fields.clear();
  listChanges = 0;
  ASSERT_TRUE(doc.ClearAll(Sender::NewCommand));
  EXPECT_EQ(listChanges, 1);
  // Looks the fields up without fixing the order or number of the other notifications.
  EXPECT_NE(std::find(fields.begin(), fields.end(), Field::Htm1), fields.end());
  EXPECT_NE(std::find(fields.begin(), fields.end(), Field::HtmExtensions), fields.end());
}

TEST_F(DocumentTest, MoveCommandsAreEnabledByPosition) {
  for (int i = 0; i < 3; ++i) doc.AddArticle();
  // With three articles the oldest can only move up and the newest only down. -1 and 3 lie just
  // outside the list and must give false for both, without reaching into it.
  const struct {
    int index;
    bool up, down;
  } cases[] = {
      {-1, false, false}, {0, true, false}, {1, true, true}, {2, false, true}, {3, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    EXPECT_EQ(doc.CanMoveUp(c.index), c.up);
    EXPECT_EQ(doc.CanMoveDown(c.index), c.down);
  }
}

}  // namespace
}  // namespace corvane
