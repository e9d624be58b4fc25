/*
 * Turns the record text into key and value pairs and back. Parsing is all or nothing: one damaged
 * pair refuses the whole text. Escaping keeps ";" and "=" out of written keys and values, so the
 * separators can be searched for before anything is unescaped.
 */
#include "document/extension_record.h"

namespace corvane {

namespace {

bool PlainByte(unsigned char c) {
  return c > 0x20 && c < 0x7f && c != '%' && c != ';' && c != '=';
}

void AppendEscaped(Bytes& out, BytesView text) {
  static const char kHex[] = "0123456789ABCDEF";
  for (char ch : text) {
    // Where char is signed, a byte of 0x80 or more would be negative, and the shift below would
    // index outside kHex.
    const auto c = static_cast<unsigned char>(ch);
    if (PlainByte(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::optional<Bytes> Unescape(BytesView text) {
  Bytes out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must be there: "%4" at the end is refused. Decoded bytes are not looked at
    // again, so "%253B" gives "%3B".
    if (i + 2 >= text.size() || Hex(text[i + 1]) < 0 || Hex(text[i + 2]) < 0) return std::nullopt;
    out += static_cast<char>(Hex(text[i + 1]) * 16 + Hex(text[i + 2]));
    i += 2;
  }
  return out;
}

}  // namespace

std::optional<ExtensionPairs> ParseExtensionRecord(BytesView text, std::string* reason) {
  auto refuse = [&](std::string why) -> std::optional<ExtensionPairs> {
    if (reason) *reason = std::move(why);
    return std::nullopt;
  };
  ExtensionPairs pairs;
  if (text.empty()) return pairs;
  const BytesView prefix(kExtensionPrefix);
  if (text.substr(0, prefix.size()) != prefix)
    return refuse("the file keeps other text in the place of the extension settings");
  BytesView rest = text.substr(prefix.size());
  while (!rest.empty()) {
    const std::size_t end = rest.find(';');
    // A last pair without its ";" may have lost part of its value, so it is not accepted.
    if (end == BytesView::npos) return refuse("the extension settings of the file are cut off");
    const BytesView item = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    const std::size_t eq = item.find('=');
    // An empty key is refused, an empty value is not: "a=;" gives "a" and empty text.
    if (eq == BytesView::npos || eq == 0)
      return refuse("the extension settings of the file are damaged");
    auto key = Unescape(item.substr(0, eq));
    auto value = Unescape(item.substr(eq + 1));
    if (!key || !value) return refuse("the extension settings of the file are damaged");
    pairs.emplace_back(std::move(*key), std::move(*value));
  }
  return pairs;
}

Bytes ComposeExtensionRecord(const ExtensionPairs& pairs) {
  if (pairs.empty()) return {};
  Bytes out(kExtensionPrefix);
  for (const auto& [key, value] : pairs) {
    AppendEscaped(out, key);
    out += '=';
    AppendEscaped(out, value);
    out += ';';
  }
  return out;
}

}  // namespace corvane
