// Bodies in another shape than the editor's, brought to the editor's shape in one pass: the
// result is byte for byte the one recorded for each tricky body (made before the one-pass
// reading existed), the one that reading the body into paragraphs and writing them gives,
// and the HTML and style sheet made from it are the recorded ones.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/codec.h"
#include "html/rich_text.h"
#include "html/rtf_to_html.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

// What rtf2html does with a body: the editor's shape as it stands, others brought to it.
struct Html {
  Bytes html, css;
};
Html ToHtml(BytesView stored) {
  const Bytes rtf = IsEditorShape(stored) ? Bytes(stored) : BodyFromStoredText(stored);
  TColorStyleArr styles;
  Html h;
  h.html = RtfToHtml(rtf, "target=\"_blank\"", styles, false);
  h.css = MakeStyleSheet(styles);
  return h;
}

// The old way of bringing RTF to the editor's shape, still there in its two halves.
Bytes ReadThenWrite(BytesView stored, int charset) {
  if (stored.empty() || IsEditorShape(stored)) return Bytes(stored);
  if (!IsRtf(stored)) return BodyFromStoredText(stored, charset);
  return WriteRtf(ReadRtf(stored, charset), charset);
}

constexpr int kCharsets[] = {0, 204, 128};

// tests/html/data/reshape: NAME.rtf with NAME.body<charset>, NAME.html and NAME.css recorded.
TEST(BodyReshape, TrickyBodiesGiveTheRecordedResults) {
  const std::filesystem::path dir = test::DataDir("html") + "/reshape";
  int bodies = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".rtf") continue;
    ++bodies;
    const std::string stem = (dir / entry.path().stem()).string();
    const Bytes stored = test::ReadFileBytes(entry.path().string());
    SCOPED_TRACE(entry.path().filename().string());
    for (int charset : kCharsets) {
      const Bytes body = BodyFromStoredText(stored, charset);
      EXPECT_EQ(body, test::ReadFileBytes(stem + ".body" + std::to_string(charset)))
          << "charset " << charset;
      EXPECT_EQ(body, ReadThenWrite(stored, charset)) << "charset " << charset;
      if (!stored.empty()) {
        EXPECT_TRUE(IsEditorShape(body)) << "charset " << charset;
      }
    }
    const Html h = ToHtml(stored);
    EXPECT_EQ(h.html, test::ReadFileBytes(stem + ".html"));
    EXPECT_EQ(h.css, test::ReadFileBytes(stem + ".css"));
  }
  EXPECT_GE(bodies, 30);
}

// The recorded results only hold their hashes for bodies of megabytes, built here.
Bytes HugeBody(int which) {
  const Bytes header =
      "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1033{\\fonttbl{\\f0\\fnil\\fcharset0 Times New "
      "Roman;}}\r\n{\\colortbl ;\\red200\\green0\\blue0;\\red0\\green128\\blue0;}\r\n\\viewkind4"
      "\\uc1\\pard\\f0\\fs24 ";
  Bytes s;
  switch (which) {
    case 0:  // many short paragraphs of mixed runs, LF line ends
      s = header;
      for (int i = 0; i < 40000; ++i)
        s += "word {\\b bold " + std::to_string(i) + "}\\'e9 \\u8364? \\cf" +
             std::to_string(i % 3) + " colour\\cf0  www.example.org\n\\par ";
      s += "\\par }\n";
      return s;
    case 1:  // one paragraph of 1.5 MB of plain words
      s = header;
      while (s.size() < 1500000) s += "plain words in one long paragraph with no break at all\n";
      s += "}";
      return s;
    case 2:  // plain text of 1 MB with LF line ends
      while (s.size() < 1000000) s += "a line of plain text \xe9 {x} \\ www.example.org\n";
      return s;
    default:  // many format changes and no paragraph break
      s = header;
      for (int i = 0; i < 100000; ++i) s += (i % 2) ? "\\b x\\b0 y" : "{\\i z}\\'41";
      s += "}";
      return s;
  }
}

std::uint64_t Fnv(BytesView s) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

TEST(BodyReshape, HugeBodiesGiveTheRecordedResults) {
  const struct {
    int which;
    std::size_t bodySize;
    std::uint64_t bodyHash;
    std::size_t htmlSize;
    std::uint64_t htmlHash;
    std::size_t cssSize;
    std::uint64_t cssHash;
  } cases[] = {
      {0, 2695735, 0x8a78ec2d0b3f9886ull, 5455540, 0x5f5fb90ae6b14906ull, 48,
       0x27c7c28a8c370bf3ull},
      {1, 1472708, 0x1fd3238c7ee505c1ull, 1472580, 0xe44c7eee06bafb2full, 0, 0x14650fb0739d0383ull},
      {2, 1266832, 0x8d1eb873f84d6216ull, 2466747, 0x3b6796fd2a4dcd06ull, 0, 0x14650fb0739d0383ull},
      {3, 900127, 0x3083f05ee22bde2bull, 900000, 0x32c3c34b0e77f143ull, 0, 0x14650fb0739d0383ull},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.which);
    const Bytes stored = HugeBody(c.which);
    const Bytes body = BodyFromStoredText(stored);
    EXPECT_EQ(body.size(), c.bodySize);
    EXPECT_EQ(Fnv(body), c.bodyHash);
    EXPECT_TRUE(body == ReadThenWrite(stored, 0));
    const Html h = ToHtml(stored);
    EXPECT_EQ(h.html.size(), c.htmlSize);
    EXPECT_EQ(Fnv(h.html), c.htmlHash);
    EXPECT_EQ(h.css.size(), c.cssSize);
    EXPECT_EQ(Fnv(h.css), c.cssHash);
  }
}

// Reading and writing in one pass agrees with reading into paragraphs and writing them, on
// the bodies of the other tests and on the fuzzer's finds, in every character set offered.
TEST(BodyReshape, OnePassAgreesWithReadingThenWriting) {
  std::vector<Bytes> bodies = {
      "{\\rtf1}",
      "{\\rtf1 ",
      "{\\rtf1 \\",
      "{\\rtf1 \\'",
      "{\\rtf1 \\'4",
      "{\\rtf1 \\u",
      "{\\rtf1 \\u-99999999999?",
      "{\\rtf1 {{{{ x",
      "{\\rtf1 x}}}} y",
      "{\\rtf1 \\bin999999 x",
      "{\\rtf1 \\par}",
      "{\\rtf1 \\par\\par}",
      "{\\rtf1 a\\par}",
      "{\\rtf1 a\\par\\par b\\par}",
      "{\\rtf1 \\uc0\\u55357\\u56832 \\u56832 \\u55357 x}",
      "{\\rtf1 \\b\\b0 \\i\\i0 {\\cf1}}",
      "{\\rtf1{\\colortbl;\\red1\\green2\\blue3;}\\cf1 \\'e9\\'81\\'ff{\\v hidden}\\tab\\'0d\\'00}",
      "{\\rtf1 \\'82\\'a0\\'e9\\'41 \\'81\\'40 \\'a4\\'a4\\'c8}",  // lead bytes of wide code pages
      "{\\rtf1 \xe9\xc3\xa9\x82\xa0\x01\x7f\t\\~\\_\\-}"};
  for (const char* folder : {"rtf", "fuzz"}) {
    const std::filesystem::path dir = test::DataDir("html") + "/" + folder;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
      if (entry.is_regular_file()) bodies.push_back(test::ReadFileBytes(entry.path().string()));
  }
  for (const Bytes& stored : bodies)
    for (int charset : CharsetNumbers())
      EXPECT_EQ(BodyFromStoredText(stored, charset), ReadThenWrite(stored, charset))
          << "charset " << charset << ": " << stored.substr(0, 200);
}

}  // namespace
}  // namespace corvane
