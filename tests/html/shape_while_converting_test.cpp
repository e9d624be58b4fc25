// rtf2html decides whether a body is in the editor's shape while it converts it: the decision
// is IsEditorShape's for every body (the recorded tricky ones, and an editor's body with a
// byte taken out or bytes put in at every place), a body in the editor's shape gives
// RtfToHtml's HTML and styles, and one in another shape gives nothing and leaves the styles.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/errors.h"
#include "html/rich_text.h"
#include "html/rtf_to_html.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

const Bytes kBody =
    "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fnil\\fcharset0 Arial;}}\r\n"
    "{\\colortbl ;\\red255\\green0\\blue0;\\red0\\green0\\blue255;}\r\n"
    "\\viewkind4\\uc1\\pard\\f0\\fs20 Caf\\'e9 \\b bold\\b0  \\cf1 red\\cf0  a\\{b\\}c\\\\d "
    "\\u8364 ?\\'80\\'e9t\\i -1\\i0  x\r\n\\par x\\tab y www.example.org \\cf2\\ul "
    "blue\\ulnone\\cf0 "
    "end\r\n\\par }\r\n";

TColorStyleArr SomeStyles() {
  TColorStyleArr styles(1);
  styles[0].Name = "Kept";
  styles[0].Index = 7;
  return styles;
}

bool SameStyles(const TColorStyleArr& a, const TColorStyleArr& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].Name != b[i].Name || a[i].Index != b[i].Index) return false;
  return true;
}

// One body, with conversion of Windows-1252 (the way that decides while converting) and,
// where asked, the other ways. Unless `exact`, a body in the editor's shape may be left to
// the way for other shapes (the few whose start after "\viewkind4" is unusual), which keeps
// it as it is.
void Check(const Bytes& body, bool otherWays = false, bool exact = true) {
  for (int way = 0; way < (otherWays ? 3 : 1); ++way) {
    const bool disable = way == 1;
    const int charset = way == 2 ? 204 : 0;
    const bool shape = IsEditorShape(body);
    TColorStyleArr styles = SomeStyles();
    Bytes html;
    bool converted = false;
    EXPECT_NO_THROW(converted = RtfToHtmlInEditorShape(
                        body, "target=\"_blank\"", styles, disable,
                        [&](BytesView piece) { html.append(piece); }, charset))
        << body;
    if (!shape) {
      EXPECT_FALSE(converted) << body;
      EXPECT_TRUE(html.empty()) << body;
      EXPECT_TRUE(SameStyles(styles, SomeStyles())) << body;
      continue;
    }
    TColorStyleArr expectedStyles = SomeStyles();
    Bytes expected;
    bool fault = false;
    try {
      expected = RtfToHtml(body, "target=\"_blank\"", expectedStyles, disable, charset);
    } catch (const CorvaneError&) {
      fault = true;  // the caller's way for other shapes meets the fault again
    }
    if (fault || (!exact && !converted)) {
      EXPECT_FALSE(converted) << body;
      EXPECT_TRUE(html.empty()) << body;
      EXPECT_TRUE(SameStyles(styles, SomeStyles())) << body;
      continue;
    }
    EXPECT_TRUE(converted) << body;
    EXPECT_EQ(html, expected) << body;
    EXPECT_TRUE(SameStyles(styles, expectedStyles)) << body;
  }
}

TEST(ShapeWhileConverting, AnEditorsBodyWithEveryByteTakenOutOrBytesPutIn) {
  ASSERT_TRUE(IsEditorShape(kBody)) << kBody;
  Check(kBody, true);
  const std::size_t from = kBody.find("\\viewkind4");
  const char* const inserted[] = {
      "{", "}", "\n", "\r",   "\t",         "\\",  "\\~",  "\\'",    "\\'zz", "\\'41", " ",
      "x", "1", "-",  "\\\\", "\r\n\\par ", "\\b", "\\b ", "\\cfz ", "\\*",   "\x01",  "\xe9"};
  for (std::size_t at = from; at <= kBody.size(); ++at) {
    // A digit right after "\viewkind4" is one of the unusual starts.
    const bool exact = at != from + 10;
    if (at < kBody.size()) Check(kBody.substr(0, at) + kBody.substr(at + 1), false, exact);
    for (const char* bytes : inserted)
      Check(kBody.substr(0, at) + bytes + kBody.substr(at), false, exact);
  }
}

TEST(ShapeWhileConverting, HeadersAndEndingsDecideAsBefore) {
  const Bytes end = "\r\n\\par }\r\n";
  for (const Bytes& body : {
           Bytes("{\\rtf1\\viewkind4 x") + end,
           Bytes("{\\rtf1\\viewkind4\\uc1 x") + end,
           Bytes("{\\rtf1\\viewkind45 x") + end,
           Bytes("{\\rtf1\\viewkind4x") + end,
           Bytes("{\\rtf1\\viewkind4") + end,
           Bytes("{\\rtf1 viewkind4\\viewkind4 x") + end,
           Bytes("{\\rtf1\\viewkind4 x\\") + end,
           Bytes("{\\rtf1\\viewkind4 x\\\\") + end,
           Bytes("{\\rtf1\\viewkind4 x\\b") + end,
           Bytes("{\\rtf1\\viewkind4 x\r\n\\par"),
           Bytes("{\\rtf1{\\colortbl ;\\red1\\green2\\blue3;}\\colortbl\\viewkind4 x") + end,
           Bytes("{\\rtf1\\viewkind4 x\r\n\\pard y") + end,
           Bytes("plain text"),
           Bytes(""),
       })
    Check(body, true, false);
}

TEST(ShapeWhileConverting, RecordedTrickyBodiesAndTheirEditorShapes) {
  const std::filesystem::path dir = test::DataDir("html") + "/reshape";
  int bodies = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".rtf") continue;
    ++bodies;
    const Bytes stored = test::ReadFileBytes(entry.path().string());
    SCOPED_TRACE(entry.path().filename().string());
    Check(stored, true);
    Check(BodyFromStoredText(stored), true);
  }
  EXPECT_GT(bodies, 0);
}

}  // namespace
}  // namespace corvane
