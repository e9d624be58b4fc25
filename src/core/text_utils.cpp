/*
 * Parses numbers, splits and joins lines, and trims, compares and encodes byte strings. The
 * functions share no state and return new values, leaving their input as it was. Number parsing
 * reports bad input as an empty optional. Characters are compared by byte value, so the locale
 * plays no part.
 */
#include "core/text_utils.h"

#include <limits>

namespace corvane {

std::optional<std::int32_t> ParseWholeNumber(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Catches both an empty text and a sign on its own.
  if (i == text.size()) return std::nullopt;
  std::int64_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // Checked at each digit, so a long run of digits cannot overflow 64 bits. One above the
    // maximum passes here because "-2147483648" is valid; without the minus sign the range check
    // below refuses it.
    if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<std::int32_t>::max() ||
      value < std::numeric_limits<std::int32_t>::min())
    return std::nullopt;
  return static_cast<std::int32_t>(value);
}

// A plus sign and leading zeros are accepted: "+0080" gives 80.
std::optional<int> ParsePort(std::string_view text) {
  const auto n = ParseWholeNumber(text);
  if (!n || *n < 1 || *n > 65535) return std::nullopt;
  return *n;
}

std::vector<Bytes> SplitLines(BytesView text) {
  std::vector<Bytes> lines;
  Bytes current;
  bool pending = false;  // a line has been started (text seen since the last break)
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\0') break;
    if (c == '\r' || c == '\n') {
      lines.push_back(std::move(current));
      // A moved-from string has no specified content, so it is cleared before reuse.
      current.clear();
      pending = false;
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      continue;
    }
    current.push_back(c);
    pending = true;
  }
  // Only a started line is added: "a\n" gives one line, "a\n\nb" gives "a", "" and "b".
  if (pending) lines.push_back(std::move(current));
  return lines;
}

Bytes JoinLines(const std::vector<Bytes>& lines) {
  Bytes out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += kCrLf;
    out += lines[i];
  }
  return out;
}

Bytes NormalizeLines(BytesView text) {
  return JoinLines(SplitLines(text));
}

bool StartsWith(BytesView text, BytesView prefix) {
  // substr stops at the end of the text, so a text shorter than the prefix simply compares
  // unequal.
  return text.substr(0, prefix.size()) == prefix;
}

bool EndsWith(BytesView text, BytesView suffix) {
  // The size test comes first because the subtraction would wrap around for a short text.
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

Bytes ToLowerAscii(BytesView text) {
  Bytes out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

Bytes TrimBlanks(BytesView text) {
  std::size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= 32) --e;
  return Bytes(text.substr(b, e - b));
}

std::string Base64Encode(BytesView data) {
  static const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for fewer than two bytes.
  for (; i + 2 < data.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(data[i]) << 16) |
                       (static_cast<unsigned char>(data[i + 1]) << 8) |
                       static_cast<unsigned char>(data[i + 2]);
    out += kBase64[v >> 18];
    out += kBase64[(v >> 12) & 63];
    out += kBase64[(v >> 6) & 63];
    out += kBase64[v & 63];
  }
  // One byte left gives two characters and "==", two give three and "=": "M" becomes "TQ==", "Ma"
  // becomes "TWE=".
  if (i < data.size()) {
    unsigned v = static_cast<unsigned char>(data[i]) << 16;
    if (i + 1 < data.size()) v |= static_cast<unsigned char>(data[i + 1]) << 8;
    out += kBase64[v >> 18];
    out += kBase64[(v >> 12) & 63];
    out += i + 1 < data.size() ? kBase64[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// "/" passes unchanged unless alsoEscaped names it. "a b%.jpg" becomes "a%20b%25.jpg".
std::string PercentEncode(BytesView name, std::string_view alsoEscaped) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(name.size());
  for (char ch : name) {
    // Unsigned, so that bytes from 0x80 up meet the c >= 0x7f test and give valid indexes into
    // kHex.
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7f || ch == '"' || ch == '<' || ch == '>' || ch == '%' || ch == '#' ||
        ch == '?' || alsoEscaped.find(ch) != std::string_view::npos) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace corvane
