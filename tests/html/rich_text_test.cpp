// The rich-text model of article bodies: the exact RTF the writer makes, round trips through
// writer and reader, foreign RTF, and plain text stored in place of RTF.
#include "html/rich_text.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "html/rtf_to_html.h"

namespace corvane {

// Shows a text as paragraphs of [flags colour|text] runs when a comparison fails.
void PrintTo(const RichText& text, std::ostream* os) {
  for (const auto& p : text.paragraphs) {
    *os << "\n  ¶";
    for (const auto& r : p.runs) {
      const auto& f = r.format;
      *os << " [" << (f.bold ? "b" : "") << (f.italic ? "i" : "") << (f.underline ? "u" : "")
          << (f.strikeOut ? "s" : "");
      if (f.color) *os << " #" << std::hex << *f.color << std::dec;
      *os << "|" << r.text << "]";
    }
  }
}

namespace {

const char* const kHeader =
    "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1033{\\fonttbl{\\f0\\fnil\\fcharset0 Times New "
    "Roman;}}\r\n";

// A format from its flags: b(old), i(talic), u(nderline), s(trike-through).
CharFormat F(std::string_view flags, std::optional<std::uint32_t> colour = std::nullopt) {
  CharFormat f;
  f.bold = flags.find('b') != std::string_view::npos;
  f.italic = flags.find('i') != std::string_view::npos;
  f.underline = flags.find('u') != std::string_view::npos;
  f.strikeOut = flags.find('s') != std::string_view::npos;
  f.color = colour;
  return f;
}
CharFormat Bold() {
  return F("b");
}
CharFormat Colour(std::uint32_t c) {
  return F("", c);
}

RichText Text(std::vector<std::vector<TextRun>> paragraphs) {
  RichText t;
  for (auto& runs : paragraphs) t.paragraphs.push_back({std::move(runs)});
  return t;
}

TEST(WriteRtf, MakesTheEditorShape) {
  const RichText text = Text({{{"Hello ", {}}, {"red", Colour(0xFF0000)}, {" world", {}}},
                              {{"bold", Bold()}, {" and ", {}}, {"blue", Colour(0x0000FF)}},
                              {}});
  EXPECT_EQ(WriteRtf(text), std::string(kHeader) +
                                "{\\colortbl ;\\red255\\green0\\blue0;\\red0\\green0\\blue255;}\r\n"
                                "\\viewkind4\\uc1\\pard\\f0\\fs24 Hello \\cf1 red\\cf0  world\r\n"
                                "\\par\\b bold\\b0  and \\cf2 blue\r\n"
                                "\\par \r\n"
                                "\\par }\r\n");
  // Without colours there is no colour table; an empty text is one empty paragraph.
  EXPECT_EQ(WriteRtf({}),
            std::string(kHeader) + "\\viewkind4\\uc1\\pard\\f0\\fs24 \r\n\\par }\r\n");
}

TEST(WriteRtf, EscapesAndCharacters) {
  const struct {
    const char* utf8;
    int charset;
    const char* rtf;
  } cases[] = {
      {"a\\b{c}d", 0, "a\\\\b\\{c\\}d"},
      {"x\ty\t\tz", 0, "x\\tab y\\tab\\tab z"},
      {"caf\xC3\xA9 \xE2\x82\xAC", 0, "caf\\'e9 \\'80"},
      {"a\xD0\x96", 0, "a\\u1046 ?"},                      // not in Windows-1252
      {"a\xD0\x96", 204, "a\\'c6"},                        // in Windows-1251
      {"a\xF0\x9F\x98\x80", 0, "a\\u-10179 ?\\u-8704 ?"},  // outside the basic plane
      {"a\xEF\xBF\xBF", 0, "a\\u-1 ?"},
  };
  for (const auto& c : cases) {
    const Bytes rtf = WriteRtf(FromPlainText(c.utf8), c.charset);
    const std::string expected =
        std::string(kHeader) + "\\viewkind4\\uc1\\pard\\f0\\fs24 " + c.rtf + "\r\n\\par }\r\n";
    EXPECT_EQ(rtf, expected) << c.utf8;
  }
}

TEST(WriteRtf, ThenReadGivesTheSameText) {
  const std::vector<std::pair<RichText, int>> texts = {
      {Text({{{"plain", {}}}}), 0},
      {Text({{{"all", F("bius", 0x123456)}, {"none", {}}},
             {{"", {}}},
             {{"b", Bold()}, {"i", F("i")}, {"u", F("u")}, {"s", F("s")}, {"c", Colour(0)}}}),
       0},
      {Text({{{"\t lead", Bold()}, {"  two  spaces ", {}}}, {}, {{"after empty", {}}}, {}}), 0},
      {Text(
           {{{"\\{}\\\\", {}}, {"caf\xC3\xA9 \xE2\x82\xAC \xD0\x96 \xF0\x9F\x98\x80", Colour(1)}}}),
       0},
      {Text({{{"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xE2\x82\xAC", {}}}}), 204},
      {Text({{{"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \\ \xEF\xBD\xB1", Bold()}}}), 128},
  };
  for (const auto& [text, charset] : texts) {
    const Bytes rtf = WriteRtf(text, charset);
    const RichText back = ReadRtf(rtf, charset);
    EXPECT_EQ(back, Normalized(text)) << rtf;
    EXPECT_EQ(WriteRtf(back, charset), rtf);
  }
}

TEST(WriteRtf, ConverterReadsWhatTheWriterMakes) {
  const RichText text = Text({{{"Dear ", {}}, {"reader", Bold()}, {",", {}}},
                              {{"see ", {}},
                               {"www.example.com", Colour(0xFF0000)},
                               {" or mail ", {}},
                               {"jo@ab.example", F("i")},
                               {" \xE2\x80\x94 caf\xC3\xA9\t<ok>", {}}},
                              {{"\xE2\x82\xAC 5 \xD0\x96", F("us")}}});
  TColorStyleArr styles;
  EXPECT_EQ(
      RtfToHtml(WriteRtf(text), "", styles, false),
      "Dear <b>reader</b>,<br />"
      "see <span class=\"nd0\"><a href=\"http://www.example.com\">www.example.com</a></span> or "
      "mail <i><a href=\"mailto:jo@ab.example\">jo@ab.example</a></i> &mdash; "
      "caf&eacute;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&lt;ok&gt;<br />"
      "<u><del>&euro; 5 &#1046;</del></u>");
}

TEST(ReadRtf, ReadsOtherWriters) {
  const Bytes rtf =
      "{\\rtf1\\ansi\\ansicpg1252\\deff0\\nouicompat{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}"
      "{\\f1\\fnil Symbol;}}\r\n"
      "{\\colortbl\\red0\\green0\\blue0;\\red0\\green128\\blue0;}\r\n"
      "{\\stylesheet{\\s0 Normal;}}{\\info{\\title Secret}{\\author Me}}\r\n"
      "{\\*\\generator Writer 6.3;}\\viewkind4\\uc1 \r\n"
      "\\pard\\sa200\\f0\\fs22 Plain {\\b bold {\\i both}} \\ul under\\ul0  \\cf1 green\\plain  "
      "caf\\'e9\\line next\\par\r\n"
      "{\\field{\\*\\fldinst{HYPERLINK \"http://x.example\"}}{\\fldrslt{\\ul link}}}"
      "{\\*\\bkmkstart b}{\\pict\\pngblip 89504e47}{\\v hidden}\\bin3 {}x"
      " \\emdash\\u8364?\\~\\{\\}\\\\\\-done\\cell end\\par\r\n}";
  const RichText expected =
      Text({{{"Plain ", {}},
             {"bold ", Bold()},
             {"both", F("bi")},
             {" ", {}},
             {"under", F("u")},
             {" ", {}},
             {"green", Colour(0x008000)},
             {" caf\xC3\xA9", {}}},
            {{"next", {}}},
            {{"link", F("u")}, {" \xE2\x80\x94\xE2\x82\xAC\xC2\xA0{}\\done\tend", {}}}});
  EXPECT_EQ(ReadRtf(rtf), expected);
}

TEST(ReadRtf, UnknownUnderlineWordsAndSymbolsInTheColourTableShowNothing) {
  // Bodies of other writers, brought to the editor's shape and made into HTML; the text read
  // directly must agree.
  const struct {
    const char* rtf;
    const char* html;
    RichText text;
  } cases[] = {
      // Words that begin with "ul" but are no underline style are ignored, as every unknown
      // word is; the underline styles turn underline on.
      {"{\\rtf1 a \\ulx b\\ulnoe c\\ulc1 d}", "a bcd", Text({{{"a bcd", {}}}})},
      {"{\\rtf1 a \\uldb b\\ulnone  \\ulwave c\\ul0  d}", "a <u>b</u> <u>c</u> d",
       Text({{{"a ", {}}, {"b", F("u")}, {" ", {}}, {"c", F("u")}, {" d", {}}}})},
      // Control symbols between the colour entries are no text, and no line end.
      {"{\\rtf1{\\colortbl;\\~\\red255\\green0\\blue0;\\_\\\r\n}\\cf1 red\\cf0  plain}",
       "<span class=\"nd0\">red</span> plain", Text({{{"red", Colour(0xFF0000)}, {" plain", {}}}})},
      {"{\\rtf1{\\colortbl ;\\\r\n\\red0\\green0\\blue255;\\~}one\\~\\_two}", "one\xA0-two",
       Text({{{"one\xC2\xA0-two", {}}}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rtf);
    EXPECT_EQ(ReadRtf(c.rtf), c.text);
    const Bytes body = BodyFromStoredText(c.rtf);
    EXPECT_TRUE(IsEditorShape(body)) << body;
    TColorStyleArr styles;
    EXPECT_EQ(RtfToHtml(body, "", styles, false), c.html);
  }
}

TEST(ReadRtf, NonRtfIsPlainText) {
  EXPECT_EQ(ReadRtf("one\r\ntwo\nthree"), Text({{{"one", {}}}, {{"two", {}}}, {{"three", {}}}}));
  EXPECT_EQ(ReadRtf("caf\xE9", 0), Text({{{"caf\xC3\xA9", {}}}}));
  EXPECT_EQ(ReadRtf(""), Text({{}}));
}

TEST(ReadRtf, DamagedInputStillGivesAText) {
  for (const char* rtf : {"{\\rtf", "{\\rtf1 {{{{ x", "{\\rtf1 \\'", "{\\rtf1 \\'4", "{\\rtf1 \\u",
                          "{\\rtf1 \\bin999999 x", "{\\rtf1 x}}}} y", "{\\rtf1 \\u-99999999999?"}) {
    const RichText t = ReadRtf(rtf);
    EXPECT_FALSE(t.paragraphs.empty()) << rtf;
  }
  EXPECT_EQ(ReadRtf("{\\rtf1 {{{{ x"), Text({{{" x", {}}}}));
}

TEST(BodyFromStoredText, KeepsTheEditorShapeExactly) {
  // Whatever the writer makes is kept byte for byte, and converts as it stands.
  const std::vector<std::pair<RichText, int>> texts = {
      {RichText{}, 0},
      {Text({{{"plain", {}}}}), 0},
      {Text({{{"all", F("bius", 0x123456)}, {"none", {}}},
             {{"", {}}},
             {{"b", Bold()}, {"i", F("i")}, {"u", F("u")}, {"s", F("s")}, {"c", Colour(0)}}}),
       0},
      {Text({{{"\t lead", Bold()}, {"  two  spaces ", {}}}, {}, {{"after empty", {}}}, {}}), 0},
      {Text({{{"\\{}\\\\ \\colortbl \\viewkind4", {}},
              {"caf\xC3\xA9 \xE2\x82\xAC \xD0\x96 \xF0\x9F\x98\x80", Colour(1)}}}),
       0},
      {Text({{{"\xD0\x9F\xD1\x80\xD0\xB8 \xE2\x82\xAC", {}}}}), 204},
      {Text({{{"\xE6\x97\xA5\xE6\x9C\xAC \\ \xEF\xBD\xB1", Bold()}}}), 128},
      {FromPlainText("a\x01\x7F b\r\n\r\nc"), 0},
  };
  for (const auto& [text, charset] : texts) {
    const Bytes rtf = WriteRtf(text, charset);
    EXPECT_TRUE(IsEditorShape(rtf)) << rtf;
    EXPECT_EQ(BodyFromStoredText(rtf, charset), rtf);
  }
}

TEST(BodyFromStoredText, BringsOtherShapesToTheEditors) {
  // RTF of other writers and of hand-made files reaches the page whole: the end of the text
  // is not taken for the editor's closing. (A format that ends with its paragraph closes
  // after the break, as in what the editor writes.)
  const struct {
    const char* rtf;
    const char* html;
  } cases[] = {
      {"{\\rtf1 Hello world, this ends whole}", "Hello world, this ends whole"},
      {"{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\r\n"
       "\\viewkind4\\uc1\\pard\\f0\\fs20 Hello \\b world\\b0\\par\r\n"
       "Second line ends here\\par\r\n}\r\n",
       "Hello <b>world<br /></b>Second line ends here"},
      // A colour table without the blank of the editor's, and a control word ended by text.
      {"{\\rtf1{\\colortbl;\\red255\\green0\\blue0;}\\cf1 red\\cf0\\par\r\nplain text}",
       "<span class=\"nd0\">red<br /></span>plain text"},
      // Groups in the body, a control symbol and a byte of the code page.
      {"{\\rtf1\\viewkind4 {\\i slanted} caf\\'e9\\~ok www.example.com/last}",
       "<i>slanted</i> caf&eacute;\xA0ok <a href=\"http://www.example.com/last\">"
       "www.example.com/last</a>"},
      // The editor's ending with a body the converter cannot read as it stands.
      {"{\\rtf1\\viewkind4\\pard\\b\r\nbold\\b0\r\n\\par }\r\n", "<b>bold</b>"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(IsEditorShape(c.rtf)) << c.rtf;
    const Bytes body = BodyFromStoredText(c.rtf);
    EXPECT_TRUE(IsEditorShape(body)) << body;
    TColorStyleArr styles;
    EXPECT_EQ(RtfToHtml(body, "", styles, false), c.html) << c.rtf;
  }
  // Every byte of the code page survives the new shape.
  Bytes all = "{\\rtf1 ";
  for (int b = 0x80; b < 0x100; ++b) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\'%02x", b);
    all += hex;
  }
  all += "}";
  const Bytes body = BodyFromStoredText(all);
  for (int b = 0x80; b < 0x100; ++b) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\'%02x", b);
    EXPECT_NE(body.find(hex), Bytes::npos) << hex;
  }
}

TEST(BodyFromStoredText, ConvertsPlainText) {
  const Bytes body = BodyFromStoredText("Line 1\r\nCaf\xE9 {x} \\\tend\x81\r\n");
  EXPECT_EQ(body, std::string(kHeader) +
                      "\\viewkind4\\uc1\\pard\\f0\\fs24 Line 1\r\n"
                      "\\par Caf\\'e9 \\{x\\} \\\\\\tab end\\'81\r\n"
                      "\\par }\r\n");
  TColorStyleArr styles;
  EXPECT_EQ(RtfToHtml(body, "", styles, false),
            "Line 1<br />Caf&eacute; {x} \\&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;end\x81");
  // Every byte survives: reading the body back gives the stored text.
  EXPECT_EQ(ToPlainText(ReadRtf(body)), "Line 1\r\nCaf\xC3\xA9 {x} \\\tend\xC2\x81");
}

}  // namespace
}  // namespace corvane
