/*
 * Converts text between UTF-8, UTF-16 and the code page that a charset number selects.
 * CodePageName turns the number into an iconv name, and IsMultiByte decides the path: single-byte
 * pages use a table of 256 entries in both directions, while multi-byte text goes through iconv on
 * each call, with a table only for DecodeCharacter. Tables are built on first use under a lock and
 * stay for the rest of the program, so references to them remain valid. What can't be converted is
 * replaced by a substitute character instead of stopping the conversion.
 */
#include "core/codec.h"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <map>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace corvane {

// The limits follow the payload of one to four bytes: 7, 11, 16 and 21 bits. U+00E9 gives 0xC0 | 3
// and 0x80 | 0x29, that is C3 A9. The value isn't checked, so a caller has to replace surrogates
// first, as Utf16ToUtf8 does.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

namespace {

// Decodes one UTF-8 character at i; invalid bytes decode as themselves (Latin-1).
char32_t NextUtf8(std::string_view s, std::size_t& i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  // Also false past the end, so a sequence cut off there falls through to the single-byte case at
  // the bottom.
  auto cont = [&](std::size_t k) {
    return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
  };
  if (c < 0x80) {
    ++i;
    return c;
  }
  if ((c & 0xE0) == 0xC0 && cont(1)) {
    char32_t r = ((c & 0x1F) << 6) | (s[i + 1] & 0x3F);
    i += 2;
    return r;
  }
  if ((c & 0xF0) == 0xE0 && cont(1) && cont(2)) {
    char32_t r = ((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
    i += 3;
    return r;
  }
  if ((c & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
    char32_t r = ((c & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) |
                 (s[i + 3] & 0x3F);
    i += 4;
    return r;
  }
  // Moves on by one byte only, so the bytes after a bad one are tried afresh: E9 followed by a
  // blank gives U+00E9 and then the blank.
  ++i;
  return c;
}

// Has to agree with CodePageName: these are the numbers it maps to CP932, CP949, JOHAB, CP936 and
// CP950. A number left out would be read through a table of single bytes.
bool IsMultiByte(int charset) {
  return charset == 128 || charset == 129 || charset == 130 || charset == 134 || charset == 136;
}

// A single-byte code page as a table of 256 code points, built once with iconv. Bytes the
// code page leaves undefined map to the code point of the same value (the C1 controls).
struct SingleByteTable {
  std::array<char32_t, 256> toUnicode{};
  // Kept apart from toUnicode because undefined bytes have an entry there too; DecodeCharacter
  // needs to tell them from real characters.
  std::array<bool, 256> defined{};  // the code page gives the byte a character
  std::unordered_map<char32_t, unsigned char> fromUnicode;
};

const SingleByteTable& TableFor(int charset) {
  static std::mutex mutex;
  static std::map<int, SingleByteTable> tables;
  // Held while the table is built, so threads asking at once get one table. The reference is used
  // after the lock is released, which works because a std::map doesn't move its elements when
  // others are added.
  std::lock_guard lock(mutex);
  auto it = tables.find(charset);
  if (it != tables.end()) return it->second;
  SingleByteTable table;
  std::array<bool, 256> defined{};
  iconv_t cd = iconv_open("UTF-32LE", CodePageName(charset));
  for (int b = 0; b < 256; ++b) {
    char32_t cp = static_cast<char32_t>(b);
    // The lower half is taken as ASCII without asking iconv. If iconv_open failed, everything from
    // 0x80 up stays undefined and maps to its own value.
    defined[static_cast<std::size_t>(b)] = b < 0x80;
    if (b >= 0x80 && cd != reinterpret_cast<iconv_t>(-1)) {
      char in = static_cast<char>(b);
      char out[8];
      char* inp = &in;
      char* outp = out;
      size_t inLeft = 1, outLeft = sizeof out;
      // Puts the converter back in its initial state, so that nothing left from the previous byte
      // gets into this one.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      // The Hebrew and Vietnamese converters hold a letter back until they know whether a
      // combining mark follows: the flush at the end hands it out.
      if (iconv(cd, &inp, &inLeft, &outp, &outLeft) != static_cast<size_t>(-1) &&
          iconv(cd, nullptr, nullptr, &outp, &outLeft) != static_cast<size_t>(-1) && outLeft == 4) {
        // Four of the eight bytes left means exactly one code point was written, lowest byte
        // first: 0x80 in Windows-1252 gives AC 20 00 00, U+20AC. The casts keep a byte from 0x80
        // up from being extended with its sign.
        cp = static_cast<unsigned char>(out[0]) | (static_cast<unsigned char>(out[1]) << 8) |
             (static_cast<unsigned char>(out[2]) << 16) |
             (static_cast<char32_t>(static_cast<unsigned char>(out[3])) << 24);
        defined[static_cast<std::size_t>(b)] = true;
      }
    }
    table.toUnicode[static_cast<std::size_t>(b)] = cp;
  }
  if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
  table.defined = defined;
  // All defined bytes are entered before the first undefined one is placed, so that the check for
  // a taken code point sees every real character.
  for (int b = 0; b < 256; ++b)
    if (defined[static_cast<std::size_t>(b)])
      table.fromUnicode[table.toUnicode[static_cast<std::size_t>(b)]] =
          static_cast<unsigned char>(b);
  // An undefined byte maps to the code point of the same value (the C1 controls), or, where
  // a defined byte of this code page already stands for that character, to a private-use
  // code point, so that every byte maps back to itself.
  for (int b = 0; b < 256; ++b) {
    if (defined[static_cast<std::size_t>(b)]) continue;
    char32_t cp = static_cast<char32_t>(b);
    // Byte 0x81, for example, would move to U+F781.
    if (table.fromUnicode.count(cp)) cp = 0xF700 + static_cast<char32_t>(b);
    table.toUnicode[static_cast<std::size_t>(b)] = cp;
    table.fromUnicode[cp] = static_cast<unsigned char>(b);
  }
  return tables.emplace(charset, std::move(table)).first->second;
}

// A multi-byte code page's bytes: which bytes from 0x80 up stand alone and which lead a pair,
// and the character of every pair, built once with iconv.
struct MultiByteTable {
  // kUndefined is zero, so a fresh table has only undefined bytes; that is also what remains when
  // iconv_open fails.
  enum Kind : unsigned char { kUndefined, kSingle, kLead };
  std::array<Kind, 256> kind{};
  std::array<char32_t, 256> single{};
  std::vector<char32_t> pairs;  // by lead * 256 + trail; 0 for a pair the code page lacks
};

// The one code point iconv makes of `in`, or 0; `incomplete` says it wants more bytes.
char32_t ConvertOne(iconv_t cd, const char* in, std::size_t size, bool* incomplete = nullptr) {
  char out[16];
  char* inp = const_cast<char*>(in);
  char* outp = out;
  size_t inLeft = size, outLeft = sizeof out;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (iconv(cd, &inp, &inLeft, &outp, &outLeft) == static_cast<size_t>(-1)) {
    // EINVAL is iconv's word for input that ends in the middle of a character, which marks a lead
    // byte; an invalid byte gives a different error.
    if (incomplete) *incomplete = errno == EINVAL;
    return 0;
  }
  // After the flush, all the input must be used up and exactly one code point written; a pair that
  // yields two counts as missing.
  if (iconv(cd, nullptr, nullptr, &outp, &outLeft) == static_cast<size_t>(-1) || inLeft != 0 ||
      sizeof out - outLeft != 4)
    return 0;
  return static_cast<unsigned char>(out[0]) | (static_cast<unsigned char>(out[1]) << 8) |
         (static_cast<unsigned char>(out[2]) << 16) |
         (static_cast<char32_t>(static_cast<unsigned char>(out[3])) << 24);
}

const MultiByteTable& MultiTableFor(int charset) {
  static std::mutex mutex;
  static std::map<int, MultiByteTable> tables;
  std::lock_guard lock(mutex);
  auto it = tables.find(charset);
  if (it != tables.end()) return it->second;
  MultiByteTable table;
  // One entry for each two-byte value: lead 0x81 with trail 0x40 is at 0x8140.
  table.pairs.assign(65536, 0);
  iconv_t cd = iconv_open("UTF-32LE", CodePageName(charset));
  if (cd != reinterpret_cast<iconv_t>(-1)) {
    // Bytes below 0x80 are left out, because DecodeCharacter answers them before it looks at the
    // table.
    for (int b = 0x80; b < 0x100; ++b) {
      const char byte = static_cast<char>(b);
      bool incomplete = false;
      const char32_t c = ConvertOne(cd, &byte, 1, &incomplete);
      if (c != 0) {
        table.kind[static_cast<std::size_t>(b)] = MultiByteTable::kSingle;
        table.single[static_cast<std::size_t>(b)] = c;
      } else if (incomplete) {
        table.kind[static_cast<std::size_t>(b)] = MultiByteTable::kLead;
        for (int t = 1; t < 0x100; ++t) {
          const char pair[2] = {byte, static_cast<char>(t)};
          table.pairs[static_cast<std::size_t>(b * 256 + t)] = ConvertOne(cd, pair, 2);
        }
      }
    }
    iconv_close(cd);
  }
  return tables.emplace(charset, std::move(table)).first->second;
}

std::string Convert(const char* to, const char* from, std::string_view in, bool* failed) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    // `failed` is only ever set to true, so the caller has to clear it first. Without a converter
    // the input comes back unchanged.
    if (failed) *failed = true;
    return std::string(in);
  }
  std::string out;
  std::string buffer(4096, '\0');
  char* inp = const_cast<char*>(in.data());
  size_t inLeft = in.size();
  while (inLeft > 0) {
    char* outp = buffer.data();
    size_t outLeft = buffer.size();
    const size_t r = iconv(cd, &inp, &inLeft, &outp, &outLeft);
    out.append(buffer.data(), buffer.size() - outLeft);
    // E2BIG only says that the buffer is full: its content has been appended and the next round
    // goes on from `inp`.
    if (r == static_cast<size_t>(-1) && errno != E2BIG) {
      // A byte that cannot be converted: keep going after it.
      if (failed) *failed = true;
      out += '?';
      // Giving up one byte makes sure the loop ends, even on a character cut off at the end, which
      // iconv would refuse again and again.
      ++inp;
      --inLeft;
    }
  }
  iconv_close(cd);
  return out;
}

}  // namespace

const std::array<int, 19>& CharsetNumbers() {
  // 0, 1 and 2 have no case in CodePageName and so share its default, WINDOWS-1252.
  static const std::array<int, 19> numbers{0,   1,   2,   77,  128, 129, 130, 134, 136, 161,
                                           162, 163, 177, 178, 186, 204, 222, 238, 255};
  return numbers;
}

const char* CodePageName(int charset) {
  switch (charset) {
    case 163: return "WINDOWS-1258";
    case 161: return "WINDOWS-1253";
    case 162: return "WINDOWS-1254";
    case 177: return "WINDOWS-1255";
    case 178: return "WINDOWS-1256";
    case 186: return "WINDOWS-1257";
    case 204: return "WINDOWS-1251";
    case 238: return "WINDOWS-1250";
    case 222: return "CP874";
    case 128: return "CP932";
    case 129: return "CP949";
    case 130: return "JOHAB";
    case 134: return "CP936";
    case 136: return "CP950";
    case 77: return "MACINTOSH";
    case 255: return "CP437";
    default: return "WINDOWS-1252";
  }
}

bool IsSingleByteCharset(int charset) {
  // An unknown number counts as single-byte, which fits the default of CodePageName.
  return !IsMultiByte(charset);
}

std::string BytesToUtf8(BytesView bytes, int charset) {
  // Bytes that can't be converted appear as "?"; with no flag passed, the caller isn't told.
  if (IsMultiByte(charset)) return Convert("UTF-8", CodePageName(charset), bytes, nullptr);
  const SingleByteTable& table = TableFor(charset);
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  for (unsigned char b : bytes) AppendUtf8(out, table.toUnicode[b]);
  return out;
}

bool IsWindows1252(int charset) {
  // Compares the name, not the number, so that every number falling to the default counts.
  return std::string_view(CodePageName(charset)) == "WINDOWS-1252";
}

CodePageChar DecodeCharacter(BytesView bytes, int charset) {
  if (bytes.empty()) return {};
  const auto b = static_cast<unsigned char>(bytes[0]);
  if (b < 0x80) return {b, 1};
  if (IsSingleByteCharset(charset)) {
    const SingleByteTable& table = TableFor(charset);
    // Unlike BytesToUtf8, which keeps an undefined byte recoverable, this reports it as U+FFFD.
    return {table.defined[b] ? table.toUnicode[b] : 0xFFFD, 1};
  }
  const MultiByteTable& table = MultiTableFor(charset);
  switch (table.kind[b]) {
    case MultiByteTable::kSingle: return {table.single[b], 1};
    case MultiByteTable::kLead: {
      // Length 0 says that the second byte is still to come; a caller that advances by the length
      // must stop here or it would loop.
      if (bytes.size() < 2) return {0, 0};
      const char32_t c = table.pairs[b * 256u + static_cast<unsigned char>(bytes[1])];
      // For an unknown pair only the lead byte is consumed, so the second is decoded on its own
      // and an ASCII character there isn't lost.
      return c ? CodePageChar{c, 2} : CodePageChar{0xFFFD, 1};
    }
    default: return {0xFFFD, 1};
  }
}

Bytes Utf8ToBytes(std::string_view utf8, int charset, bool* lossy) {
  if (IsMultiByte(charset)) return Convert(CodePageName(charset), "UTF-8", utf8, lossy);
  const SingleByteTable& table = TableFor(charset);
  Bytes out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const char32_t c = NextUtf8(utf8, i);
    // The map also holds the substitutes given to undefined bytes, so these return to the byte
    // they came from. A character without an entry costs one "?", however many UTF-8 bytes it had.
    auto it = table.fromUnicode.find(c);
    if (it != table.fromUnicode.end()) {
      out += static_cast<char>(it->second);
    } else {
      out += '?';
      if (lossy) *lossy = true;
    }
  }
  return out;
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    // The result for a byte that can't start a character, such as a stray continuation byte.
    // NextUtf8 differs: it takes bad bytes as Latin-1.
    char32_t c = 0xFFFD;
    std::size_t n = 1;
    if (b < 0x80) {
      c = b;
    } else if ((b & 0xE0) == 0xC0) {
      n = 2;
    } else if ((b & 0xF0) == 0xE0) {
      n = 3;
    } else if ((b & 0xF8) == 0xF0) {
      n = 4;
    }
    if (n > 1) {
      if (i + n > utf8.size()) {
        n = 1;
      } else {
        // Keeps the payload bits of the first byte: the mask is 0x1F for two bytes, 0x0F for three
        // and 0x07 for four.
        c = b & (0x7F >> n);
        for (std::size_t k = 1; k < n; ++k) {
          const auto cb = static_cast<unsigned char>(utf8[i + k]);
          if ((cb & 0xC0) != 0x80) {
            c = 0xFFFD;
            // Skips only the bytes that fitted, so the offending one starts the next character: E2
            // 82 41 gives U+FFFD and then "A".
            n = k;
            break;
          }
          c = (c << 6) | (cb & 0x3F);
        }
      }
    }
    i += n;
    if (c >= 0x10000 && c <= 0x10FFFF) {
      // U+1F600 leaves 0xF600, whose upper ten bits (0x3D) and lower ten (0x200) give D83D DE00.
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c > 0x10FFFF ? 0xFFFD : c);
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    char32_t c = utf16[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF) {
      // The reverse of the split in Utf8ToUtf16: D83D DE00 gives 0x10000 + 0xF400 + 0x200,
      // U+1F600. The second unit is consumed here as well.
      c = 0x10000 + ((c - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // A surrogate without its partner is no character, and AppendUtf8 would encode it as it
      // stands.
      c = 0xFFFD;
    }
    AppendUtf8(out, c);
  }
  return out;
}

}  // namespace corvane
