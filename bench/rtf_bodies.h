// Article bodies in the shape the editor writes, of any size, for the benchmarks: paragraphs
// of words with bold, italic, underlined and coloured runs, special characters, tabs, web
// and e-mail addresses. The same seed always gives the same body.
#pragma once

#include <cstdint>
#include <string>

namespace corvane::bench {

inline std::string RichEditBody(std::size_t size, std::uint32_t seed = 1) {
  static const char* const kWords[] = {
      "the",  "harbour", "market", "festival", "boats",   "music",  "Saturday", "tickets",
      "quay", "fresh",   "news",   "council",  "opening", "hours",  "visitors", "summer",
      "town", "with",    "and",    "from",     "tourist", "office", "evening",  "concert",
      "a",    "of",      "to",     "on",       "in",      "for",    "is",       "will"};
  static const char* const kSpecial[] = {"caf\\'e9",         "\\'80 5",   "fish & chips", "a < b",
                                         "\\'93quoted\\'94", "na\\'efve", "\\'bd price"};
  static const char* const kAddresses[] = {"www.example.org", "info@example.org",
                                           "http://www.example.org/page.htm",
                                           "www.example.com/market"};
  std::uint32_t state = seed;
  auto next = [&state](std::uint32_t n) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % n;
  };
  std::string body =
      "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1033{\\fonttbl{\\f0\\fnil\\fcharset0 Times New "
      "Roman;}}\r\n{\\colortbl ;\\red200\\green0\\blue0;\\red0\\green128\\blue0;\\red0\\green70"
      "\\blue160;\\red128\\green0\\blue128;}\r\n\\viewkind4\\uc1\\pard\\f0\\fs24 ";
  const std::string end = "\r\n\\par }\r\n";
  int sentence = 0;
  while (body.size() + end.size() < size) {
    // One sentence of plain words, sometimes a formatted run, a special character or an
    // address; a paragraph break every few sentences.
    const std::uint32_t words = 6 + next(10);
    for (std::uint32_t w = 0; w < words; ++w) {
      const std::uint32_t pick = next(40);
      if (pick == 0) {
        body += "\\b ";
        body += kWords[next(32)];
        body += "\\b0  ";
      } else if (pick == 1) {
        body += "\\i ";
        body += kWords[next(32)];
        body += " ";
        body += kWords[next(32)];
        body += "\\i0  ";
      } else if (pick == 2) {
        body += "\\cf" + std::to_string(1 + next(4)) + " ";
        body += kWords[next(32)];
        body += "\\cf0  ";
      } else if (pick == 3) {
        body += "\\ul ";
        body += kWords[next(32)];
        body += "\\ulnone  ";
      } else if (pick == 4) {
        body += kSpecial[next(7)];
        body += " ";
      } else if (pick == 5) {
        body += kAddresses[next(4)];
        body += " ";
      } else if (pick == 6) {
        body += "\\tab ";
      } else {
        body += kWords[next(32)];
        body += " ";
      }
    }
    // The full stop takes the place of the last blank, but not of the blank that ends a
    // control word (the editor writes "\tab ." there, never "\tab.").
    if (body.size() >= 5 && body.compare(body.size() - 5, 5, "\\tab ") == 0)
      body += ". ";
    else
      body.back() = '.', body += ' ';
    if (++sentence % 4 == 0) body += "\r\n\\par ";
  }
  return body + end;
}

}  // namespace corvane::bench
