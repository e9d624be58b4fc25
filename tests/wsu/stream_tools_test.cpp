// The stream primitives: encodings, reads past the end, line lists and scrambling.
#include "wsu/stream_tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "core/errors.h"

namespace corvane {
namespace {

// Builds a byte string from numbers. The length comes from the list, so zero bytes are kept, and
// 0xFF narrows to the char with the same bits.
Bytes Hex(std::initializer_list<int> bytes) {
  Bytes out;
  for (int b : bytes) out.push_back(static_cast<char>(b));
  return out;
}

// The reader gets the bytes spelled out in the table, not the writer's output, so the same mistake
// in both directions cannot cancel out.
TEST(StreamTools, IntegersAreLittleEndianTwosComplement) {
  const struct {
    std::int32_t value;
    Bytes bytes;
  } cases[] = {
      {0, Hex({0, 0, 0, 0})},
      {12, Hex({12, 0, 0, 0})},
      {0x12345678, Hex({0x78, 0x56, 0x34, 0x12})},
      {-1, Hex({0xFF, 0xFF, 0xFF, 0xFF})},
      {INT32_MIN, Hex({0, 0, 0, 0x80})},
  };
  for (const auto& c : cases) {
    Bytes out;
    WriteInt(c.value, out);
    EXPECT_EQ(out, c.bytes) << c.value;
    StreamReader in(c.bytes);
    EXPECT_EQ(ReadInt(in), c.value);
    // An integer takes exactly four bytes; one left over would shift every field that follows.
    EXPECT_EQ(in.Left(), 0u);
  }
}

// The test is for equality with 0xFF, not for being nonzero: 1 reads as false, so a writer that
// stored 1 for true would lose the flag.
TEST(StreamTools, OnlyByte255ReadsAsTrue) {
  const struct {
    int byte;
    bool value;
  } cases[] = {{0, false}, {1, false}, {0x7F, false}, {0xFE, false}, {0xFF, true}};
  for (const auto& c : cases) {
    StreamReader in(Hex({c.byte}));
    EXPECT_EQ(ReadBool(in), c.value) << c.byte;
  }
  Bytes out;
  WriteBool(true, out);
  WriteBool(false, out);
  EXPECT_EQ(out, Hex({0xFF, 0}));
}

// 1.5 is the double 0x3FF8000000000000, stored low byte first, so F8 3F comes last. Both dates
// have exact binary forms, which lets them be compared with EXPECT_EQ.
TEST(StreamTools, DatesAreDoublesOfDays) {
  Bytes out;
  WriteDate(1.5, out);  // 1899-12-31 12:00
  EXPECT_EQ(out, Hex({0, 0, 0, 0, 0, 0, 0xF8, 0x3F}));
  WriteDate(45000.25, out);
  // A byte behind the two dates shows that each read moved on by eight, and 200 that a byte above
  // 127 does not come back negative.
  WriteByte(200, out);
  StreamReader in(out);
  EXPECT_EQ(ReadDate(in), 1.5);
  EXPECT_EQ(ReadDate(in), 45000.25);
  EXPECT_EQ(ReadByte(in), 200);
}

TEST(StreamTools, StringsCarryEveryByte) {
  // The length is given because a plain literal would end at the NUL, leaving only "a".
  const Bytes text("a\0b\x80\xff", 5);
  Bytes out;
  WriteStr(text, out);
  EXPECT_EQ(out, Hex({5, 0, 0, 0}) + text);
  StreamReader in(out);
  EXPECT_EQ(ReadStr(in), text);
}

// The counts are 0, -1 and the lowest 32-bit value. None may be taken as a large unsigned length,
// and the "xyz" behind them must stay unread.
TEST(StreamTools, CountZeroOrNegativeReadsEmptyAndConsumesFourBytes) {
  for (const Bytes& count :
       {Hex({0, 0, 0, 0}), Hex({0xFF, 0xFF, 0xFF, 0xFF}), Hex({0, 0, 0, 0x80})}) {
    StreamReader in(count + "xyz");
    EXPECT_EQ(ReadStr(in), "");
    EXPECT_EQ(in.Position(), 4u);
  }
}

// The offset in an error is where the failing piece begins. A string whose count was read but
// whose text is short therefore reports offset 4, not 0.
TEST(StreamTools, ReadsPastTheEndAreStreamReadErrors) {
  const struct {
    const char* name;
    Bytes data;
    std::function<void(StreamReader&)> read;
    const char* detail;
  } cases[] = {
      {"int", "abc", [](StreamReader& s) { ReadInt(s); },
       "offset 0: needs 4 bytes for an integer, 3 left"},
      {"byte", "", [](StreamReader& s) { ReadByte(s); },
       "offset 0: needs 1 bytes for a byte, 0 left"},
      {"bool", "", [](StreamReader& s) { ReadBool(s); }, "needs 1 bytes for a boolean"},
      {"date", "1234567", [](StreamReader& s) { ReadDate(s); }, "needs 8 bytes for a date, 7 left"},
      {"string", Hex({10, 0, 0, 0}) + "abc", [](StreamReader& s) { ReadStr(s); },
       "offset 4: needs 10 bytes for a string, 3 left"},
      // A count near 2^31 is refused before anything is allocated.
      {"huge string", Hex({0xFF, 0xFF, 0xFF, 0x7F}), [](StreamReader& s) { ReadStr(s); },
       "offset 4: needs 2147483647 bytes for a string, 0 left"},
      {"lines", Hex({3, 0, 0, 0}) + "a", [](StreamReader& s) { ReadLines(s); }, "needs 3 bytes"},
  };
  for (const auto& c : cases) {
    StreamReader in(c.data);
    try {
      c.read(in);
      // Reached only when the read returned normally; an exception of another type passes the
      // catch and fails the test by itself.
      ADD_FAILURE() << c.name << ": no error";
    } catch (const CorvaneError& e) {
      EXPECT_EQ(e.Message(), "Stream read error") << c.name;
      EXPECT_NE(e.Detail().find(c.detail), std::string::npos) << c.name << ": " << e.Detail();
    }
  }
}

TEST(StreamTools, WriteLinesEndsEveryLineWithCrLf) {
  const struct {
    Bytes text;
    Bytes stored;
  } cases[] = {
      {"", ""},
      {"a", "a\r\n"},
      {"a\nb", "a\r\nb\r\n"},
      {"a\rb\r\n", "a\r\nb\r\n"},
      {"a\r\n\r\nb", "a\r\n\r\nb\r\n"},
      {Bytes("a\0b\nc", 5), "a\r\n"},  // a NUL byte ends the text
      {"\xe9t\xe9", "\xe9t\xe9\r\n"},
  };
  for (const auto& c : cases) {
    Bytes out;
    WriteLines(c.text, out);
    Bytes expected;
    // The count covers the bytes after the line ends were put in: "a\nb" has three bytes but is
    // stored as six, so its count is 6.
    WriteInt(static_cast<std::int32_t>(c.stored.size()), expected);
    EXPECT_EQ(out, expected + c.stored) << c.text;
    StreamReader in(out);
    EXPECT_EQ(ReadLines(in), c.stored);
  }
}

TEST(StreamTools, ReadLinesTurnsLoneLineFeedsIntoCrLf) {
  // WriteStr stores the text untouched. WriteLines would mend the line feeds itself and leave
  // ReadLines nothing to do.
  Bytes out;
  WriteStr("one\ntwo\n", out);
  StreamReader in(out);
  EXPECT_EQ(ReadLines(in), "one\r\ntwo\r\n");
}

// Whatever ends the lines of a stored text (CR LF, CR, LF, in any mix), reading gives every
// line ended by CR LF, up to a NUL.
TEST(StreamTools, ReadLinesEndsEveryStoredLineWithCrLf) {
  // CR LF counts as one line end, any other order as two. In "\r\r\n" the first CR stands alone
  // and the second pairs with the LF, giving two ends; "\n\r" gives two as well.
  const struct {
    Bytes stored;
    Bytes read;
  } cases[] = {
      {"\r\n", "\r\n"},
      {"\n\n", "\r\n\r\n"},
      {"\r\r\n", "\r\n\r\n"},
      {"\n\r", "\r\n\r\n"},
      {"a\r", "a\r\n"},
      {"a\rb\rc", "a\r\nb\r\nc\r\n"},
      {"a\nb\r\nc\rd\n\re", "a\r\nb\r\nc\r\nd\r\n\r\ne\r\n"},
      {Bytes("a\r\n\0b\r\n", 7), "a\r\n"},
      {Bytes("\0a", 2), ""},
      {"{\\rtf1 x}\r\n\\par }\r\n", "{\\rtf1 x}\r\n\\par }\r\n"},
      // Longer texts, looked at sixteen bytes at a time: a line end across the edge of two
      // such blocks, tabs, and what needs mending far into the text.
      {"fifteen bytes..\r\nsecond line", "fifteen bytes..\r\nsecond line\r\n"},
      {"sixteen bytes...\r\n\tand a tab\r\n", "sixteen bytes...\r\n\tand a tab\r\n"},
      {"a long first line of text\r\nthen a lone CR\rend",
       "a long first line of text\r\nthen a lone CR\r\nend\r\n"},
      {"a long first line of text\r\nthen a lone LF\n",
       "a long first line of text\r\nthen a lone LF\r\n"},
      {Bytes("a long first line of text\r\nthen\0 a NUL", 38),
       "a long first line of text\r\nthen\r\n"},
      {"a long last line that ends in a CR\r", "a long last line that ends in a CR\r\n"},
  };
  for (const auto& c : cases) {
    Bytes out;
    WriteStr(c.stored, out);
    StreamReader in(out);
    EXPECT_EQ(ReadLines(in), c.read) << c.stored;
    // The whole stored text is consumed even where a NUL cuts the result short, so the next field
    // is read from its right place.
    EXPECT_EQ(in.Left(), 0u);
  }
}

TEST(StreamTools, KeystreamIsFixedByTheKey) {
  // Part of the file format: every file ever written depends on these bytes.
  const Bytes zeros(8, '\0');
  // A zero byte scrambles to the keystream byte itself, so text of zeros lays the keystream bare.
  EXPECT_EQ(ScrambleText(0x00, zeros), Hex({0x80, 0x84, 0xee, 0x99, 0xa2, 0xd5, 0xa8, 0x94}));
  EXPECT_EQ(ScrambleText(FileKey, zeros), Hex({0x9e, 0xcb, 0xf2, 0xf9, 0xee, 0xdd, 0x8e, 0xa7}));
  EXPECT_EQ(ScrambleText(FtpPasswordKey, zeros),
            Hex({0xf0, 0xe7, 0xad, 0xb6, 0x99, 0xbf, 0xf3, 0xe4}));
}

TEST(StreamTools, ScramblingTwiceGivesTheTextBack) {
  // Every byte value once, so the round trip covers bytes with the high bit set as well as ASCII.
  Bytes high;
  for (int b = 0; b < 256; ++b) high.push_back(static_cast<char>(b));
  for (std::uint8_t key : {FileKey, FtpPasswordKey, SettingsPasswordKey, EditorPasswordKey,
                           LocalizationKey, std::uint8_t{0}, std::uint8_t{255}}) {
    for (const Bytes& text : {Bytes(), Bytes("password"), high}) {
      const Bytes once = ScrambleText(key, text);
      EXPECT_EQ(once.size(), text.size());
      EXPECT_EQ(ScrambleText(key, once), text);
    }
    // The keystream itself scrambles to NUL bytes, and they are kept over the full length.
    const Bytes keystream = ScrambleText(key, Bytes(32, '\0'));
    EXPECT_EQ(ScrambleText(key, keystream), Bytes(32, '\0'));
  }
}

// The keystream byte by byte, straight from its definition.
Bytes PlainKeystream(std::uint8_t key, std::size_t size) {
  Bytes out;
  std::uint32_t state = key;
  for (std::size_t i = 0; i < size; ++i) {
    // The state wraps modulo 2^32, which unsigned arithmetic guarantees. It is advanced before
    // use, so the key itself never yields a byte.
    state = state * 134775813u + 1u;
    // The top seven bits of the state are kept and the high bit is set, giving 0x80 to 0xFF. A
    // state of 134775814 shifted by 25 leaves 4, which becomes 0x84.
    out.push_back(static_cast<char>((state >> 25) | 0x80u));
  }
  return out;
}

TEST(StreamTools, LongStreamsFollowTheSequenceToTheirLastByte) {
  // Lengths around the runs the fast scrambling works on at once.
  for (std::size_t size : {1u, 31u, 127u, 128u, 129u, 255u, 256u, 1000u, 70001u}) {
    const Bytes zeros(size, '\0');
    EXPECT_EQ(ScrambleText(FileKey, zeros), PlainKeystream(FileKey, size)) << size;
  }
}

TEST(StreamTools, ScramblingInPiecesGivesTheWhole) {
  Bytes text;
  for (int i = 0; i < 5000; ++i) text.push_back(static_cast<char>(i * 7 % 251));
  const Bytes whole = ScrambleText(FileKey, text);
  // The sizes of the pieces in turn, repeated to the end of the text.
  const std::vector<std::vector<std::size_t>> cases = {
      {1}, {128}, {129}, {4096}, {5000}, {7, 121, 128, 1, 300}, {0, 3, 0, 250}};
  for (const auto& sizes : cases) {
    Bytes pieces = text;
    // One scrambler serves all pieces because it carries the place in the keystream from one Apply
    // to the next. A new one for each piece would start the keystream again.
    StreamScrambler scrambler(FileKey);
    std::size_t at = 0;
    // A piece of size 0 leaves `at` where it is while k moves on, so the loop ends only if each
    // list holds some size above zero.
    for (std::size_t k = 0; at < pieces.size(); ++k) {
      // The last piece is cut to what is left: with pieces of 129, 38 of them cover 4902 bytes and
      // the last has 98.
      const std::size_t n = std::min(sizes[k % sizes.size()], pieces.size() - at);
      scrambler.Apply(pieces.data() + at, n);
      at += n;
    }
    EXPECT_EQ(pieces, whole) << "first piece " << sizes[0];
  }
}

// Only a byte equal to its keystream byte scrambles to NUL. Keystream bytes are at least 0x80 and
// ASCII at most 0x7F, so they never meet.
TEST(StreamTools, ScrambledAsciiIsNeverNul) {
  Bytes ascii;
  for (int round = 0; round < 4; ++round)
    for (int b = 0; b < 128; ++b) ascii.push_back(static_cast<char>(b));
  for (char c : ScrambleText(FileKey, ascii)) EXPECT_NE(c, '\0');
}

TEST(StreamTools, ScrambleStreamWorksInPlaceAndRewinds) {
  StreamReader empty;
  ScrambleStream(FileKey, empty);
  EXPECT_EQ(empty.Size(), 0u);

  StreamReader in(Bytes("hello world"));
  // Starting from the middle shows that the position is ignored: all of the data is scrambled,
  // "hello" included, and the reader is left at the start.
  in.Seek(5);
  ScrambleStream(FileKey, in);
  EXPECT_EQ(in.Position(), 0u);
  EXPECT_EQ(in.Data(), ScrambleText(FileKey, "hello world"));
  // Each call starts the keystream afresh from the key, which is why a second call undoes the
  // first.
  ScrambleStream(FileKey, in);
  EXPECT_EQ(in.Data(), "hello world");
}

}  // namespace
}  // namespace corvane
