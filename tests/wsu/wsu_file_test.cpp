// The WSU reader against files of every version built here field by field, the writer in
// a round trip, and damaged files.
#include "wsu/wsu_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <span>

#include "core/errors.h"
#include "core/messages.h"
#include "document/extension_record.h"
#include "html/rich_text.h"
#include "html/rtf_to_html.h"
#include "support/scripted_ui.h"
#include "wsu/stream_tools.h"

namespace corvane {
namespace {

using test::ScriptedUi;
using F = Field;

// ---- A writer of the older layouts, independent of the program's own writer --------------

enum class T {
  Str,
  Secret,
  Bool,
  Int,
  Number,
  Articles,
  Browser,
  Ssl,
  About,
  Deletes,
  Reserved,
  Logo
};

// A row is written when the file's version is at least `since`. `field` stays Count_ where the row
// is no single field, such as the articles. `key` has two uses: the scrambling key of a Secret,
// and the index into the reserved strings of a Reserved row.
struct Row {
  int since;
  T type;
  Field field = Field::Count_;
  std::uint8_t key = 0;
};

// The main record after the version, then the custom About block.
const Row kLayout[] = {
    {1, T::Str, F::FtpHost},
    {1, T::Str, F::UserName},
    {1, T::Secret, F::PassWord, FtpPasswordKey},
    {1, T::Str, F::BaseDir},
    {1, T::Str, F::URLlink},
    {1, T::Str, F::HTMFileName},
    {1, T::Str, F::FrontName},
    {1, T::Str, F::Htm1},
    {1, T::Str, F::Htm2},
    {1, T::Str, F::Htm3},
    {1, T::Str, F::Htm4},
    {1, T::Str, F::Htm5},
    {1, T::Str, F::Htm6},
    {1, T::Str, F::fHtm1},
    {1, T::Str, F::fHtm2},
    {1, T::Bool, F::InCheckBox},
    {1, T::Str, F::InHtm1},
    {1, T::Str, F::InHtm2},
    {1, T::Str, F::InHtm3},
    {1, T::Secret, F::EditPass, SettingsPasswordKey},
    {1, T::Int, F::SpinEdit1},
    {1, T::Articles},
    {2, T::Bool, F::FrontCheckBox},
    {2, T::Browser},
    {3, T::Str, F::FtpPort},
    {3, T::Bool, F::UseSSL},
    {3, T::Ssl, F::SSLVersion},
    {3, T::About},
    {4, T::Bool, F::HideStatus},
    {4, T::Str, F::ImageDir},
    {4, T::Str, F::ImagePrefix},
    {4, T::Str, F::BmpHtm01},
    {4, T::Str, F::BmpHtm02},
    {4, T::Str, F::BmpHtm03},
    {4, T::Str, F::ImgElements},
    {5, T::Str, F::HtmUrlAtt},
    {6, T::Deletes},
    {7, T::Bool, F::FtpPassive},
    {7, T::Int, F::ProxyType},
    {7, T::Number, F::ProxyPort},
    {7, T::Str, F::ProxyHost},
    {7, T::Str, F::ProxyName},
    {7, T::Str, F::ProxyPass},
    {8, T::Bool, F::HtmDisableCC},
    {8, T::Bool, F::MkBackup},
    {8, T::Bool, F::RetShow},
    {8, T::Str, F::BackupName},
    {9, T::Number, F::ServerPort},
    {9, T::Bool, F::AutoSync},
    {9, T::Bool, F::AutoROM},
    {9, T::Bool, F::DontSaveNow},
    {10, T::Str, F::AltNewsBrowse},
    {11, T::Int, F::JpegCompression},
    {12, T::Str, F::CssName},
    {12, T::Bool, F::HtmNoDate},
    {4, T::Bool, F::ImgBeforeBody},
    {4, T::Bool, F::BitCheckBox},
    {4, T::Int, F::MaxWidth},
    {4, T::Int, F::MaxHeight},
    {4, T::Int, F::ImageCounter},
};
const Row kAbout[] = {
    {4, T::Secret, F::EditorPassword, EditorPasswordKey},
    {3, T::Reserved, F::Count_, 0},
    {3, T::Str, F::CTextEdit},
    {3, T::Reserved, F::Count_, 1},
    {3, T::Str, F::CNEdit},
    {3, T::Reserved, F::Count_, 2},
    {3, T::Bool, F::SWL},
    {3, T::Str, F::CDEdit},
    {3, T::Bool, F::SDL},
    {3, T::Str, F::CSEdit},
    {3, T::Bool, F::CSL},
    {3, T::Str, F::SDEdit},
    {3, T::Bool, F::CDL},
    {3, T::Str, F::SWEdit},
    {3, T::Logo},
};

// The two flags reach the file from version 4 on. `attached` has to stay false here: PutRows
// writes no picture record behind it, so a true flag would make the reader take the next bytes for
// one.
struct SampleArticle {
  Bytes body, heading;
  double date;
  bool canHaveBitmap, attached;
};

// The values the sample files carry: valid ports and in-range numbers, so that the document
// keeps them as they are.
struct Sample {
  int version = kWsuVersion;
  bool about = true;
  std::map<Field, Bytes> texts;
  std::map<Field, int> ints;
  std::vector<SampleArticle> articles = {
      {WriteRtf(FromPlainText("first")), "First", 40000.5, false, false},
      {WriteRtf(FromPlainText("second\r\nline")), "Second \xe9", 40001.25, true, false},
  };
  int browserByte = 7;  // any value but 0 and 1 is Maximized
  std::vector<Bytes> deletes = {"img/Corv1.jpg", "img/Corv2.jpg"};
  std::array<Bytes, 3> reserved = {"r0", "r1", "r2"};
  Bytes logoKind = "TJPEGImage", logoData = Bytes("\xff\xd8 not decodable", 16);

  Sample() {
    for (const Row& r : kLayout)
      if (r.type == T::Str || r.type == T::Secret)
        texts[r.field] = Bytes(InfoOf(r.field).name) + " \x80\xff";
    for (const Row& r : kAbout)
      if (r.type == T::Str || r.type == T::Secret)
        texts[r.field] = Bytes(InfoOf(r.field).name) + "\r\nline 2";
    texts[F::FtpPort] = "2121";
    ints = {{F::SpinEdit1, 5},    {F::SSLVersion, 3},    {F::ProxyType, 4},
            {F::ProxyPort, 3128}, {F::ServerPort, 8080}, {F::JpegCompression, 77},
            {F::MaxWidth, 640},   {F::MaxHeight, 480},   {F::ImageCounter, 9}};
  }
};

// Walks one table and appends the bytes of its rows to `out`. It neither writes the version nor
// scrambles the result; BuildFile does both.
void PutRows(const Sample& s, std::span<const Row> rows, Bytes& out) {
  for (const Row& r : rows) {
    // A row of a later version leaves no gap or placeholder: the fields behind it move up, which
    // is why a reader must know the version before it reads anything else.
    if (s.version < r.since) continue;
    switch (r.type) {
      case T::Str: WriteStr(s.texts.at(r.field), out); break;
      case T::Secret: WriteStr(ScrambleText(r.key, s.texts.at(r.field)), out); break;
      // Every flag of the tables is written as true, UseSSL among them. That is why the Ssl row
      // can follow without a condition.
      case T::Bool: WriteBool(true, out); break;
      case T::Int:
      case T::Number:
      case T::Ssl: WriteInt(s.ints.at(r.field), out); break;
      case T::Articles:
        WriteInt(static_cast<std::int32_t>(s.articles.size()), out);
        for (const SampleArticle& a : s.articles) {
          WriteStr(a.body, out);
          WriteDate(a.date, out);
          WriteStr(a.heading, out);
          // Goes on with the next article, not the next row. Before version 4 a record is body,
          // date and heading; from version 4 on one or two flags follow.
          if (s.version < 4) continue;
          WriteBool(a.canHaveBitmap, out);
          // The second flag exists only behind a true first one. In version 4 "First" ends with
          // one byte and "Second" with two.
          if (a.canHaveBitmap) WriteBool(a.attached, out);
        }
        break;
      case T::Browser: WriteByte(static_cast<std::uint8_t>(s.browserByte), out); break;
      case T::About: WriteBool(s.about, out); break;
      case T::Deletes:
        WriteInt(static_cast<std::int32_t>(s.deletes.size()), out);
        for (const Bytes& d : s.deletes) WriteStr(d, out);
        break;
      case T::Reserved: WriteStr(s.reserved[r.key], out); break;
      case T::Logo:
        // The order is a presence flag, the kind as a counted string, then the raw data without a
        // count. The data runs to the end of the file, so nothing can be written behind it.
        WriteBool(true, out);
        WriteStr(s.logoKind, out);
        out += s.logoData;
        break;
    }
  }
}

// Builds the file in clear and scrambles it as a whole at the end, the version number included.
// Tests that patch a file therefore unscramble it first.
Bytes BuildFile(const Sample& s) {
  Bytes out;
  WriteInt(s.version, out);
  PutRows(s, kLayout, out);
  // This must agree with the About row of the main table: the flag exists from version 3 on, and
  // the block follows only when that flag was written as true.
  if (s.version >= 3 && s.about) PutRows(s, kAbout, out);
  ScrambleStream(FileKey, out);
  return out;
}

// ---- Fixtures ------------------------------------------------------------------------------

struct Docs {
  // The order of the two members matters: they are constructed as declared, and `doc` is given a
  // reference to `ui`.
  ScriptedUi ui;
  SiteDocument doc{ui};
  Docs() { doc.ClearAll(Sender::OpenCommand); }
};

// Text for failure messages. The quotes make an empty string visible; a value that is neither text
// nor flag must be an int, as std::get throws otherwise.
std::string ValueText(const FieldValue& v) {
  if (auto* b = std::get_if<Bytes>(&v)) return "\"" + *b + "\"";
  if (auto* f = std::get_if<bool>(&v)) return *f ? "true" : "false";
  return std::to_string(std::get<int>(v));
}

// ---- Files of every version ----------------------------------------------------------------

class EveryVersion : public testing::TestWithParam<int> {};

TEST_P(EveryVersion, ReadsExactlyTheFieldsOfItsVersion) {
  Sample s;
  s.version = GetParam();
  // The second document is cleared and never read into. It supplies the expected value of each
  // field the version lacks, so the test repeats no default values.
  Docs read, cleared;
  ASSERT_TRUE(ParseFile(read.doc, BuildFile(s)));
  SiteDocument& doc = read.doc;

  // Every field of the layout: the sample's value when the version has it, else the value
  // clearing left.
  auto check = [&](std::span<const Row> rows, bool blockPresent) {
    for (const Row& r : rows) {
      // Rows without a single field, such as the articles, the browser byte and the logo, are
      // checked one by one further down.
      if (r.field == F::Count_) continue;
      const bool present = blockPresent && s.version >= r.since;
      FieldValue expected = cleared.doc.Value(r.field);
      if (present) {
        if (r.type == T::Str || r.type == T::Secret) expected = s.texts.at(r.field);
        if (r.type == T::Bool) expected = true;
        if (r.type == T::Int || r.type == T::Ssl) expected = s.ints.at(r.field);
        // A Number is an int in the file but text in the document: 3128 is expected back as
        // "3128".
        if (r.type == T::Number) expected = std::to_string(s.ints.at(r.field));
      }
      EXPECT_EQ(doc.Value(r.field), expected)
          << "version " << s.version << " field " << InfoOf(r.field).name << ": "
          << ValueText(doc.Value(r.field));
    }
  };
  check(kLayout, true);
  // The block as a whole needs version 3; `since` then still decides inside it, so that
  // EditorPassword is expected from version 4 on.
  check(kAbout, s.version >= 3);

  // The articles, with their picture fields from version 4 on.
  ASSERT_EQ(doc.ArticleCount(), 2);
  for (int i = 0; i < 2; ++i) {
    const NewsArticle& a = doc.Article(i);
    EXPECT_EQ(a.Heading(), s.articles[i].heading);
    EXPECT_EQ(a.Body(), s.articles[i].body);
    EXPECT_EQ(a.NewsDate(), s.articles[i].date);
    // BitCheckBox (version 4) gives every article the picture part.
    EXPECT_EQ(a.CanHaveBitmap(), s.version >= 4);
    EXPECT_FALSE(a.HasBitmap());
  }
  EXPECT_EQ(doc.BrowserStartState(),
            s.version >= 2 ? BrowserStart::Maximized : cleared.doc.BrowserStartState());
  EXPECT_EQ(doc.ImagesToDelete, s.version >= 6 ? s.deletes : std::vector<Bytes>{});
  EXPECT_EQ(doc.ReservedStrings, s.version >= 3 ? s.reserved : cleared.doc.ReservedStrings);
  // The sample's logo data cannot be decoded, yet the logo is expected to be there: its kind and
  // bytes are kept regardless.
  EXPECT_EQ(doc.GetLogo().has_value(), s.version >= 3);
  // The lock goes with the editor password, which the sample sets and which files carry from
  // version 4 on.
  EXPECT_EQ(doc.EditorLocked, s.version >= 4);
  if (s.version >= 4) {
    // The limits reach the articles read before them.
    EXPECT_EQ(doc.Article(0).MaxBitmapWidth(), 640);
    EXPECT_EQ(doc.Article(1).MaxBitmapHeight(), 480);
  }
  // Reading a supported version must put no question or message to the person.
  EXPECT_TRUE(read.ui.asked.empty());
}

// The end of testing::Range is exclusive, so this runs versions 1 to 12.
INSTANTIATE_TEST_SUITE_P(Versions, EveryVersion, testing::Range(1, 13));

TEST(WsuRead, VersionZeroAndNegativeReadLikeVersionOne) {
  for (int version : {0, -3}) {
    // The file is built as version 1 and its number is changed afterwards. With version 0 or -3 in
    // the sample itself PutRows would skip every row, since the lowest `since` is 1.
    Sample one;
    one.version = 1;
    Bytes file = BuildFile(one);
    // Scrambling a second time gives the clear bytes. The number is replaced in clear and the file
    // scrambled again, or the reader would see noise in its first four bytes.
    ScrambleStream(FileKey, file);
    Bytes versionBytes;
    WriteInt(version, versionBytes);
    file.replace(0, 4, versionBytes);
    ScrambleStream(FileKey, file);
    Docs d;
    ASSERT_TRUE(ParseFile(d.doc, file));
    EXPECT_EQ(d.doc.Text(F::FtpHost), one.texts[F::FtpHost]);
    EXPECT_EQ(d.doc.ArticleCount(), 2);
  }
}

TEST(WsuRead, VersionThreeWithoutTheAboutBlockKeepsTheClearedAboutData) {
  Sample s;
  s.version = 3;
  // The flag is written as false and no block follows. In version 3 it is the last row of the main
  // record, so it is also the last byte of the file and the reader must not expect more.
  s.about = false;
  Docs d;
  ASSERT_TRUE(ParseFile(d.doc, BuildFile(s)));
  EXPECT_EQ(d.doc.Text(F::CTextEdit), "");
  EXPECT_FALSE(d.doc.GetLogo());
  EXPECT_EQ(d.doc.Text(F::FtpPort), "2121");
}

TEST(WsuRead, SslVersionIsReadOnlyWithUseSsl) {
  // The sample file rewritten with UseSSL false and no SSLVersion: the About flag follows.
  Sample s;
  s.version = 3;
  Bytes file = BuildFile(s);
  ScrambleStream(FileKey, file);
  const Bytes port = s.texts[F::FtpPort];
  // The flag and the number alone could match elsewhere, so the search includes the port text in
  // front of them. The replacement is four bytes shorter, the size of the SSLVersion it leaves
  // out.
  Bytes withSsl, withoutSsl;
  WriteStr(port, withSsl);
  WriteBool(true, withSsl);
  WriteInt(3, withSsl);
  WriteStr(port, withoutSsl);
  WriteBool(false, withoutSsl);
  const auto at = file.find(withSsl);
  ASSERT_NE(at, Bytes::npos);
  file.replace(at, withSsl.size(), withoutSsl);
  ScrambleStream(FileKey, file);
  Docs d;
  ASSERT_TRUE(ParseFile(d.doc, file));
  EXPECT_FALSE(d.doc.Flag(F::UseSSL));
  EXPECT_EQ(d.doc.Int(F::SSLVersion), 0);
  // Proof that the reader stayed in step. Had it read an SSLVersion anyway, it would have
  // swallowed the About flag and the bytes behind it, and this text would be wrong.
  EXPECT_EQ(d.doc.Text(F::CTextEdit), s.texts[F::CTextEdit]);
}

TEST(WsuRead, BrowserStartByte) {
  const struct {
    int byte;
    BrowserStart state;
  } cases[] = {{0, BrowserStart::Normal},
               {1, BrowserStart::Minimized},
               {2, BrowserStart::Maximized},
               {7, BrowserStart::Maximized},
               {255, BrowserStart::Maximized}};
  for (const auto& c : cases) {
    Sample s;
    s.version = 2;
    s.browserByte = c.byte;
    Docs d;
    d.doc.ChooseBrowserStart(BrowserStart::Minimized == c.state ? BrowserStart::Normal
                                                                : BrowserStart::Minimized);
    ASSERT_TRUE(ParseFile(d.doc, BuildFile(s)));
    EXPECT_EQ(d.doc.BrowserStartState(), c.state) << c.byte;
    EXPECT_TRUE(d.doc.DocumentModified);  // chosen as the person would
  }
}

TEST(WsuRead, ArticleRecordsByVersion) {
  // Version 4: A1 to A4 without a picture part, A1 to A5 with one; BitCheckBox false keeps
  // each article's own CanHaveBitmap.
  Sample s;
  s.version = 4;
  Bytes file = BuildFile(s);
  ScrambleStream(FileKey, file);
  // The flags are searched for together with MaxWidth, since two FF bytes alone are too common.
  // 640 is 0x280, so the run is FF FF 80 02 00 00.
  Bytes bit;  // ImgBeforeBody, BitCheckBox: both true in the sample
  WriteBool(true, bit);
  WriteBool(true, bit);
  WriteInt(640, bit);
  Bytes noBit;
  WriteBool(true, noBit);
  WriteBool(false, noBit);
  WriteInt(640, noBit);
  // Searched from the end because these rows close the main record, with just the two ints and the
  // About block behind them.
  const auto at = file.rfind(bit);
  ASSERT_NE(at, Bytes::npos);
  // Both runs are six bytes long and differ in one, so nothing behind them moves.
  file.replace(at, bit.size(), noBit);
  ScrambleStream(FileKey, file);
  Docs d;
  ASSERT_TRUE(ParseFile(d.doc, file));
  ASSERT_EQ(d.doc.ArticleCount(), 2);
  // With the flag off, each article shows what its own record says: the first was written without
  // a picture part, the second with one but with no picture attached. With the flag on, as in the
  // test of every version, both would have the part.
  EXPECT_FALSE(d.doc.Article(0).CanHaveBitmap());
  EXPECT_TRUE(d.doc.Article(1).CanHaveBitmap());
  EXPECT_FALSE(d.doc.Article(1).PictureAttached());
  EXPECT_FALSE(d.doc.Flag(F::BitCheckBox));
}

// A newer version is an answer, not an error: ParseFile returns false after one message and throws
// nothing. The document must still be as cleared, so the refusal has to come before the first
// field is read.
TEST(WsuRead, VersionThirteenOrMoreIsRefused) {
  for (int version : {13, 14, 1000}) {
    Sample s;
    s.version = version;  // the layout of 12 behind a newer number
    Docs d;
    EXPECT_FALSE(ParseFile(d.doc, BuildFile(s)));
    ASSERT_EQ(d.ui.asked.size(), 1u);
    EXPECT_EQ(d.ui.asked[0].text, "This file version is not supported.");
    EXPECT_EQ(d.ui.asked[0].buttons, Buttons::Ok);
    EXPECT_EQ(d.doc.Text(F::FtpHost), "");
    EXPECT_EQ(d.doc.ArticleCount(), 0);
  }
}

// ---- Writing and reading back --------------------------------------------------------------

// A document in which every stored field differs from its initial and cleared value.
void FillDocument(SiteDocument& doc) {
  // Works through the field table by kind, so a field added to the table is filled, and then
  // compared in the round trip, without a change here. The fields skipped below are either set by
  // other calls or not stored on their own.
  for (const FieldInfo& info : FieldTable()) {
    // The extension fields live in the third reserved string, which holds foreign text here;
    // their own tests are below.
    if (info.field == F::HtmExtensions || info.field == F::LogoPresent ||
        info.field == F::BrowserStartState || SiteDocument::IsExtensionField(info.field))
      continue;
    if (info.kind == FieldKind::Bool) {
      doc.SetFlag(info.field, true);
    } else if (info.kind == FieldKind::Int || info.kind == FieldKind::Index) {
      // Takes 3, or the field's maximum where that is lower: a larger value would be outside the
      // range and might not come back as set.
      doc.SetInt(info.field, std::min(info.max, 3));
    } else if (info.kind == FieldKind::Digits) {
      // These fields hold text but may be stored as an int, so the text must be one that survives
      // the conversion: no sign, no leading zero.
      doc.SetText(info.field, "4242");
    } else {
      // A control byte, two bytes above 0x7F and a line break, so that any conversion of the text
      // on its way to the file or back is noticed.
      doc.SetText(info.field, Bytes(info.name) + " \x01\x80\xff\r\nsecond line");
    }
  }
  // Replaces whatever the loop gave the port. The plus sign would be lost if the port went through
  // an int.
  doc.SetText(F::FtpPort, "+990");  // stored as typed
  doc.ChooseBrowserStart(BrowserStart::Minimized);
  NewsArticle& a = doc.AddArticle();
  a.SetHeading("Heading");
  a.SetBody(WriteRtf(FromPlainText("hello")));
  a.SetNewsDate(45123.75);
  doc.AddArticle().SetHeading("no picture part");
  // The loop has set BitCheckBox, so this article contradicts the document's flag. The round trip
  // relies on that to show what reading changes.
  doc.Article(1).SetCanHaveBitmap(false);
  // The empty entry checks that the list is written by its count and not ended by an empty string.
  doc.ImagesToDelete = {"images/Corv1.jpg", ""};
  doc.ReservedStrings = {"", "kept \x80", "third"};
  doc.SetLogo(Logo{"TBitmap", Bytes("BM\0\0garbage", 11), 0, 0});
}

TEST(WsuRoundTrip, EveryStoredValueComesBack) {
  Docs written;
  FillDocument(written.doc);
  const Bytes file = MakeFile(written.doc);
  Docs read;
  ASSERT_TRUE(ParseFile(read.doc, file));
  // Goes through the whole table rather than the fields that were set, so the logo's presence and
  // the browser state are compared as well.
  for (const FieldInfo& info : FieldTable()) {
    if (info.field == F::HtmExtensions) {
      EXPECT_EQ(read.doc.Text(F::HtmExtensions), "html, htm, asp, sht, shtm");  // not stored
      continue;
    }
    EXPECT_EQ(read.doc.Value(info.field), written.doc.Value(info.field)) << info.name;
  }
  ASSERT_EQ(read.doc.ArticleCount(), 2);
  const NewsArticle& a = read.doc.Article(0);
  EXPECT_EQ(a.Heading(), "Heading");
  EXPECT_EQ(a.Body(), written.doc.Article(0).Body());
  EXPECT_EQ(a.NewsDate(), 45123.75);
  EXPECT_TRUE(a.CanHaveBitmap());  // BitCheckBox is set
  EXPECT_EQ(read.doc.ImagesToDelete, written.doc.ImagesToDelete);
  EXPECT_EQ(read.doc.ReservedStrings, written.doc.ReservedStrings);
  ASSERT_TRUE(read.doc.GetLogo());
  EXPECT_EQ(read.doc.GetLogo()->kind, "TBitmap");
  EXPECT_EQ(read.doc.GetLogo()->data, written.doc.GetLogo()->data);  // kept though undecodable
  EXPECT_EQ(read.doc.GetLogo()->width, 0);
  EXPECT_TRUE(read.doc.EditorLocked);
  // Written again, the bytes are the same but for the article that BitCheckBox gave a
  // picture part while it was read.
  EXPECT_FALSE(written.doc.Article(1).CanHaveBitmap());
  EXPECT_TRUE(read.doc.Article(1).CanHaveBitmap());
  // Undoes the one change that reading made, so that the second file can be compared byte for byte
  // with the first.
  read.doc.Article(1).SetCanHaveBitmap(false);
  EXPECT_TRUE(MakeFile(read.doc) == file);
}

// A body that another program wrote reaches the page whole: it is read in the editor's shape,
// and one in the editor's shape is read as it is.
TEST(WsuRead, BodiesInAnotherShapeAreReadInTheEditors) {
  const Bytes editors = WriteRtf(FromPlainText("kept as it is"));
  // In "\\b0  and" the first space ends the control word and the second belongs to the text. The
  // page must therefore read "<b>Bold</b> and", with one space.
  const Bytes foreign = "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\pard\\b Bold\\b0  and the end}";
  const Bytes plain = "Plain text\r\nsecond line";
  Docs written;
  // SetBody is given the three shapes as they are; the conversion is expected from the read of the
  // file below, not from the setter. The first body is compared byte for byte to show that one
  // already in the editor's shape is not rewritten.
  for (const Bytes& body : {editors, foreign, plain}) written.doc.AddArticle().SetBody(body);
  Docs read;
  ASSERT_TRUE(ParseFile(read.doc, MakeFile(written.doc)));
  ASSERT_EQ(read.doc.ArticleCount(), 3);
  EXPECT_EQ(read.doc.Article(0).Body(), editors);
  const char* const html[] = {"kept as it is", "<b>Bold</b> and the end",
                              "Plain text<br />second line"};
  // IsEditorShape alone would accept a conversion that lost text, so the HTML made from each body
  // is compared too.
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(IsEditorShape(read.doc.Article(i).Body())) << i;
    TColorStyleArr styles;
    EXPECT_EQ(RtfToHtml(read.doc.Article(i).Body(), "", styles, false), html[i]) << i;
  }
}

TEST(WsuRoundTrip, NumberFields) {
  const struct {
    const char* text;
    std::int32_t stored;
  } cases[] = {{"", 0},          {"abc", 0}, {" 80", 0},
               {"80 ", 0},       {"$50", 0}, {"8080", 8080},
               {"+21", 21},      {"-5", -5}, {"2147483647", INT32_MAX},
               {"2147483648", 0}};
  for (const auto& c : cases) EXPECT_EQ(StoredNumber(c.text), c.stored) << c.text;

  // An empty ServerPort is stored as 0 and read back as "0"; FtpPort is kept as typed.
  Docs written;
  ASSERT_EQ(written.doc.Text(F::ServerPort), "");
  written.doc.SetText(F::FtpPort, "0021");
  Docs read;
  ASSERT_TRUE(ParseFile(read.doc, MakeFile(written.doc)));
  EXPECT_EQ(read.doc.Text(F::ServerPort), "0");
  EXPECT_EQ(read.doc.Text(F::ProxyPort), "1080");
  EXPECT_EQ(read.doc.Text(F::FtpPort), "0021");
}

TEST(WsuRoundTrip, AProxyPortOfZeroReadsBackAsZero) {
  Sample s;
  // 0 must not be taken for "not set": a cleared document holds "1080" here, and the zero in the
  // file has to replace it.
  s.ints[F::ProxyPort] = 0;  // what the writer stores for "abc"
  Docs d;
  ASSERT_TRUE(ParseFile(d.doc, BuildFile(s)));
  EXPECT_EQ(d.doc.Text(F::ProxyPort), "0");
}

TEST(WsuWrite, EveryFileStartsWithVersionTwelve) {
  Docs empty, full;
  FillDocument(full.doc);
  SiteDocument fresh(empty.ui);
  // Three states of a document: cleared, filled, and newly constructed with no ClearAll. The
  // version belongs to the writer and must not depend on any of them.
  for (SiteDocument* doc : {&empty.doc, &full.doc, &fresh}) {
    Bytes file = MakeFile(*doc);
    ScrambleStream(FileKey, file);
    EXPECT_EQ(file.substr(0, 4), Bytes("\x0c\0\0\0", 4));
  }
}

TEST(WsuWrite, SslVersionOnlyWithUseSsl) {
  Docs with, without;
  with.doc.SetFlag(F::UseSSL, true);
  with.doc.SetInt(F::SSLVersion, 2);
  without.doc.SetInt(F::SSLVersion, 2);
  // UseSSL takes its byte in both files, so the difference is the SSLVersion alone, a 32-bit int.
  EXPECT_EQ(MakeFile(with.doc).size(), MakeFile(without.doc).size() + 4);
  Docs read;
  ASSERT_TRUE(ParseFile(read.doc, MakeFile(without.doc)));
  // The 2 that was set is gone: without UseSSL it is not written, and the reader leaves the value
  // of a cleared document.
  EXPECT_EQ(read.doc.Int(F::SSLVersion), 0);
}

// A number outside its field's range does not refuse the file; it is moved to the nearer limit.
// Two cases go over the top, 500 to 100 and 123456 to 9999, and two fall below, -7 to 0 and 0 to
// 1.
TEST(WsuRead, OutOfRangeNumbersAreClamped) {
  Sample s;
  s.ints[F::SpinEdit1] = 500;
  s.ints[F::MaxWidth] = -7;
  s.ints[F::MaxHeight] = 123456;
  s.ints[F::JpegCompression] = 0;
  Docs d;
  ASSERT_TRUE(ParseFile(d.doc, BuildFile(s)));
  EXPECT_EQ(d.doc.Int(F::SpinEdit1), 100);
  EXPECT_EQ(d.doc.Int(F::MaxWidth), 0);
  EXPECT_EQ(d.doc.Int(F::MaxHeight), 9999);
  EXPECT_EQ(d.doc.Int(F::JpegCompression), 1);
}

// An unknown kind is no damage: the read succeeds and just the logo is dropped. The field in front
// of it shows that the rest of the block was taken over.
TEST(WsuRead, UnknownLogoKindSetsNoLogo) {
  Sample s;
  s.logoKind = "TPngImage";
  Docs d;
  ASSERT_TRUE(ParseFile(d.doc, BuildFile(s)));
  EXPECT_FALSE(d.doc.GetLogo());
  EXPECT_FALSE(d.doc.Flag(F::LogoPresent));
  EXPECT_EQ(d.doc.Text(F::SWEdit), s.texts[F::SWEdit]);  // read before the logo
}

// ---- Damaged files -------------------------------------------------------------------------

void ExpectReadError(SiteDocument& doc, const Bytes& file, const std::string& detail) {
  // Expects ParseFile to throw, and compares the detail as a fragment so that callers can leave
  // out the offset. The document is the caller's, because several tests look at what it holds
  // after the failure.
  try {
    ParseFile(doc, file);
    ADD_FAILURE() << "no error for " << detail;
  } catch (const CorvaneError& e) {
    EXPECT_EQ(e.Message(), "Stream read error");
    EXPECT_NE(e.Detail().find(detail), std::string::npos) << e.Detail();
  }
}

TEST(WsuDamaged, EveryTruncationIsAReadError) {
  Docs written;
  FillDocument(written.doc);
  written.doc.SetLogo(std::nullopt);  // the logo runs to the end: any cut there is no error
  const Bytes file = MakeFile(written.doc);
  // Cuts the file at every length from 0 to one byte short of whole, with a new document each time
  // so that nothing is left over from the cut before. This reaches each count, flag and string of
  // the layout.
  for (std::size_t length = 0; length < file.size(); ++length) {
    Docs d;
    try {
      ParseFile(d.doc, file.substr(0, length));
      ADD_FAILURE() << "no error at length " << length;
    } catch (const CorvaneError& e) {
      ASSERT_EQ(e.Message(), "Stream read error");
      // rfind with position 0 tests for a prefix. "offset " is seven characters, so the number
      // starts at index 7 and std::stoul stops at the colon behind it. An offset beyond the cut
      // would mean that bytes were read which are not there.
      ASSERT_EQ(e.Detail().rfind("offset ", 0), 0u) << e.Detail();
      EXPECT_LE(std::stoul(e.Detail().substr(7)), length);
    }
    // An article is added only when its record was read whole.
    for (const auto& a : d.doc.Articles()) EXPECT_FALSE(a->Heading().empty());
  }
}

TEST(WsuDamaged, CutInsideTheSecondArticleKeepsTheFirst) {
  Sample s;
  Bytes file = BuildFile(s);
  ScrambleStream(FileKey, file);
  // The capital letter matters: the body of the same article holds "second" in lower case and
  // comes first in the file.
  const auto at = file.find("Second");
  ASSERT_NE(at, Bytes::npos);
  // Keeps "Sec" of a heading whose count says 8 bytes, so the error arises inside the last string
  // of the record, after the body and the date have been read.
  file.resize(at + 3);
  ScrambleStream(FileKey, file);
  Docs d;
  ExpectReadError(d.doc, file, "for a string");
  EXPECT_EQ(d.doc.ArticleCount(), 1);
  EXPECT_EQ(d.doc.Text(F::FtpHost), s.texts[F::FtpHost]);  // what was read stays
}

TEST(WsuDamaged, NegativeCountsAndSizes) {
  auto patched = [](int version, const std::function<void(Bytes&)>& patch) {
    Sample s;
    s.version = version;
    Bytes file = BuildFile(s);
    ScrambleStream(FileKey, file);
    patch(file);
    ScrambleStream(FileKey, file);
    return file;
  };
  Sample plain;
  Bytes articleCount;
  WriteInt(2, articleCount);
  {
    // The article count follows SpinEdit1 (5).
    Bytes key;
    WriteInt(5, key);
    key += articleCount;
    Docs d;
    ExpectReadError(d.doc,
                    patched(12,
                            [&](Bytes& f) {
                              const auto at = f.find(key);
                              Bytes neg;
                              WriteInt(5, neg);
                              WriteInt(-1, neg);
                              f.replace(at, key.size(), neg);
                            }),
                    "negative article count -1");
    EXPECT_EQ(d.doc.ArticleCount(), 0);
  }
  {
    Bytes key;
    WriteInt(2, key);
    WriteStr("img/Corv1.jpg", key);
    Docs d;
    ExpectReadError(d.doc,
                    patched(12,
                            [&](Bytes& f) {
                              const auto at = f.find(key);
                              Bytes neg;
                              WriteInt(INT32_MIN, neg);
                              f.replace(at, 4, neg);
                            }),
                    "negative entry count");
    EXPECT_TRUE(d.doc.ImagesToDelete.empty());
  }
}

TEST(WsuDamaged, NegativePictureSizeIsAReadError) {
  Bytes out;
  WriteInt(4, out);
  for (int i = 0; i < 15; ++i) WriteStr("", out);  // fields 2 to 16
  WriteBool(false, out);                           // 17
  for (int i = 0; i < 4; ++i) WriteStr("", out);   // 18 to 21
  WriteInt(7, out);                                // 22
  WriteInt(1, out);                                // one article
  WriteStr("", out);
  WriteDate(1.0, out);
  WriteStr("h", out);
  WriteBool(true, out);  // CanHaveBitmap
  WriteBool(true, out);  // picture attached
  WriteBool(true, out);  // uploaded
  WriteStr("Corv1.jpg", out);
  WriteStr("alt", out);
  const std::size_t sizeAt = out.size();
  WriteInt(-20, out);
  ScrambleStream(FileKey, out);
  Docs d;
  ExpectReadError(d.doc, out, "offset " + std::to_string(sizeAt) + ": negative picture size -20");
  EXPECT_EQ(d.doc.ArticleCount(), 0);
}

TEST(WsuDamaged, NoiseIsRefusedOrAReadError) {
  // A fixed seed makes every run use the same 200 inputs, so a failure can be repeated. The
  // unsigned arithmetic wraps by definition, and the top byte is used because the low bits of such
  // a generator repeat quickly.
  std::uint32_t seed = 12345;
  for (int round = 0; round < 200; ++round) {
    Bytes noise;
    for (int i = 0; i < 64 + round; ++i) {
      seed = seed * 1103515245u + 12345u;
      noise.push_back(static_cast<char>(seed >> 24));
    }
    Docs d;
    // Three results are accepted: a refusal, a read that succeeds, and a stream read error. Any
    // other exception, such as one from an allocation, leaves the loop and fails the test.
    try {
      ParseFile(d.doc, noise);
    } catch (const CorvaneError& e) {
      EXPECT_EQ(e.Message(), "Stream read error");
    }
  }
}

// ---- The extension record in the third reserved string --------------------------------------

TEST(WsuExtensions, FeedSettingsTravelThroughAReaderThatDoesNotKnowThem) {
  Docs written;
  written.doc.SetFlag(F::FeedCheckBox, true);
  written.doc.SetText(F::FeedName, "feeds/atom.xml");
  written.doc.SetText(F::FeedTitle, "Caf\xe9 news; 100% = \"fresh\"");
  written.doc.SetText(F::SpellLanguage, "de_DE");
  // The program reads its own file back.
  Docs read;
  ASSERT_TRUE(ParseFile(read.doc, MakeFile(written.doc)));
  EXPECT_TRUE(read.doc.Flag(F::FeedCheckBox));
  EXPECT_EQ(read.doc.Text(F::FeedName), "feeds/atom.xml");
  EXPECT_EQ(read.doc.Text(F::FeedTitle), "Caf\xe9 news; 100% = \"fresh\"");

  // A version-12 program without the extension holds the three strings as read and writes
  // them back unchanged, around its own values.
  Sample old;
  old.reserved = read.doc.ReservedStrings;
  Docs again;
  ASSERT_TRUE(ParseFile(again.doc, BuildFile(old)));
  EXPECT_TRUE(again.doc.Flag(F::FeedCheckBox));
  EXPECT_EQ(again.doc.Text(F::FeedName), "feeds/atom.xml");
  EXPECT_EQ(again.doc.Text(F::FeedTitle), "Caf\xe9 news; 100% = \"fresh\"");
  EXPECT_EQ(again.doc.Text(F::SpellLanguage), "de_DE");
  EXPECT_EQ(again.doc.Text(F::CNEdit), old.texts.at(F::CNEdit));  // the old program's values
  EXPECT_TRUE(again.doc.ExtensionsUsable());
}

// Every row of the field table with an extension key is a setting that is saved in the
// record, read back, kept by ClearAll, and cannot be changed while the record is not ours.
TEST(WsuExtensions, EveryFieldWithAKeyIsSavedReadBackAndKept) {
  int keyed = 0;
  for (const FieldInfo& info : FieldTable()) {
    if (!info.extensionKey) continue;
    ++keyed;
    SCOPED_TRACE(info.name);
    EXPECT_TRUE(SiteDocument::IsExtensionField(info.field));
    const FieldValue changed =
        std::holds_alternative<bool>(info.initial)  ? FieldValue(!std::get<bool>(info.initial))
        : std::holds_alternative<int>(info.initial) ? FieldValue(info.max)
                                                    : FieldValue(Bytes(info.name) + " a;b=c%");
    Docs written;
    written.doc.DocumentModified = false;
    written.doc.Set(info.field, changed);
    EXPECT_TRUE(written.doc.DocumentModified);
    const auto pairs = ParseExtensionRecord(written.doc.ReservedStrings[2]);
    ASSERT_TRUE(pairs);
    ASSERT_EQ(pairs->size(), 1u);
    EXPECT_EQ((*pairs)[0].first, info.extensionKey);

    Docs read;
    ASSERT_TRUE(ParseFile(read.doc, MakeFile(written.doc)));
    EXPECT_EQ(read.doc.Value(info.field), changed);
    const Bytes record = read.doc.ReservedStrings[2];
    ASSERT_TRUE(read.doc.ClearAll(Sender::NewCommand));
    EXPECT_EQ(read.doc.Value(info.field), changed);
    EXPECT_EQ(read.doc.ReservedStrings[2], record);

    Docs foreign;
    foreign.doc.ReservedStrings[2] = "not ours";
    EXPECT_FALSE(foreign.doc.FieldEnabled(info.field));
    foreign.doc.Set(info.field, changed);
    EXPECT_EQ(foreign.doc.Value(info.field), info.initial);
    EXPECT_EQ(foreign.doc.ReservedStrings[2], "not ours");
  }
  EXPECT_GT(keyed, 0);
}

// "Upload to temporary names and rename" is on by default and in every file written before
// the setting; turned off, it is stored and read back off.
TEST(WsuExtensions, TemporaryNamesAreOnUnlessTheFileTurnsThemOff) {
  Docs fresh;
  EXPECT_TRUE(fresh.doc.Flag(F::TemporaryNames));
  Sample before;  // a file of a version without the setting
  before.reserved = {"", "", "corvane-ext:1;feed=1;"};
  Docs older;
  older.doc.SetFlag(F::TemporaryNames, false);  // the document open before does not count
  ASSERT_TRUE(ParseFile(older.doc, BuildFile(before)));
  EXPECT_TRUE(older.doc.Flag(F::TemporaryNames));
  EXPECT_TRUE(older.doc.Flag(F::FeedCheckBox));

  Docs written;
  written.doc.SetFlag(F::TemporaryNames, false);
  EXPECT_EQ(written.doc.ReservedStrings[2], "corvane-ext:1;upload.rename=0;");
  EXPECT_TRUE(written.doc.DocumentModified);
  Docs read;
  ASSERT_TRUE(ParseFile(read.doc, MakeFile(written.doc)));
  EXPECT_FALSE(read.doc.Flag(F::TemporaryNames));
}

TEST(WsuExtensions, ForeignTextInTheThirdStringIsKeptByteForByteAndTheFeedStaysOff) {
  const Bytes foreign("\x00\xff other program;feed=1;\r\n", 24);
  Sample s;
  s.reserved = {"r0", "r1", foreign};
  Docs read;
  // The previous document published a feed: the foreign file does not inherit it.
  read.doc.SetFlag(F::FeedCheckBox, true);
  ASSERT_TRUE(ParseFile(read.doc, BuildFile(s)));
  EXPECT_EQ(read.doc.ReservedStrings[2], foreign);
  EXPECT_FALSE(read.doc.ExtensionsUsable());
  EXPECT_FALSE(read.doc.Flag(F::FeedCheckBox));
  EXPECT_FALSE(read.doc.FieldEnabled(F::FeedCheckBox));
  EXPECT_NE(read.doc.ExtensionsOffReason(), "");
  // The setters do not throw on a record that is not theirs; they do nothing. The name stays at
  // its initial "news.xml", and the foreign string is not overwritten by a new record.
  read.doc.SetFlag(F::FeedCheckBox, true);  // not changeable
  read.doc.SetText(F::FeedName, "x.xml");
  EXPECT_FALSE(read.doc.Flag(F::FeedCheckBox));
  EXPECT_EQ(read.doc.Text(F::FeedName), "news.xml");
  EXPECT_EQ(read.doc.ReservedStrings[2], foreign);

  Docs back;
  ASSERT_TRUE(ParseFile(back.doc, MakeFile(read.doc)));
  EXPECT_EQ(back.doc.ReservedStrings, s.reserved);
}

TEST(WsuExtensions, PairsOfALaterVersionSurviveAChangeOfTheFeed) {
  Sample s;
  // A record is the marker with its number, then pairs of key and value, each closed by ';'. A
  // semicolon inside a value is written as %3B, so the value of later.key reads "a;b". The key is
  // unknown here and stands in front of the known ones.
  s.reserved = {"", "", "corvane-ext:1;later.key=a%3Bb;feed=1;feed.file=atom.xml;"};
  Docs read;
  ASSERT_TRUE(ParseFile(read.doc, BuildFile(s)));
  EXPECT_TRUE(read.doc.Flag(F::FeedCheckBox));
  EXPECT_EQ(read.doc.Text(F::FeedName), "atom.xml");
  EXPECT_EQ(read.doc.ReservedStrings[2], s.reserved[2]);  // reading changes no byte
  // The first change of an extension field since the read, and so the point where the string is
  // written anew. The unknown pair has to be carried over in its escaped form, as the search below
  // expects.
  read.doc.SetText(F::FeedTitle, "T");
  Docs back;
  ASSERT_TRUE(ParseFile(back.doc, MakeFile(read.doc)));
  EXPECT_EQ(back.doc.Text(F::FeedTitle), "T");
  EXPECT_EQ(back.doc.Text(F::FeedName), "atom.xml");
  EXPECT_NE(back.doc.ReservedStrings[2].find("later.key=a%3Bb;"), Bytes::npos);
  // Everything back at its initial value and no later pairs: the string is empty again.
  Docs plain;
  // Switched on and off again, so that a record was made before it is expected to be gone. An
  // untouched document would have an empty string anyway and prove nothing.
  plain.doc.SetFlag(F::FeedCheckBox, true);
  plain.doc.SetFlag(F::FeedCheckBox, false);
  EXPECT_EQ(plain.doc.ReservedStrings[2], "");
}

}  // namespace
}  // namespace corvane
