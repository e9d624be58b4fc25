// The edge between document bytes and Unicode text (Qt widgets, JSON): one codec keyed by
// the character-set number the person chose. Every byte survives a round trip.
#pragma once

#include <array>
#include <string>

#include "core/bytes.h"

namespace corvane {

// The numbers of the "Use Charset" menu, in menu order.
const std::array<int, 19>& CharsetNumbers();

// The iconv name of a character-set number (0 → WINDOWS-1252, 204 → WINDOWS-1251, …).
const char* CodePageName(int charset);

// Document bytes to UTF-8. With Windows-1252 the five undefined bytes map to the C1
// controls of the same value; a byte another code page cannot decode maps the same way.
std::string BytesToUtf8(BytesView bytes, int charset = 0);
// Whether the code page has one byte a character, so that BytesToUtf8 decodes every byte on
// its own (and bytes below 0x80 as themselves).
bool IsSingleByteCharset(int charset);
// Appends one code point as UTF-8.
void AppendUtf8(std::string& out, char32_t c);

// Whether the number stands for Windows-1252 (0, and the numbers that mean the same code page).
bool IsWindows1252(int charset);

// One character of a code page: the code point that the bytes at the start of a text stand
// for, and how many bytes it takes. A multi-byte code page's character takes its lead byte and
// the byte after it; `length` 0 means the text ends after a lead byte. A byte (or pair) the
// code page leaves undefined is U+FFFD, one byte long, so that the byte after it is read anew.
struct CodePageChar {
  char32_t c = 0;
  std::size_t length = 0;
};
CodePageChar DecodeCharacter(BytesView bytes, int charset);

// UTF-8 to document bytes; characters the code page lacks become "?" and set `lossy`.
Bytes Utf8ToBytes(std::string_view utf8, int charset = 0, bool* lossy = nullptr);

// UTF-8 to UTF-16 (what the text widgets count in) and back; what does not decode, a lone
// surrogate included, becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

}  // namespace corvane
