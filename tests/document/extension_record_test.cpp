// The extension record: its syntax, what counts as one of ours, and the extension fields of
// the document (change notification, ClearAll, the off state).
#include "document/extension_record.h"

#include <gtest/gtest.h>

#include "document/site_document.h"
#include "support/scripted_ui.h"

namespace corvane {
namespace {

TEST(ExtensionRecord, PairsComeBackWhateverBytesTheyHold) {
  const ExtensionPairs cases[] = {
      {},
      {{"feed", "1"}},
      {{"feed.title", "a;b=c%d \r\n\x01\x80\xff"}, {"feed.file", ""}},
      {{std::string("k\0y", 3), "v"}, {"feed", "0"}},
  };
  for (const auto& pairs : cases) {
    const Bytes record = ComposeExtensionRecord(pairs);
    SCOPED_TRACE(record);
    EXPECT_EQ(record.empty(), pairs.empty());
    for (unsigned char c : record) EXPECT_TRUE(c > 0x20 && c < 0x7f);  // printable only
    const auto back = ParseExtensionRecord(record);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, pairs);
  }
  EXPECT_EQ(ComposeExtensionRecord({{"feed", "1"}, {"feed.file", "a b"}}),
            "corvane-ext:1;feed=1;feed.file=a%20b;");
}

TEST(ExtensionRecord, TextThatIsNotARecordOfOursIsRefusedWithAReason) {
  const char* cases[] = {
      "some other text",
      "corvane-ext:2;feed=1;",   // a record of another shape
      "corvane-ext:1;feed=1",    // cut off
      "corvane-ext:1;feed;",     // no value
      "corvane-ext:1;=1;",       // no key
      "corvane-ext:1;feed=%4;",  // a broken escape
      "corvane-ext:1;feed=%zz;",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    std::string reason;
    EXPECT_FALSE(ParseExtensionRecord(text, &reason));
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(reason.find('\n'), std::string::npos);
  }
  EXPECT_TRUE(ParseExtensionRecord("corvane-ext:1;"));
}

TEST(ExtensionFields, AreSettingsThatClearAllKeeps) {
  test::ScriptedUi ui;
  SiteDocument doc(ui);
  EXPECT_FALSE(doc.Flag(Field::FeedCheckBox));
  EXPECT_EQ(doc.Text(Field::FeedName), "news.xml");
  EXPECT_EQ(doc.Text(Field::FeedTitle), "");
  doc.NewsPageStale = false;
  doc.SetFlag(Field::FeedCheckBox, true);
  EXPECT_TRUE(doc.DocumentModified);
  EXPECT_FALSE(doc.NewsPageStale);  // a settings change: the cached page stays valid
  EXPECT_EQ(ui.browserStops, 0);
  EXPECT_EQ(doc.ReservedStrings[2], "corvane-ext:1;feed=1;");
  doc.SetText(Field::FeedTitle, "T");
  ASSERT_TRUE(doc.ClearAll(Sender::NewCommand));
  EXPECT_TRUE(doc.Flag(Field::FeedCheckBox));
  EXPECT_EQ(doc.Text(Field::FeedTitle), "T");
  EXPECT_EQ(doc.ReservedStrings[2], "corvane-ext:1;feed=1;feed.title=T;");
  // The file name and title can be edited only while the feed is on.
  EXPECT_TRUE(doc.FieldEnabled(Field::FeedName));
  doc.SetFlag(Field::FeedCheckBox, false);
  EXPECT_FALSE(doc.FieldEnabled(Field::FeedName));
  EXPECT_TRUE(doc.FieldEnabled(Field::FeedCheckBox));
}

TEST(ExtensionFields, TheSpellingLanguageIsASettingOfTheDocument) {
  test::ScriptedUi ui;
  SiteDocument doc(ui);
  EXPECT_EQ(doc.Text(Field::SpellLanguage), "");  // the language of the program's texts
  doc.NewsPageStale = false;
  doc.SetText(Field::SpellLanguage, "de_DE");
  EXPECT_TRUE(doc.DocumentModified);
  EXPECT_FALSE(doc.NewsPageStale);
  EXPECT_EQ(doc.ReservedStrings[2], "corvane-ext:1;spell.language=de_DE;");
  doc.SetText(Field::SpellLanguage, "none");
  EXPECT_EQ(doc.ReservedStrings[2], "corvane-ext:1;spell.language=none;");
  doc.SetText(Field::SpellLanguage, "");
  EXPECT_EQ(doc.ReservedStrings[2], "");
  // A third reserved string of someone else's keeps the default and stays as it is.
  doc.ReservedStrings[2] = "not ours";
  doc.SetText(Field::SpellLanguage, "en_US");
  EXPECT_EQ(doc.Text(Field::SpellLanguage), "");
  EXPECT_FALSE(doc.FieldEnabled(Field::SpellLanguage));
  EXPECT_EQ(doc.ReservedStrings[2], "not ours");
}

}  // namespace
}  // namespace corvane
