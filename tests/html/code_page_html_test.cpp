// Text of code pages other than Windows-1252 on the page: each character beyond ASCII as its
// HTML entity or a numeric reference, so that a page reads right whatever charset it
// declares; Windows-1252 as before; "Disable HTML Code conversion" passes the bytes.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/clock.h"
#include "core/codec.h"
#include "html/news_feed.h"
#include "html/page_assembly.h"
#include "html/rich_text.h"
#include "html/rtf_to_html.h"
#include "support/scripted_ui.h"

namespace corvane {
namespace {

// The Unicode text of HTML: numeric references, the ASCII entities and the names that
// HtmlCharacter writes decoded. Which names those are is checked against the names of
// HTML itself in the build tests (Python's html.unescape) and by the cases below.
std::string Decoded(std::string_view html) {
  static const std::map<std::string, char32_t> names = [] {
    std::map<std::string, char32_t> m{{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}};
    for (char32_t c = 0xA0; c < 0x3000; ++c) {
      const Bytes ref = HtmlCharacter(c);
      if (ref[1] != '#') m[ref.substr(1, ref.size() - 2)] = c;
    }
    return m;
  }();
  std::string out;
  for (std::size_t i = 0; i < html.size();) {
    if (html[i] == '&') {
      const std::size_t end = html.find(';', i);
      const std::string name(html.substr(i + 1, end - i - 1));
      char32_t c = 0;
      if (!name.empty() && name[0] == '#') {
        c = static_cast<char32_t>(std::stoul(name.substr(1)));
      } else if (auto it = names.find(name); it != names.end()) {
        c = it->second;
      }
      EXPECT_NE(c, 0u) << "unknown reference " << name;
      AppendUtf8(out, c);
      i = end + 1;
    } else {
      out += html[i++];
    }
  }
  return out;
}

bool AllAscii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

struct Script {
  const char* name;
  int charset;
  const char* text;  // UTF-8
};
const Script kScripts[] = {
    {"Greek", 161, "\u039a\u03b1\u03bb\u03b7\u03bc\u03ad\u03c1\u03b1 \u03a9"},  // Καλημέρα Ω
    {"Cyrillic", 204, "\u041f\u0440\u0438\u0432\u0435\u0442, \u043c\u0438\u0440!"},
    {"Central European", 238, "\u0141\u00f3d\u017a \u017elu\u0165ou\u010dk\u00fd"},
    {"Hebrew", 177, "\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd"},
    {"Turkish", 162, "\u0130stanbul \u015fehir"},
    {"Baltic", 186, "R\u012bga \u0160iauliai"},
    {"Arabic", 178, "\u0645\u0631\u062d\u0628\u0627"},
    {"Thai", 222, "\u0e2a\u0e27\u0e31\u0e2a\u0e14\u0e35"},
    // 表 has the second byte 0x5C (a backslash), 本 0x7B (a brace); ｶﾀｶﾅ are one byte each.
    {"Japanese", 128, "\u65e5\u672c\u8a9e \u8868 \uff76\uff80\uff76\uff85"},
    {"Korean", 129, "\ud55c\uad6d\uc5b4"},
    {"Simplified Chinese", 134, "\u4e2d\u6587\u65b0\u95fb"},
    {"Traditional Chinese", 136, "\u4e2d\u6587\u65b0\u805e"},
    {"Mac", 77, "Caf\u00e9 \u2022 \u00df"},
    {"OEM", 255, "\u00c7a va \u2502 \u00e9t\u00e9"},
};

TEST(CodePageHtml, EscapeHtmlWritesTheCharactersOfTheCodePage) {
  for (const Script& s : kScripts) {
    SCOPED_TRACE(s.name);
    bool lossy = false;
    const Bytes bytes = Utf8ToBytes(s.text, s.charset, &lossy);
    ASSERT_FALSE(lossy);
    const Bytes html = EscapeHtml(bytes, s.charset);
    EXPECT_TRUE(AllAscii(html)) << html;
    EXPECT_EQ(Decoded(html), s.text) << html;
  }
  struct Case {
    int charset;
    const char* bytes;
    const char* html;
  };
  const Case cases[] = {
      {161, "\xca\xe1\xeb\xe7\xec\xdd\xf1\xe1",
       "&Kappa;&alpha;&lambda;&eta;&mu;&#941;&rho;&alpha;"},  // έ has no name
      {204, "<a & \"b\">\xa0\xbb", "&lt;a &amp; &quot;b&quot;&gt;&nbsp;&raquo;"},
      {204, "\x98", "&#65533;"},  // a byte Windows-1251 leaves undefined
      {238, "\xa3\xf3\x64\x9f", "&#321;&oacute;d&#378;"},
      {128, "\x95\x5c", "&#34920;"},                 // the second byte is a backslash
      {128, "\x93", "&#65533;"},                     // the text ends after a lead byte
      {128, "\x81 x", "&#65533; x"},                 // a lead byte before a byte that ends no pair
      {0, "\xe9\x85\x93<", "&eacute;\x85\x93&lt;"},  // Windows-1252 as it always was
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    EXPECT_EQ(EscapeHtml(c.bytes, c.charset), c.html);
  }
}

TEST(CodePageHtml, BodiesOfEveryCodePageReadAsTheirText) {
  for (const Script& s : kScripts) {
    SCOPED_TRACE(s.name);
    // Bold in the middle of the text, so that its characters come in several pieces.
    RichText text;
    CharFormat bold;
    bold.bold = true;
    text.paragraphs.push_back({{{"\u00bb", {}}, {s.text, bold}, {" <end>", {}}}});
    const Bytes rtf = WriteRtf(text, s.charset);
    TColorStyleArr styles;
    const Bytes html = RtfToHtml(rtf, "", styles, false, s.charset);
    EXPECT_TRUE(AllAscii(html)) << html;
    EXPECT_EQ(Decoded(html), "\u00bb<b>" + std::string(s.text) + "</b> <end>") << html;

    // Disabled conversion: the code page's bytes pass unchanged.
    const Bytes raw = RtfToHtml(rtf, "", styles, true, s.charset);
    EXPECT_NE(raw.find(Utf8ToBytes(s.text, s.charset)), Bytes::npos) << raw;
  }
  // A character the code page lacks is a Unicode escape in the body; it stays a reference.
  TColorStyleArr styles;
  const Bytes rtf = WriteRtf(FromPlainText("\u05e9 \u0416"), 177);
  EXPECT_EQ(Decoded(RtfToHtml(rtf, "", styles, false, 177)), "\u05e9 \u0416");
}

TEST(CodePageHtml, AnyBytesOfAnyCodePageGiveAnAsciiPage) {
  // Bytes as a damaged or foreign file may hold them: lead bytes at the end, before ASCII,
  // before a control word, bytes a code page leaves undefined.
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<unsigned char>(seed >> 16);
  };
  for (int charset : CharsetNumbers()) {
    if (IsWindows1252(charset)) continue;
    SCOPED_TRACE(charset);
    for (int round = 0; round < 50; ++round) {
      Bytes text;
      for (int i = 0; i < 40; ++i) text += static_cast<char>(next() | 0x80u * (i % 3 != 0));
      const Bytes escaped = EscapeHtml(text, charset);
      ASSERT_TRUE(AllAscii(escaped)) << escaped;
      Bytes rtf =
          "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fnil Times;}}\r\n\\viewkind4\\uc1\\pard\\f0\\fs24 ";
      for (char c : text) {
        const char* hex = "0123456789abcdef";
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x80 || b < 0x20 || c == '\\' || c == '{' || c == '}') {
          rtf += "\\'";
          rtf += hex[b >> 4];
          rtf += hex[b & 15];
        } else {
          rtf += c;
        }
        if (next() < 16) rtf += "\\b ";
      }
      rtf += "\r\n\\par }\r\n";
      TColorStyleArr styles;
      const Bytes html = RtfToHtml(rtf, "", styles, false, charset);
      ASSERT_TRUE(AllAscii(html)) << html;
      Decoded(html);  // every reference is a whole one
    }
  }
}

TEST(CodePageHtml, APairSplitByAControlWordIsNoCharacter) {
  // A lead byte, then bold, then what would have been its second byte: neither half is a
  // character, and the byte after the break is read on its own.
  const Bytes rtf =
      "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fnil Times;}}\r\n\\viewkind4\\uc1\\pard\\f0\\fs24 "
      "\\'93\\b\\'fa x\\b0 \r\n\\par }\r\n";
  TColorStyleArr styles;
  EXPECT_EQ(RtfToHtml(rtf, "", styles, false, 128), "&#65533;<b>&#65533; x</b>");
}

class CodePagePage : public ::testing::Test {
 protected:
  void SetUp() override {
    SetDateFormat("%d.%m.%Y");
    doc.SetText(Field::Htm2, "<h2>");
    doc.SetText(Field::Htm3, "</h2><p>");
    doc.SetText(Field::Htm4, "</p>");
    doc.SetFlag(Field::InCheckBox, true);
    doc.SetText(Field::InHtm1, "<li>");
    doc.SetText(Field::InHtm2, "</li>");
    doc.SetFlag(Field::BitCheckBox, true);
    doc.SetText(Field::ImageDir, "images");
    doc.SetText(Field::HTMFileName, "news.htm");
  }
  void TearDown() override { SetDateFormat(std::nullopt); }

  // An article of the code page whose heading, body and picture text are `text`.
  void Add(int charset, const char* text) {
    NewsArticle& a = doc.AddArticle();
    a.SetNewsDate(ToDateTime({2026, 12, 31}));
    a.SetHeading(Utf8ToBytes(text, charset));
    a.SetBody(WriteRtf(FromPlainText(text), charset));
    LoadedPicture p;
    p.kind = PictureKind::Bitmap;
    p.image.width = 4;
    p.image.height = 4;
    p.image.rgb.assign(48, 128);
    a.AttachLoadedPicture(p);
    a.SetImageAlt(Utf8ToBytes(text, charset));
  }

  test::ScriptedUi ui;
  SiteDocument doc{ui};
};

TEST_F(CodePagePage, HeadingsBodiesAndPictureTextsReadRightInEveryCodePage) {
  for (const Script& s : {kScripts[0], kScripts[1], kScripts[2], kScripts[3], kScripts[8]}) {
    SCOPED_TRACE(s.name);
    while (doc.ArticleCount() > 0) doc.DeleteArticle(doc.Article(0));
    doc.CodePage = s.charset;
    Add(s.charset, s.text);
    const Bytes page = GetNewsPage(doc);
    EXPECT_TRUE(AllAscii(page)) << page;
    const std::string text = Decoded(page);
    const std::string t = s.text;
    EXPECT_NE(text.find("<li><a href=\"#0\">" + t + "</a></li>"), std::string::npos) << text;
    EXPECT_NE(text.find("<h2><a name=\"0\">" + t + "</a></h2><p>31.12.2026</p>" + t),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("alt=\"" + t + "\""), std::string::npos) << text;
  }
}

TEST_F(CodePagePage, AnotherCodePageMakesTheCachedFragmentsAnew) {
  const char* bytes = "\xca\xe1\xeb\xe7";  // Καλη in Windows-1253, Êáëç in Windows-1252
  NewsArticle& a = doc.AddArticle();
  a.SetHeading(bytes);
  a.SetBody(WriteRtf(FromPlainText(BytesToUtf8(bytes, 161)), 161));
  doc.CodePage = 0;
  EXPECT_NE(GetNewsPage(doc).find("&Ecirc;&aacute;&euml;&ccedil;"), Bytes::npos);
  doc.CodePage = 161;  // the charset menu: no edit, but every text now means other letters
  const Bytes page = GetNewsPage(doc);
  EXPECT_EQ(page.find("&Ecirc;"), Bytes::npos) << page;
  EXPECT_EQ(Decoded(page).find("Ê"), std::string::npos);
  EXPECT_NE(page.find("&Kappa;&alpha;&lambda;&eta;</a>"), Bytes::npos) << page;
  EXPECT_NE(page.find("</p>&Kappa;&alpha;&lambda;&eta;"), Bytes::npos) << page;
}

TEST_F(CodePagePage, DisabledConversionPassesTheBytes) {
  doc.SetFlag(Field::HtmDisableCC, true);
  doc.CodePage = 161;
  Add(161, "\u039a\u03b1 <b>");
  const Bytes greek = Utf8ToBytes("\u039a\u03b1 <b>", 161);
  const Bytes page = GetNewsPage(doc);
  EXPECT_NE(page.find("<a name=\"0\">" + greek + "</a>"), Bytes::npos) << page;
  EXPECT_NE(page.find("alt=\"" + greek + "\""), Bytes::npos) << page;
}

TEST_F(CodePagePage, TheLocalesDateTextIsWrittenAsReferences) {
  // A date format with a mark beyond ASCII (as Japanese and Korean locales have), in the
  // UTF-8 that the locale gives.
  SetDateFormat("%Y\xe5\xb9\xb4%m\xe6\x9c\x88%d\xe6\x97\xa5");  // %Y年%m月%d日
  doc.SetText(Field::fHtm1, "<p>");
  doc.SetText(Field::fHtm2, "</p>");
  for (int charset : {0, 128}) {
    SCOPED_TRACE(charset);
    doc.CodePage = charset;
    Add(charset, "x");
    EXPECT_NE(GetNewsPage(doc).find("<p>2026&#24180;12&#26376;31&#26085;</p>"), Bytes::npos);
    EXPECT_EQ(GetFrontPage(doc), "<p>2026&#24180;12&#26376;31&#26085;</p>");
  }
  doc.SetFlag(Field::HtmDisableCC, true);
  EXPECT_EQ(GetFrontPage(doc),
            "<p>2026\xe5\xb9\xb4"
            "12\xe6\x9c\x88"
            "31\xe6\x97\xa5</p>");
}

TEST_F(CodePagePage, TheFeedBodyIsConvertedLikeThePage) {
  doc.SetFlag(Field::FeedCheckBox, true);
  doc.CodePage = 204;
  NewsArticle& a = doc.AddArticle();
  a.SetHeading(Utf8ToBytes("\u041d\u043e\u0432\u043e\u0441\u0442\u0438", 204));
  a.SetBody(WriteRtf(FromPlainText("\u041f\u0440\u0438 a < b"), 204));
  const std::string feed = GetFeed(doc);
  EXPECT_NE(feed.find("<title>\u041d\u043e\u0432\u043e\u0441\u0442\u0438</title>"),
            std::string::npos)
      << feed;
  // A typed "<" stays text for the feed reader, as it does on the page.
  EXPECT_NE(feed.find("&amp;#1055;&amp;#1088;&amp;#1080; a &amp;lt; b"), std::string::npos) << feed;
}

}  // namespace
}  // namespace corvane
