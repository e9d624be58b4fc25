// The document as JSON: a document with every field, a logo and articles of every kind
// survives JSON and back whole, and what the reader refuses it refuses with one line naming
// the key (the command-line tests cover import's refusals of values out of range, of unknown
// keys and of pictures; these are the reader's other errors).
#include "wsu/document_json.h"

#include <gtest/gtest.h>

#include <memory>

#include "core/errors.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"
#include "wsu/wsu_file.h"

namespace corvane {
namespace {

using nlohmann::ordered_json;
using test::DataDir;
using test::ScriptedUi;

// A document just emptied, as import gets it.
struct Document {
  // Declared before doc because doc is built from it: members are initialised in declaration order
  // and destroyed in reverse, so the interface exists for as long as the document does.
  ScriptedUi ui;
  SiteDocument doc{ui};
  Document() { doc.ClearAll(Sender::NewCommand); }
};

const JsonOptions kEverything{0, true, true};

// A document read from `json`, with picture files taken from the articles' test data.
std::unique_ptr<Document> Read(const ordered_json& json, const JsonOptions& options = kEverything) {
  // Held on the heap so that doc and the ui it was built from keep their addresses when the
  // pointer goes to the caller. An error thrown by the reader passes straight through, which fails
  // a test that expected the JSON to be accepted.
  auto d = std::make_unique<Document>();
  DocumentFromJson(d->doc, json, options, DataDir("articles"));
  return d;
}

// A value of every field other than the one an emptied document has.
ordered_json EveryFieldChanged() {
  // The emptied document is the baseline. The values below are picked to differ from what it
  // holds, so a key the reader passed over would keep its default and show up in the caller's
  // comparison.
  const Document cleared;
  ordered_json j;
  int n = 0;
  for (const FieldInfo& info : FieldTable()) {
    const FieldValue& now = cleared.doc.Value(info.field);
    ++n;
    switch (info.kind) {
      case FieldKind::Bool: j[info.name] = !std::get<bool>(now); break;
      case FieldKind::Int:
      case FieldKind::Index:
        // Takes the upper limit, or the lower one if the field already stands at the upper: with
        // limits 0 and 5, a default of 5 gives 0 and a default of 2 gives 5. Both results lie
        // within the field's own range.
        j[info.name] = std::get<int>(now) == info.max ? info.min : info.max;
        break;
      // n counts the fields of all kinds, so no two digit fields get the same number and a mix-up
      // between two of them cannot go unnoticed.
      case FieldKind::Digits: j[info.name] = std::to_string(2000 + n); break;
      case FieldKind::Lines:
        j[info.name] = std::string(info.name) + " \u00e9\r\nand a second line";
        break;
      case FieldKind::Text: j[info.name] = std::string(info.name) + " \u00e9 \u20ac"; break;
    }
  }
  // Set after the loop, so true wins over whatever flipping a default would have given. The caller
  // adds a logo and articles with pictures to these values.
  j["BitCheckBox"] = true;
  j["LogoPresent"] = true;
  return j;
}

TEST(DocumentJson, EveryFieldTheLogoAndEveryKindOfArticleSurviveJsonAndBack) {
  ordered_json source = EveryFieldChanged();
  // The third string stays empty on purpose of the fields changed above: with an unrecognised text
  // there the reader refuses a new value for settings such as FeedName.
  source["ReservedStrings"] = {"first \u00e9", "second", ""};
  source["ImagesToDelete"] = {"images/Corv1.jpg", "images/Corv2 \u00e9.jpg"};
  source["LogoKind"] = "TBitmap";
  source["Logo"] = {{"file", "bmp_24bit.bmp"}};
  // The three articles cover one that cannot hold a picture, one that has a picture and one whose
  // picture was removed but whose file name is remembered. Dates come in both accepted forms, ISO
  // text and a number of days.
  source["Articles"] = ordered_json::array({
      {{"Heading", "No picture part \u00e9"},
       {"NewsDate", "2025-12-09T12:00"},
       {"Body", "plain body"},
       {"CanHaveBitmap", false}},
      {{"Heading", "With a picture"},
       {"NewsDate", 46001.25},
       {"Body", "second"},
       {"CanHaveBitmap", true},
       {"HasBitmap", true},
       {"ImageFilename", "Corv7.jpg"},
       {"ImageAlt", "A picture \u00e9"},
       {"Picture", {{"file", "png_rgba.png"}}}},
      {{"Heading", "Picture taken off"},
       {"NewsDate", 46002.0},
       {"CanHaveBitmap", true},
       {"HasBitmap", false},
       {"ImageFilename", "old.jpg"},
       {"ImageUploaded", true},
       {"Picture", nullptr}},
  });
  const auto first = Read(source);
  ordered_json dumped = DocumentToJson(first->doc, kEverything);

  // Every field took the value it was given.
  for (const FieldInfo& info : FieldTable())
    EXPECT_EQ(dumped[info.name], source[info.name]) << info.name;
  EXPECT_EQ(dumped["ReservedStrings"][0], "first \u00e9");
  EXPECT_EQ(dumped["ImagesToDelete"], source["ImagesToDelete"]);
  EXPECT_EQ(dumped["LogoKind"], "TBitmap");
  EXPECT_EQ(dumped["Logo"]["width"], first->doc.GetLogo()->width);
  // The comparison before this one would also hold if both widths were zero; this shows that the
  // picture was really decoded.
  EXPECT_GT(first->doc.GetLogo()->width, 0);
  ASSERT_EQ(dumped["Articles"].size(), 3u);
  // The date was given as the text 2025-12-09T12:00 and comes back as a number: that day is 46000
  // and noon adds half a day.
  EXPECT_EQ(dumped["Articles"][0]["NewsDate"], 46000.5);
  EXPECT_EQ(dumped["Articles"][0]["Heading"], "No picture part \u00e9");
  EXPECT_FALSE(dumped["Articles"][0]["CanHaveBitmap"]);
  EXPECT_EQ(dumped["Articles"][1]["ImageFilename"], "Corv7.jpg");
  EXPECT_EQ(dumped["Articles"][1]["ImageAlt"], "A picture \u00e9");
  // The source named a file, but the dump carries the bytes themselves, so reading the dump back
  // takes the other path for pictures.
  EXPECT_TRUE(dumped["Articles"][1]["Picture"].contains("base64"));
  EXPECT_EQ(dumped["Articles"][2]["ImageFilename"], "old.jpg");
  EXPECT_TRUE(dumped["Articles"][2]["ImageUploaded"]);
  EXPECT_TRUE(dumped["Articles"][2]["Picture"].is_null());

  // What dump gives back, pictures as their stored bytes, reads into the same document.
  dumped["Articles"][1]["ImageUploaded"] = true;  // a picture already on the server
  const auto second = Read(dumped);
  EXPECT_EQ(DocumentToJson(second->doc, kEverything), dumped);
  const auto third = Read(DocumentToJson(second->doc, kEverything));
  // Comparing the document files as well as the JSON catches a difference in stored state that the
  // dump does not show.
  EXPECT_EQ(MakeFile(third->doc), MakeFile(second->doc));
  EXPECT_TRUE(second->doc.Article(1).ImageUploaded());
}

TEST(DocumentJson, TextsAreReadInTheDocumentsCodePage) {
  const ordered_json json = {{"FtpHost", "\u0416\u0443\u043a"}};
  const auto cyrillic = Read(json, JsonOptions{204, false, false});
  // One byte for each of the three letters, as in Windows-1251: C6, F3 and EA. The dump with the
  // same options must turn them back into the same Unicode text.
  EXPECT_EQ(cyrillic->doc.Text(Field::FtpHost), Bytes("\xC6\xF3\xEA"));
  EXPECT_EQ(DocumentToJson(cyrillic->doc, JsonOptions{204, false, false})["FtpHost"],
            json["FtpHost"]);
}

// The reader's errors: one line that names the key, and the article counted from 1.
TEST(DocumentJson, WrongShapesAreRefusedNamingTheKey) {
  const ordered_json article = {{"Heading", "x"}, {"CanHaveBitmap", true}};
  // Puts a correct article first and merges the change into a copy of it as the second, so an
  // error has to say article 2. update() replaces a key that is already there and adds one that is
  // not.
  const auto articles = [&](ordered_json change) {
    ordered_json second = article;
    second.update(change);
    return ordered_json{{"BitCheckBox", true}, {"Articles", {article, second}}};
  };
  // Positions inside a plain list count from 0, but articles count from 1: a bad second reserved
  // string is ReservedStrings[1], while a bad second article is article 2.
  const struct {
    const char* name;
    ordered_json json;
    std::string message;
  } cases[] = {
      {"a list at the top", ordered_json::array({1}), "expected a JSON object at the top"},
      {"two reserved strings",
       {{"ReservedStrings", {"a", "b"}}},
       "ReservedStrings: expected three strings"},
      {"a reserved number",
       {{"ReservedStrings", {"a", 1, "c"}}},
       "ReservedStrings[1]: expected a string"},
      {"pictures to delete as text",
       {{"ImagesToDelete", "x.jpg"}},
       "ImagesToDelete: expected a list of strings"},
      {"a picture to delete as a number",
       {{"ImagesToDelete", {"x.jpg", 2}}},
       "ImagesToDelete[1]: expected a string"},
      {"a text field as a number", {{"FtpHost", 5}}, "FtpHost: expected a string"},
      {"a character the code page lacks",
       {{"FtpHost", "\u0416"}},
       "FtpHost: a character the code page does not have"},
      {"a logo kind as a number", {{"LogoKind", 1}}, "LogoKind: expected the logo's kind or null"},
      {"a logo as text",
       {{"LogoKind", "TBitmap"}, {"Logo", "x"}},
       "Logo: expected an object or null"},
      {"a logo without its kind",
       {{"Logo", {{"base64", ""}}}},
       "LogoKind: expected the logo's kind"},
      {"a logo kind without a logo",
       {{"LogoKind", "TBitmap"}, {"Logo", nullptr}},
       "LogoKind: there is no Logo"},
      {"a logo that is not base64",
       {{"LogoKind", "TIcon"}, {"Logo", {{"base64", "a*b"}}}},
       "Logo.base64: not base64"},
      {"a logo's base64 as a number",
       {{"LogoKind", "TIcon"}, {"Logo", {{"base64", 1}}}},
       "Logo.base64: expected a string"},
      {"a logo's file as a number",
       {{"LogoKind", "TIcon"}, {"Logo", {{"file", 1}}}},
       "Logo.file: expected a string"},
      {"a logo with its size only",
       {{"LogoKind", "TIcon"}, {"Logo", {{"width", 1}}}},
       "Logo: no picture bytes (\"base64\" or \"file\"); dump with --with-pictures"},
      {"articles as an object",
       {{"Articles", ordered_json::object()}},
       "Articles: expected a list"},
      {"an article as a number",
       {{"Articles", {article, 1}}},
       "Articles: article 2: expected an object"},
      {"a heading as a number", articles({{"Heading", 1}}),
       "article 2: Heading: expected a string"},
      {"a body as a list", articles({{"Body", {"x"}}}), "article 2: Body: expected a string"},
      {"a flag as text", articles({{"ImageUploaded", "yes"}}),
       "article 2: ImageUploaded: expected true or false"},
      {"the text of no picture as a number", articles({{"ImageAlt", 1}}),
       "article 2: ImageAlt: expected a string"},
      {"a picture beside HasBitmap false", articles({{"Picture", {{"file", "bmp_24bit.bmp"}}}}),
       "article 2: Picture: the article has no picture (HasBitmap is false)"},
      {"HasBitmap without a picture", articles({{"HasBitmap", true}, {"ImageFilename", "a.jpg"}}),
       "article 2: Picture: the article has a picture"},
      {"a picture as text",
       articles({{"HasBitmap", true}, {"ImageFilename", "a.jpg"}, {"Picture", "a.jpg"}}),
       "article 2: Picture: expected an object"},
      {"a picture's file as a number",
       articles({{"HasBitmap", true}, {"ImageFilename", "a.jpg"}, {"Picture", {{"file", 1}}}}),
       "article 2: Picture.file: expected a string"},
      {"a month 13", articles({{"NewsDate", "2025-13-01"}}),
       "article 2: NewsDate: \"2025-13-01\" is not an ISO 8601 date (no month 13)"},
      {"a date as null", articles({{"NewsDate", nullptr}}),
       "article 2: NewsDate: expected a number of days or an ISO 8601 date text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new document for each case, so whatever a refused read had already set cannot affect the
    // next one.
    Document d;
    try {
      DocumentFromJson(d.doc, c.json, JsonOptions{}, DataDir("articles"));
      ADD_FAILURE() << "accepted";
    } catch (const CorvaneError& e) {
      // The whole message is compared, so a change of wording in the reader has to be made in the
      // table too.
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

// What the reader takes without complaint: the keys dump writes beside a picture's bytes,
// and the picture state of an article without a picture.
TEST(DocumentJson, KeysDumpWritesAreTakenBack) {
  const auto d = Read(
      {{"LogoKind", "TBitmap"},
       {"Logo",
        {{"width", 9999}, {"height", 1}, {"size", 3}, {"sha256", "x"}, {"file", "bmp_24bit.bmp"}}},
       {"Articles",
        {{{"CanHaveBitmap", true},
          {"HasBitmap", false},
          {"ImageAlt", "kept nowhere"},
          {"Picture", nullptr}}}}});
  ASSERT_TRUE(d->doc.GetLogo());
  EXPECT_NE(d->doc.GetLogo()->width, 9999);  // the size is the picture's own
  EXPECT_EQ(d->doc.ArticleCount(), 1);
  // With HasBitmap false the alternative text is dropped without an error. The file name of such
  // an article is kept, as the round trip above shows with old.jpg.
  EXPECT_EQ(d->doc.Article(0).ImageAlt(), Bytes());
}

// An extension setting while the third reserved string is not a record of ours: the value
// it has is accepted, another one is refused with the reason.
TEST(DocumentJson, ExtensionSettingsCannotChangeWhileTheRecordIsNotOurs) {
  const ordered_json foreign = {"", "", "a text of another program"};
  const auto off = Read({{"ReservedStrings", foreign}});
  EXPECT_FALSE(off->doc.ExtensionsUsable());
  const std::string reason = off->doc.ExtensionsOffReason();
  ASSERT_FALSE(reason.empty());
  // The present values are taken from the document instead of being written out here, so giving
  // them again stays a non-change even if the defaults are altered.
  const Bytes feedName = off->doc.Text(Field::FeedName);
  const auto same = Read({{"ReservedStrings", foreign},
                          {"FeedName", feedName},
                          {"CheckSite", off->doc.Flag(Field::CheckSite)}});
  EXPECT_EQ(same->doc.ReservedStrings[2], "a text of another program");
  const ordered_json changes = {{"FeedName", feedName + "x"},
                                {"CheckSite", !off->doc.Flag(Field::CheckSite)}};
  // One changed key at a time, so each setting has to be refused by itself and the message has to
  // carry its own name. The picture folder is empty because nothing here reads a picture.
  for (const auto& [key, value] : changes.items()) {
    SCOPED_TRACE(key);
    Document d;
    try {
      DocumentFromJson(d.doc, {{"ReservedStrings", foreign}, {key, value}}, JsonOptions{}, "");
      ADD_FAILURE() << "accepted";
    } catch (const CorvaneError& e) {
      EXPECT_EQ(e.Message(), key + ": " + reason);
    }
  }
}

TEST(DocumentJson, IsoDatesAtTheirEdges) {
  // The loop tells the two kinds apart by why, not by days: a null why means the date is accepted.
  // The leap year rule is tried from both sides, since 2000 divides by 400 and has a 29 February,
  // while 1900 divides by 100 only and has none.
  const struct {
    const char* text;
    double days;  // 0: refused with `why`
    const char* why;
  } cases[] = {
      {"2000-02-29", 36585.0, nullptr},
      {"2025-12-09T18:00:00,5", 46000.75 + 0.5 / 86400, nullptr},
      {"1900-02-29", 0, "no day 29 in that month"},
      {"0000-01-01", 0, "no year 0"},
      {"2025-12-09T24:00", 0, "no such time of day"},
      {"2025-12-09T12", 0, "expected \":\" after the hour"},
      {"2025-12-09T12:00:00.", 0, "expected digits after the decimal sign"},
      {"2025-12-09x", 0, "expected \"T\" and a time after the date"},
      {"2025-12-09T12:00+01:00", 0, "a time zone; dates are the site's local time"},
      {"25-12-09", 0, "expected a four-digit year"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    if (!c.why) {
      // Compared with the tolerance of a few last binary places, because the half second in
      // 46000.75 + 0.5 / 86400 has no exact binary form.
      EXPECT_DOUBLE_EQ(DaysFromIsoDate(c.text), c.days);
      continue;
    }
    try {
      DaysFromIsoDate(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const CorvaneError& e) {
      EXPECT_EQ(e.Message(),
                "\"" + std::string(c.text) + "\" is not an ISO 8601 date (" + c.why + ")");
    }
  }
}

}  // namespace
}  // namespace corvane
