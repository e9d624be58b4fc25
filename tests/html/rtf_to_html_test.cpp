// The article body converter: tags and their nesting, colours and the style sheet, entities,
// clean-up and links, on bodies in the shape the editor writes and on bodies it never writes.
#include "html/rtf_to_html.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "core/errors.h"

namespace corvane {
namespace {

// The empty entry before the first semicolon is number 0, the default colour, so red is \cf1.
const char* const kRed = "{\\colortbl ;\\red255\\green0\\blue0;}\r\n";

// A body in the editor's shape: header, optional colour table, the text, the end.
Bytes Body(BytesView text, BytesView colourTable = "") {
  // The closing "\r\n\par }\r\n" belongs to the shape and not to the text. The converter drops it,
  // which is why the expected fragments have no <br /> at their end.
  return "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1033{\\fonttbl{\\f0\\fnil\\fcharset0 Times New "
         "Roman;}}\r\n" +
         Bytes(colourTable) + "\\viewkind4\\uc1\\pard\\f0\\fs24 " + Bytes(text) + "\r\n\\par }\r\n";
}

// Each call starts with an empty style list, so the class names in the expected texts begin at nd0
// whatever ran before.
Bytes Convert(BytesView text, BytesView table = "", bool disable = false,
              BytesView attributes = "target=\"_blank\"") {
  TColorStyleArr styles;
  return RtfToHtml(Body(text, table), attributes, styles, disable);
}

// The last two members have defaults, so a row gives a colour table or switches character
// conversion off only where its case needs it.
struct Case {
  const char* name;
  const char* text;
  const char* expected;
  const char* table = "";
  bool disable = false;
};

// GoogleTest finds this by overload and prints the row's name on failure; otherwise it would dump
// the bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class ConvertTest : public ::testing::TestWithParam<Case> {};

TEST_P(ConvertTest, GivesTheFragment) {
  const Case& c = GetParam();
  EXPECT_EQ(Convert(c.text, c.table, c.disable), c.expected);
}

const Case kTagCases[] = {
    {"ColourSpanAndParagraph", "Hello \\cf1 red\\cf0 \r\n\\par World",
     "Hello <span class=\"nd0\">red</span><br />World", kRed},
    {"ItalicReopenedAroundBoldClose", "\\b a\\i b\\b0 c\\i0 ", "<b>a<i>b</i></b><i>c</i>"},
    {"OpenBoldClosedAtEnd", "\\b x", "<b>x</b>"},
    {"EmptyBoldRemoved", "a\\b\\b0 b", "ab"},
    {"EmptyPairsInsideEachOtherRemoved", "a\\b\\i\\ul\\strike\\strike0\\ulnone\\i0\\b0 b", "ab"},
    {"BoldSpaceKept", "a\\b  \\b0 b", "a<b> </b>b"},
    {"Tab", "a\\tab b", "a&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;b"},
    {"TwoSpacesBecomeOne", "a  b", "a b"},
    {"UnderlineAndStrike", "\\ul u\\ulnone \\strike s\\strike0 ", "<u>u</u><del>s</del>"},
    {"CloseWithNothingOpen", "a\\b0\\i0\\ulnone\\strike0  b", "a b"},
    {"UnknownWordsDropped", "\\lang1043\\f1\\fs20 text", "text"},
    {"TextInAWordIsDropped", "\\b0abc def", "def"},
    {"ColourWithoutStyle", "\\cf3 x\\cf0 y", "xy", kRed},
    {"ColourChangeClosesSpan", "\\cf1 a\\cf2 b\\cf0 c",
     "<span class=\"nd0\">a</span><span class=\"nd1\">b</span>c",
     "{\\colortbl ;\\red255\\green0\\blue0;\\red0\\green0\\blue255;}\r\n"},
    {"ColourSpanRepairedAroundBold", "\\b\\cf1 a\\b0 b\\cf0 ",
     "<b><span class=\"nd0\">a</span></b><span class=\"nd0\">b</span>", kRed},
    {"TclroffClosesColour", "\\cf1 a\\tclroff b", "<span class=\"nd0\">a</span>b", kRed},
    {"BareCfDoesNothing", "a\\cf b", "ab", kRed},
    {"EmptyColourTable", "\\cf1 x", "x", "{\\colortbl ;}\r\n"},
    {"Character", "caf\\'e9 au lait", "caf&eacute; au lait"},
    {"CharacterUnconverted", "caf\\'e9", "caf\xE9", "", true},
    {"CharacterSpaceIsText", "\\'e9 \\'E8x", "&eacute; &egrave;x"},
    {"CharacterNotHex", "\\'zz x", "! x"},
    {"TypedLessThan", "a < b", "a &lt; b"},
    {"TypedLessThanUnconverted", "a < b", "a < b", "", true},
    {"QuoteAndAmpersand", "\"Fish & Chips\"", "&quot;Fish &amp; Chips&quot;"},
    {"ApostropheUnchanged", "it's", "it's"},
    {"LineEndsBecomeSpaces", "a\r\nb", "a b"},
    // Escaped characters and Unicode escapes stand for their characters.
    {"EscapedBackslash", "C:\\\\dir x", "C:\\dir x"},
    {"EscapedBraces", "\\{a\\} b", "{a} b"},
    {"EscapedBackslashThenWord", "a\\\\\\b b", "a\\<b>b</b>"},
    {"NonBreakingSpace", "a\\~b", "a&nbsp;b"},
    {"UnicodeEscape", "\\u8364?100", "&#8364;100"},
    {"UnicodeEscapeWithDelimiter", "\\u8364 ?100", "&#8364;100"},
    {"UnicodeFallbackCharacterWord", "\\u8364\\'80 x", "&#8364; x"},
    {"UnicodeNegative", "\\u-3999?", "&#61537;"},
    {"UnicodeSurrogatePair", "\\u-10179?\\u-8704?", "&#128512;"},
    {"UnicodeLoneSurrogate", "\\u-10179?x", "&#65533;x"},
    {"UnicodeUnconverted", "\\u1092?", "&#1092;", "", true},
    {"RepeatedOpenStaysOneTag", "\\b a\\b b\\b0 c", "<b>ab</b>c"},
};
// The row names become part of the test names, so they must be unique within the list and hold no
// blanks or punctuation.
INSTANTIATE_TEST_SUITE_P(Tags, ConvertTest, ::testing::ValuesIn(kTagCases),
                         [](const auto& info) { return std::string(info.param.name); });

const Case kLinkCases[] = {
    {"HostLink", "www.example.com",
     "<a href=\"http://www.example.com\" target=\"_blank\" >www.example.com</a>"},
    {"HostLinkInText", "Go to www.example.com now",
     "Go to <a href=\"http://www.example.com\" target=\"_blank\" >www.example.com</a> now"},
    {"SchemeWithOneDot", "http://example.com", "http://example.com"},
    {"HostWithOneDot", "www.example", "www.example"},
    {"WebWithPath", "http://example.com/index.htm",
     "<a href=\"http://example.com/index.htm\" target=\"_blank\" "
     ">http://example.com/index.htm</a>"},
    {"WwwInsideWebLink", "See http://www.example.com today",
     "See <a href=\"http://www.example.com\" target=\"_blank\" >http://www.example.com</a> today"},
    {"WwwInsideFtpLink", "ftp://www.example.com",
     "<a href=\"ftp://www.example.com\" target=\"_blank\" >ftp://www.example.com</a>"},
    {"News", "nntp://news.example.com",
     "<a href=\"nntp://news.example.com\" target=\"_blank\" >nntp://news.example.com</a>"},
    // A secure web address keeps its scheme, with the rules of "http://".
    {"Https", "https://www.example.com",
     "<a href=\"https://www.example.com\" target=\"_blank\" >https://www.example.com</a>"},
    {"HttpsInText", "See https://www.x.org/p today",
     "See <a href=\"https://www.x.org/p\" target=\"_blank\" >https://www.x.org/p</a> today"},
    {"HttpsWithOneDot", "https://example.com", "https://example.com"},
    {"HttpsWithPath", "https://Example.com/Index.htm.",
     "<a href=\"https://example.com/index.htm\" target=\"_blank\" "
     ">https://Example.com/Index.htm</a>."},
    {"UpperCaseNotFound", "WWW.EXAMPLE.COM", "WWW.EXAMPLE.COM"},
    {"TargetLowerCase", "www.Example.COM",
     "<a href=\"http://www.example.com\" target=\"_blank\" >www.Example.COM</a>"},
    {"TrailingDotOutside", "www.example.com.",
     "<a href=\"http://www.example.com\" target=\"_blank\" >www.example.com</a>."},
    {"EndsAtComma", "www.example.com,x",
     "<a href=\"http://www.example.com\" target=\"_blank\" >www.example.com</a>,x"},
    {"EndsAtStar", "www.example.com*x",
     "<a href=\"http://www.example.com\" target=\"_blank\" >www.example.com</a>*x"},
    {"EndsAtTag", "\\b www.example.com\\b0 ",
     "<b><a href=\"http://www.example.com\" target=\"_blank\" >www.example.com</a></b>"},
    {"EndsAtLineEnd", "www.example.com\r\n\\par x",
     "<a href=\"http://www.example.com\" target=\"_blank\" >www.example.com</a><br />x"},
    {"Mail", "Write to jo@ab.example.",
     "Write to <a href=\"mailto:jo@ab.example\">jo@ab.example</a>."},
    {"MailAtStart", "jo@ab.example", "<a href=\"mailto:jo@ab.example\">jo@ab.example</a>"},
    {"MailAfterTag", "\\b jo@ab.example\\b0 ",
     "<b><a href=\"mailto:jo@ab.example\">jo@ab.example</a></b>"},
    {"MailDotTooClose", "jo@a.example", "jo@a.example"},
    {"MailTwoAts", "a@b@cd.example", "a@b@cd.example"},
    {"MailNoLocalPart", "x @ab.example", "x @ab.example"},
    {"MailUpperCaseTarget", "Jo@AB.Example", "<a href=\"mailto:Jo@ab.example\">Jo@AB.Example</a>"},
    {"AmpersandInAddress", "www.example.com/?a=1&b=2",
     "<a href=\"http://www.example.com/?a=1&amp;b=2\" target=\"_blank\" "
     ">www.example.com/?a=1&amp;b=2</a>"},
};
// The same test body runs on these rows; the prefix keeps their names apart from those of the tag
// rows.
INSTANTIATE_TEST_SUITE_P(Links, ConvertTest, ::testing::ValuesIn(kLinkCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RtfToHtml, LinkAttributes) {
  TColorStyleArr styles;
  const Bytes body = Body("www.example.com");
  EXPECT_EQ(RtfToHtml(body, "", styles, false),
            "<a href=\"http://www.example.com\">www.example.com</a>");
  // Attributes are trimmed where they are used; only an empty text counts as none.
  EXPECT_EQ(RtfToHtml(body, "  class=\"x\" \t", styles, false),
            "<a href=\"http://www.example.com\" class=\"x\" >www.example.com</a>");
  // Two blanks are not an empty text, so the attribute part is written. Trimming leaves nothing of
  // it but the blanks on its two sides.
  EXPECT_EQ(RtfToHtml(body, "  ", styles, false),
            "<a href=\"http://www.example.com\"  >www.example.com</a>");
}

TEST(RtfToHtml, ShortInputGivesNothing) {
  TColorStyleArr styles;
  // The last input is a complete little document of 11 bytes and still gives an empty fragment,
  // not an error.
  for (const char* input : {"", "0123456789", "{\\rtf1 x}\r\n"})
    EXPECT_EQ(RtfToHtml(input, "", styles, false), "") << input;
}

TEST(RtfToHtml, ColourStylesAndStyleSheet) {
  // The list is passed to each conversion in turn and keeps its colours, as it does for the
  // articles of one page.
  TColorStyleArr styles;
  const Bytes body = Body("Hello \\cf1 red\\cf0 \r\n\\par World", kRed);
  EXPECT_EQ(RtfToHtml(body, "", styles, false), "Hello <span class=\"nd0\">red</span><br />World");
  EXPECT_EQ(MakeStyleSheet(styles), ".nd0{ color: #FF0000 }\r\n");
  // Converted again, or in another article: the same style and class.
  RtfToHtml(body, "", styles, false);
  // The words name the opposite of their colours here: \cf2 is red and \cf1 is blue. Red was met
  // before and keeps nd0 although its number changed from 1 to 2, and blue is new and becomes nd1.
  // The class follows the colour, not the number.
  const Bytes other = Body("\\cf2 blue\\cf1 red",
                           "{\\colortbl ;\\red0\\green0\\blue255;\\red255\\green0\\blue0;}\r\n");
  EXPECT_EQ(RtfToHtml(other, "", styles, false),
            "<span class=\"nd0\">blue</span><span class=\"nd1\">red</span>");
  ASSERT_EQ(styles.size(), 2u);
  EXPECT_EQ(styles[1].Name, "nd1");
  EXPECT_EQ(styles[1].Color, 0x0000FF);
  // Index is the colour's number in the table read last, here 2 for red and 1 for blue. It is what
  // connects \cf words to styles, so it holds for one body only.
  EXPECT_EQ(styles[0].Index, 2);
  EXPECT_EQ(styles[1].Index, 1);
  // The style sheet lists the newest style first.
  EXPECT_EQ(MakeStyleSheet(styles), ".nd1{ color: #0000FF }\r\n.nd0{ color: #FF0000 }\r\n");
  // A body without a colour table leaves every Index at 0.
  RtfToHtml(Body("x"), "", styles, false);
  EXPECT_EQ(styles[0].Index, 0);
  EXPECT_EQ(styles[1].Index, 0);
}

TEST(RtfToHtml, SameColourTwiceInOneTable) {
  TColorStyleArr styles;
  const Bytes body =
      Body("\\cf1 a\\cf2 b", "{\\colortbl ;\\red255\\green0\\blue0;\\red255\\green0\\blue0;}\r\n");
  // A style has room for one Index. The second red entry finds the existing style and replaces 1
  // by 2, so \cf1 matches no style and "a" stays without a span.
  EXPECT_EQ(RtfToHtml(body, "", styles, false), "a<span class=\"nd0\">b</span>");
  ASSERT_EQ(styles.size(), 1u);
  EXPECT_EQ(styles[0].Index, 2);
}

TEST(RtfToHtml, ColourWordThatIsNotANumberStops) {
  TColorStyleArr styles;
  try {
    // The word's number cannot be read as "1x". The conversion stops with an error that quotes the
    // word, so the place can be found in the body.
    RtfToHtml(Body("a\\cf1x b", kRed), "", styles, false);
    FAIL() << "no error";
  } catch (const CorvaneError& e) {
    EXPECT_NE(e.Message().find("\\cf1x"), std::string::npos) << e.Message();
  }
  // A hostile word is named shortened.
  try {
    RtfToHtml(Body("\\cf" + Bytes(10000, 'x') + " b"), "", styles, false);
    FAIL() << "no error";
  } catch (const CorvaneError& e) {
    // The word is about 10000 characters long, so the bound fails if it is quoted in full.
    EXPECT_LT(e.Message().size(), 200u);
  }
}

TEST(RtfToHtml, BodyWithoutSpaceAfterLastBackslash) {
  TColorStyleArr styles;
  // The last run reaches to the end of the text and keeps its character.
  EXPECT_EQ(RtfToHtml(Body("caf\\'e9"), "", styles, false), "caf&eacute;");
  // The last control word has no text behind it and leaves no tag in the result. The blank after
  // \viewkind4 is kept as text.
  EXPECT_EQ(RtfToHtml(Bytes("{\\rtf1\\viewkind4 x\\b") + "\r\n\\par }\r\n", "", styles, false),
            " x");
}

TEST(RtfToHtml, BodyWithoutViewkind4StartsAfterItsHeader) {
  TColorStyleArr styles;
  // The font, colour and generator groups must all be passed over without their text reaching the
  // page, while the colour table is still read, since \cf1 needs its blue.
  const Bytes body =
      "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}{\\colortbl ;\\red0\\green0\\blue255;}"
      "\r\n{\\*\\generator Other 1.0;}\\pard\\cf1 Blue\\cf0  text\r\n\\par }\r\n";
  EXPECT_EQ(RtfToHtml(body, "", styles, false), "<span class=\"nd0\">Blue</span> text");
  // No header groups at all: the document's own control words are dropped.
  EXPECT_EQ(RtfToHtml("{\\rtf1\\ansi\\f0 Plain words\r\n\\par }\r\n", "", styles, false),
            "Plain words");
}

TEST(RtfToHtml, HostileNestingStaysLinearInOutput) {
  // Many open words of one kind under many of another, then their close words: the output
  // stays proportional to the input.
  Bytes text;
  // An open word repeated while its tag is open adds no second tag. If it did, each of the later
  // \i0 words would have to close and reopen up to 2000 bold tags, some four million tags in all.
  for (int i = 0; i < 2000; ++i) text += "\\i x";
  for (int i = 0; i < 2000; ++i) text += "\\b y";
  for (int i = 0; i < 2000; ++i) text += "\\i0 z\\ul\\strike\\cf1 ";
  TColorStyleArr styles;
  const Bytes html = RtfToHtml(Body(text, kRed), "", styles, false);
  // The text has 56000 bytes, so the bound is 1120000, far below what quadratic growth would give.
  EXPECT_LT(html.size(), 20 * text.size());
}

TEST(RtfToHtml, InPiecesGivesTheSameFragment) {
  // Long enough for many pieces, with e-mail links whose local part follows a hand-over, and
  // stretches without delimiters longer than a piece.
  Bytes text;
  for (int i = 0; text.size() < 400000; ++i) {
    text += "word " + std::to_string(i) + " jo" + std::to_string(i) + "@ab.example, \\b www.x" +
            std::to_string(i) + ".example.org\\b0  ";
    // A run of 70000 characters offers no blank at which to cut. The dot comes right after the
    // "y", so the run does not turn into a mail link.
    if (i % 500 == 0) text += Bytes(70000, 'x') + "@y.z ";
  }
  TColorStyleArr styles;
  const Bytes body = Body(text);
  const Bytes whole = RtfToHtml(body, "target=\"_blank\"", styles, false);
  Bytes pieces;
  int count = 0;
  // With a receiver the fragment arrives through the calls, and joining the pieces in the order of
  // arrival must give the whole.
  RtfToHtml(body, "target=\"_blank\"", styles, false, [&](BytesView piece) {
    pieces += piece;
    ++count;
  });
  // Guards the comparison below, which would show little if everything came in one or two pieces.
  EXPECT_GT(count, 5);
  EXPECT_EQ(pieces.size(), whole.size());
  // Compared as a plain truth value so that a difference does not print several hundred kilobytes.
  EXPECT_TRUE(pieces == whole);
}

// The text between control words is looked at sixteen bytes at a time: a byte with an entity,
// a blank after another blank or after a tag, and a line feed are met at every place of a
// piece of any length, and give what escaping the text and cleaning it up give.
TEST(RtfToHtml, SpecialBytesAtEveryPlaceOfAPiece) {
  // Some entries are two bytes long and replace one, so the text grows. They put a blank next to
  // another blank, to a converted character or to ordinary text.
  const Bytes specials[] = {"&", "<", ">", "\"", "\xe9", "\x80", "\xa0", "  ", "\xe9 ", "x "};
  // Lengths up to 40 cover texts shorter than one block of sixteen, the block borders at 16 and
  // 32, and the remainders after them.
  for (std::size_t length = 1; length <= 40; ++length)
    for (std::size_t at = 0; at < length; ++at)
      for (const Bytes& special : specials) {
        Bytes text(length, 'a');
        text.replace(at, 1, special);
        TColorStyleArr styles;
        const Bytes html = RtfToHtml(Body("\\b " + text + "\\b0 x"), "", styles, false);
        // The expected text is built by the slow way, escaping first and cleaning up afterwards.
        // The blank after \b0 only ends the word, so x follows the tag directly.
        EXPECT_EQ(html, CleanUpHtml("<b>" + EscapeHtml(text) + "</b>x")) << text;
      }
}

TEST(EscapeHtml, TableHoldsTheNamedEntitiesOfWindows1252) {
  const auto& table = EntityTable();
  ASSERT_EQ(table.size(), 115u);
  // Strictly ascending also means that no byte has two entries.
  for (std::size_t i = 1; i < table.size(); ++i) EXPECT_LT(table[i - 1].Ch, table[i].Ch);
  const struct {
    unsigned char byte;
    const char* out;
  } cases[] = {{0x22, "&quot;"}, {0x26, "&amp;"},    {0x3C, "&lt;"},   {0x3E, "&gt;"},
               {0x80, "&euro;"}, {0xE9, "&eacute;"}, {0x9F, "&Yuml;"}, {0xFF, "&yuml;"},
               {0x27, "'"},      {0x83, "\x83"},     {0x85, "\x85"},   {0x91, "\x91"},
               {0x92, "\x92"},   {0x93, "\x93"},     {0x94, "\x94"},   {0x95, "\x95"},
               {0xA0, "\xA0"},   {0xAC, "\xAC"},     {0xB6, "\xB6"},   {0x8E, "\x8E"},
               {0x81, "\x81"},   {'{', "{"},         {'\\', "\\"}};
  // Bytes without an entry in the table, such as 0x93 or 0xA0, must pass through unchanged, as
  // must the RTF signs, which mean nothing here.
  for (const auto& c : cases)
    EXPECT_EQ(EscapeHtml(Bytes(1, static_cast<char>(c.byte))), c.out) << int(c.byte);
  // Escaping leaves line ends alone; turning them into blanks is the work of the clean-up.
  EXPECT_EQ(EscapeHtml("a\r\n<b>"), "a\r\n&lt;b&gt;");
}

TEST(FindPlaces, ScansFromTheEndHighestPatternFirst) {
  auto places = [](BytesView text, std::vector<BytesView> patterns) {
    std::vector<std::pair<std::size_t, int>> out;
    for (const auto& p : FindPlaces(text, patterns)) out.emplace_back(p.start, p.pattern);
    return out;
  };
  using V = std::vector<std::pair<std::size_t, int>>;
  // At the end of "ab" the pattern with the higher number is tried first, so "b" wins here and
  // "ab" wins in the next line, where the two are swapped.
  EXPECT_EQ(places("ab", {"ab", "b"}), (V{{1, 1}}));
  EXPECT_EQ(places("ab", {"b", "ab"}), (V{{0, 1}}));
  // Scanning from the end takes the last two letters, which leaves one "a" at the front with no
  // partner.
  EXPECT_EQ(places("aaa", {"aa"}), (V{{1, 0}}));
  // The places come back in text order although they are found from the end.
  EXPECT_EQ(places("x@y www.z", {"www.", "@"}), (V{{1, 1}, {4, 0}}));
  EXPECT_EQ(places("", {"a"}), V{});
}

// FindPlaces passes over bytes that end no pattern in blocks; it must find what a scan of
// every position finds, at every block boundary and whatever bytes the patterns end in.
TEST(FindPlaces, SameAsAScanOfEveryPosition) {
  // The plain version to compare with: it tries the patterns at each end position and uses no
  // blocks.
  const auto scan = [](BytesView text, const std::vector<BytesView>& patterns) {
    TPlaces places;
    for (std::size_t end = text.size(); end > 0;) {
      bool found = false;
      // Counts down with an unsigned number: the test looks at k before it is lowered, so the body
      // sees the last pattern first and 0 last.
      for (std::size_t k = patterns.size(); k-- > 0 && !found;) {
        const BytesView p = patterns[k];
        // An empty pattern has to be skipped. It would match everywhere without moving end, and
        // the loop would never finish.
        if (p.empty() || p.size() > end || text.substr(end - p.size(), p.size()) != p) continue;
        places.push_back({end - p.size(), static_cast<int>(k)});
        // Continues before the match, so places never overlap.
        end -= p.size();
        found = true;
      }
      if (!found) --end;
    }
    std::reverse(places.begin(), places.end());
    return places;
  };
  const std::vector<std::vector<BytesView>> patternSets = {
      {"nntp://", "ftp://", "http://", "https://", "www.", "@"},  // the links' patterns
      {"<del></del>", "<u></u>", "<i></i>", "<b></b>", "<br /> ", " <br />", "\r\n", "  "},
      {"a", "b", "c", "d", "e", "ab"},  // more end bytes than go in one block compare
      {"", "x"},
      {""},
      {"\xff", "\x80/"}};
  // Made mostly of characters from the patterns, so that random texts hold many full and partial
  // matches. The seed is fixed, which makes a failure repeatable.
  const std::string alphabet = "abcdex/:.@wthps<>/ \r\n\xff\x80";
  std::mt19937 random(11);
  for (const auto& patterns : patternSets) {
    for (int round = 0; round < 400; ++round) {
      // The first 100 rounds take each length from 0 to 99 once, so the empty text and the lengths
      // around block borders are met for certain; later rounds go up to 299.
      const std::size_t size = round < 100 ? static_cast<std::size_t>(round) : random() % 300;
      std::string text(size, ' ');
      for (char& c : text) c = alphabet[random() % alphabet.size()];
      const TPlaces got = FindPlaces(text, patterns);
      const TPlaces want = scan(text, patterns);
      // Stops the test on a difference, because the loop below indexes both lists by the same
      // number.
      ASSERT_EQ(got.size(), want.size()) << text;
      for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].start, want[i].start) << text;
        EXPECT_EQ(got[i].pattern, want[i].pattern) << text;
      }
    }
  }
}

// The clean-up as repeated whole passes over the text, each replacing every place found.
Bytes CleanUpByPasses(Bytes text) {
  static const std::vector<BytesView> kFound = {"<del></del>", "<u></u>", "<i></i>", "<b></b>",
                                                "<br /> ",     " <br />", "\r\n",    "  "};
  // Runs parallel to kFound: the pattern number of a place picks its replacement, so both lists
  // must keep the same order and length.
  static const std::vector<BytesView> kBy = {"", "", "", "", "<br />", "<br />", " ", " "};
  // Ends because each replacement is shorter than what it replaces. "a \r\n<br />b" needs three
  // passes: the line end becomes a blank, then the blank before the tag goes, then the other one,
  // giving "a<br />b".
  for (;;) {
    const TPlaces places = FindPlaces(text, kFound);
    if (places.empty()) return text;
    Bytes next;
    std::size_t q = 0;
    for (const auto& p : places) {
      // Copies the untouched text between the previous place and this one; q is where the copying
      // goes on.
      next.append(text, q, p.start - q);
      next += kBy[static_cast<std::size_t>(p.pattern)];
      q = p.start + kFound[static_cast<std::size_t>(p.pattern)].size();
    }
    next.append(text, q);
    text = std::move(next);
  }
}

TEST(CleanUpHtml, Cases) {
  const std::pair<const char*, const char*> cases[] = {
      {"<b></b>", ""},
      {"<b><i><u><del></del></u></i></b>x", "x"},
      {"a \r\n<br />b", "a<br />b"},
      {"a  \r\n  \r\n b", "a b"},
      {"<br />  <br /> x", "<br /><br />x"},
      {"a\r\r\n", "a\r "},
      {"<b> </b>", "<b> </b>"},
  };
  // The reference is checked on the same cases, so that the random comparison below rests on a
  // routine that gives these results too.
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(CleanUpHtml(in), out) << in;
    EXPECT_EQ(CleanUpByPasses(in), out) << in;
  }
}

TEST(CleanUpHtml, SameAsRepeatedPassesOnRandomTexts) {
  // Whole tags are mixed with loose parts such as "<", "b", "/" and a single \r, so a pattern can
  // also come about where pieces meet or where something between them was removed.
  static const std::vector<const char*> kPieces = {
      "<b>", "</b>", "<i>", "</i>", "<u>", "</u>", "<del>", "</del>", "<br />",
      " ",   "\r",   "\n",  "\r\n", "x",   "<",    ">",     "b",      "/"};
  std::mt19937 random(7);
  for (int round = 0; round < 3000; ++round) {
    Bytes text;
    const int n = static_cast<int>(random() % 30);
    for (int i = 0; i < n; ++i) text += kPieces[random() % kPieces.size()];
    // Stops at the first difference and prints its text instead of going on through the remaining
    // rounds.
    ASSERT_EQ(CleanUpHtml(text), CleanUpByPasses(text)) << text;
  }
}

TEST(ReadColorTable, EntriesStylesAndIndexes) {
  // Green is known from an earlier body. It must keep its name and only take the number it has in
  // the new table.
  TColorStyleArr styles = {{0x00FF00, "nd0", 0}};
  ReadColorTable(
      "x{\\colortbl ;\\red255\\green0\\blue0;\\red0\\green255\\blue0;\\red1\\greenX\\blue3;}",
      styles);
  ASSERT_EQ(styles.size(), 3u);
  // Green is the second entry of the table, so its Index becomes 2. Red and the damaged entry are
  // new and are appended as the next styles, with Index 1 and 3.
  EXPECT_EQ(styles[0].Index, 2);
  EXPECT_EQ(styles[1].Color, 0xFF0000);
  EXPECT_EQ(styles[1].Name, "nd1");
  EXPECT_EQ(styles[1].Index, 1);
  EXPECT_EQ(styles[2].Color, 0x010003);  // an unreadable component counts as 0
  EXPECT_EQ(styles[2].Index, 3);
  TColorStyleArr none;
  // A table holding just the default entry and a text without any table both add no style.
  ReadColorTable("{\\colortbl ;}", none);
  ReadColorTable("no table", none);
  EXPECT_TRUE(none.empty());
}

TEST(MakeStyleSheet, PadsAndOrders) {
  EXPECT_EQ(MakeStyleSheet({}), "");
  // Colours are written with six hex digits, so 0x0000FF keeps its leading zeros. The order is
  // again last style first, and an Index of 0 does not keep a style out of the sheet.
  EXPECT_EQ(MakeStyleSheet({{0x0000FF, "nd0", 0}, {0x123456, "nd1", 0}}),
            ".nd1{ color: #123456 }\r\n.nd0{ color: #0000FF }\r\n");
}

}  // namespace
}  // namespace corvane
