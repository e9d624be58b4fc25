// The reply reader: single and multi-line replies, pieces arriving in any split, over-long
// lines split, memory bounded, and replies without a code refused.
#include "upload/ftp_reply.h"

#include <gtest/gtest.h>

namespace corvane::upload {
namespace {

// Feeds the bytes in pieces and takes out the finished replies after each one, since one piece can
// complete several. `piece` must not be 0, or the loop would never advance; the last piece may be
// shorter, as 11 bytes in threes go in as 3, 3, 3 and 2.
std::vector<FtpReply> ReadAll(BytesView bytes, std::size_t piece) {
  FtpReplyReader reader;
  std::vector<FtpReply> replies;
  for (std::size_t i = 0; i < bytes.size(); i += piece) {
    reader.Feed(bytes.substr(i, piece));
    while (reader.HasReply()) replies.push_back(reader.TakeReply());
  }
  // Nothing half-read may remain, so callers have to pass input that ends with a whole reply.
  EXPECT_FALSE(reader.Pending());
  return replies;
}

// The expected lines are written without their line ends, which the reader strips.
struct Case {
  const char* name;
  Bytes input;
  std::vector<std::pair<int, std::vector<Bytes>>> replies;
};

TEST(FtpReplyReader, ReadsEveryShapeInAnySplit) {
  const std::vector<Case> cases = {
      {"single line", "220 Ready\r\n", {{220, {"220 Ready"}}}},
      {"bare LF and no text", "200\n", {{200, {"200"}}}},
      {"two replies in one piece",
       "331 Password\r\n230 In\r\n",
       {{331, {"331 Password"}}, {230, {"230 In"}}}},
      {"multi-line with lines of any form",
       "220-Welcome\r\n 220 not the end\r\n221 other code\r\n220-still going\r\n220 End\r\n",
       {{220,
         {"220-Welcome", " 220 not the end", "221 other code", "220-still going", "220 End"}}}},
      {"blank line between replies",
       "200 A\r\n\r\n200 B\r\n",
       {{200, {"200 A"}}, {200, {"200 B"}}}},
  };
  for (const Case& c : cases) {
    // Pieces of one byte part CR from LF and the digits of a code; pieces of three end the first
    // one right after the code; the last size feeds everything at once.
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, c.input.size()}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      const auto replies = ReadAll(c.input, piece);
      // A wrong count has to stop the test here, because the loop below indexes both lists.
      ASSERT_EQ(replies.size(), c.replies.size());
      for (std::size_t i = 0; i < replies.size(); ++i) {
        EXPECT_EQ(replies[i].code, c.replies[i].first);
        EXPECT_EQ(replies[i].lines, c.replies[i].second);
      }
    }
  }
}

TEST(FtpReplyReader, SplitsOverlongLinesWithoutLosingTheReplyEnd) {
  // A final line longer than the limit, then a second reply: the pieces of the long line
  // stay in the first reply and do not start a reply of their own.
  const Bytes longText(FtpReplyReader::kMaxLine * 2 + 10, 'x');
  // Each long line has 4 + 2 * kMaxLine + 10 bytes, which is 14 more than two full lines can hold.
  // It is therefore cut into three pieces, and the two lines give the six checked below.
  const Bytes input = "250-" + longText + "\r\n250 " + longText + "\r\n226 Done\r\n";
  const auto replies = ReadAll(input, 1000);
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0].code, 250);
  EXPECT_EQ(replies[0].lines.size(), 6u);
  Bytes joined;
  for (const auto& l : replies[0].lines) joined += l;
  EXPECT_EQ(joined, "250-" + longText + "250 " + longText);
  EXPECT_EQ(replies[1].code, 226);
}

TEST(FtpReplyReader, KeepsABoundedReplyWhateverItsShape) {
  // Memory of a reply: its lines' bytes and one string for each line.
  struct Case {
    const char* name;
    Bytes line;
  };
  const Case cases[] = {
      {"long lines", " " + Bytes(100, 'f') + "\r\n"},
      {"empty lines", "\r\n"},
      {"bare line feeds", "\n"},
      {"one-character lines", "x\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FtpReplyReader reader;
    reader.Feed("211-Features\r\n");
    Bytes block;
    // A thousand lines in a block, fed a thousand times, make a million lines. None of them begins
    // with "211 ", so the reply stays open until the end line.
    for (int i = 0; i < 1000; ++i) block += c.line;
    for (int i = 0; i < 1000; ++i) reader.Feed(block);
    reader.Feed("211 End\r\n");
    ASSERT_TRUE(reader.HasReply());
    const FtpReply reply = reader.TakeReply();
    std::size_t kept = 0;
    // Without the size of the string object, empty lines would count as nothing however many were
    // kept.
    for (const auto& l : reply.lines) kept += l.size() + sizeof(Bytes);
    EXPECT_LE(kept, FtpReplyReader::kMaxReplyText + 64);
    EXPECT_EQ(reply.code, 211);
    // The end line has to survive even when the reply has already reached its limit.
    EXPECT_EQ(reply.LastText(), "End");
  }
}

TEST(VisibleText, ControlCharactersBecomeVisibleAndLineBreaksStay) {
  // Control characters appear in caret notation, the byte with bit 0x40 flipped: 0x1b becomes ^[,
  // 0x07 ^G and 0x7f ^?. A CR before LF stays, but a lone CR becomes ^M, as it could overwrite
  // text already shown.
  EXPECT_EQ(VisibleText("550 No\x1b[2J\x1b]0;owned\a way\r\n550 end\x7f\rx"),
            "550 No^[[2J^[]0;owned^G way\r\n550 end^?^Mx");
  // Bytes above 0x7f are not control characters here and pass through unchanged.
  EXPECT_EQ(VisibleText("caf\xe9 \"/www\""), "caf\xe9 \"/www\"");
}

TEST(FtpReplyReader, RefusesRepliesWithoutACode) {
  // In turn: no digits, only two digits, a letter inside the code, a wrong character after it, and
  // a first digit that is too high. Feed itself throws, before any reply can be taken.
  for (const char* input : {"Hello\r\n", "22 short\r\n", "2x0 no\r\n", "220x\r\n", "700 big\r\n"}) {
    SCOPED_TRACE(input);
    FtpReplyReader reader;
    EXPECT_THROW(reader.Feed(input), FtpProtocolError);
  }
}

TEST(FtpReply, TextAndLastText) {
  FtpReply reply{226, {"226-First", "226 Transfer complete."}};
  EXPECT_EQ(reply.Text(), "226-First\r\n226 Transfer complete.");
  // LastText drops the code and the separator after it, while Text keeps both on every line.
  EXPECT_EQ(reply.LastText(), "Transfer complete.");
}

}  // namespace
}  // namespace corvane::upload

namespace corvane::upload {
namespace {

// A password the server echoes on an over-long line is masked in the shown text wherever
// the line is cut and in whatever pieces the bytes arrive; the reply's own lines keep the
// server's bytes for the client to read.
TEST(FtpReplyReader, MasksAnEchoedPasswordWhereverTheLineIsCut) {
  const std::vector<Bytes> secrets = {"Zq9PWDhunter77", "p7"};
  for (const Bytes& secret : secrets) {
    // Both ends are included, so the cut also falls right before the secret and right after it.
    for (std::size_t cut = 0; cut <= secret.size(); ++cut) {
      for (std::size_t piece : {std::size_t{1}, std::size_t{777}, std::size_t{100000}}) {
        SCOPED_TRACE(secret + " cut after " + std::to_string(cut) + ", pieces of " +
                     std::to_string(piece));
        const Bytes head = "530 Login incorrect";
        const Bytes tail = " for password " + secret + ", try again.";
        // 14 is the length of " for password ". Head, padding, those 14 bytes and the first `cut`
        // bytes of the secret add up to exactly kMaxLine, which puts the line's cut at the wanted
        // place.
        const Bytes padding(FtpReplyReader::kMaxLine - head.size() - 14 - cut, '.');
        const Bytes input = "530-" + Bytes(9000, '-') + "\r\n" + head + padding + tail + "\r\n";
        FtpReplyReader reader;
        reader.SetSecrets({secret, ""});
        for (std::size_t i = 0; i < input.size(); i += piece)
          reader.Feed(BytesView(input).substr(i, piece));
        ASSERT_TRUE(reader.HasReply());
        const FtpReply reply = reader.TakeReply();
        Bytes raw;
        for (const Bytes& line : reply.lines) raw += line;
        EXPECT_EQ(raw, "530-" + Bytes(9000, '-') + head + padding + tail);
        for (const Bytes& line : reply.lines) EXPECT_LE(line.size(), FtpReplyReader::kMaxLine);
        Bytes shown = reply.ShownText();
        // Line breaks go first, because a secret split over two lines would otherwise escape the
        // search below.
        std::erase(shown, '\r');
        std::erase(shown, '\n');
        EXPECT_NE(shown.find("for password ***"), Bytes::npos);
        EXPECT_EQ(shown.find(secret), Bytes::npos);
        // The halves are looked for only when both have at least two bytes, since a single
        // character could turn up elsewhere in the text. A cut of 7 gives "Zq9PWDh" and "unter77".
        if (cut > 1 && cut + 1 < secret.size()) {
          EXPECT_EQ(shown.find(secret.substr(0, cut)), Bytes::npos);
          EXPECT_EQ(shown.find(secret.substr(cut)), Bytes::npos);
        }
        EXPECT_NE(shown.find(", try again."), Bytes::npos);
      }
    }
  }
}

}  // namespace
}  // namespace corvane::upload
