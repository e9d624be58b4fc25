#include "upload/remote_listing.h"

#include <array>
#include <cctype>
#include <string>
#include <vector>

namespace corvane::upload {

namespace {

// The lines of a listing without their line ends; empty lines are left out.
std::vector<BytesView> Lines(BytesView text) {
  std::vector<BytesView> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == BytesView::npos) end = text.size();
    BytesView line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

bool AllDigits(BytesView text) {
  if (text.empty() || text.size() > 18) return false;
  for (char ch : text)
    if (!std::isdigit(static_cast<unsigned char>(ch))) return false;
  return true;
}

std::int64_t Number(BytesView digits) {
  std::int64_t n = 0;
  for (char ch : digits) n = n * 10 + (ch - '0');
  return n;
}

bool SameLetters(BytesView a, BytesView b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// A word of a line and where it ends.
struct Word {
  BytesView text;
  std::size_t end;
};

std::vector<Word> Words(BytesView line, std::size_t most) {
  std::vector<Word> words;
  std::size_t i = 0;
  while (i < line.size() && words.size() < most) {
    while (i < line.size() && line[i] == ' ') ++i;
    if (i >= line.size()) break;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    words.push_back({line.substr(start, i - start), i});
  }
  return words;
}

bool IsMonth(BytesView word) {
  static constexpr std::array<const char*, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                          "jul", "aug", "sep", "oct", "nov", "dec"};
  for (const char* month : kMonths)
    if (SameLetters(word, month)) return true;
  return false;
}

bool IsDay(BytesView word) {
  return AllDigits(word) && word.size() <= 2 && Number(word) >= 1 && Number(word) <= 31;
}

// "21:18" or a year "2026".
bool IsTimeOrYear(BytesView word) {
  if (word.size() == 4 && AllDigits(word)) return true;
  const auto colon = word.find(':');
  return colon != BytesView::npos && AllDigits(word.substr(0, colon)) &&
         AllDigits(word.substr(colon + 1));
}

// The name after the word that ends at `end`: one blank separates them.
BytesView NameAfter(BytesView line, std::size_t end) {
  if (end + 1 >= line.size()) return {};
  return line.substr(end + 1);
}

// "-rw-r--r--   1 owner  group   1234 Dec 31 21:18 name" (the group may be missing).
bool UnixLine(BytesView line, FileSizes& files) {
  const std::vector<Word> words = Words(line, 9);
  if (words.size() < 5) return false;
  const BytesView mode = words[0].text;
  if (mode.size() < 10 || std::string("-dlbcps").find(mode[0]) == std::string::npos) return false;
  for (std::size_t m = 2; m + 2 < words.size(); ++m) {
    if (!IsMonth(words[m].text) || !IsDay(words[m + 1].text) || !IsTimeOrYear(words[m + 2].text) ||
        !AllDigits(words[m - 1].text))
      continue;
    const BytesView name = NameAfter(line, words[m + 2].end);
    if (name.empty()) return false;
    // Folders, links and devices are no files of the site.
    if (mode[0] == '-') files[Bytes(name)] = Number(words[m - 1].text);
    return true;
  }
  return false;
}

// "12-31-26  09:18PM       1234 name" or "... <DIR> name".
bool DosLine(BytesView line, FileSizes& files) {
  const std::vector<Word> words = Words(line, 3);
  if (words.size() < 3) return false;
  const BytesView date = words[0].text;
  if (!(date.size() == 8 || date.size() == 10) || date[2] != '-' || date[5] != '-' ||
      !AllDigits(date.substr(0, 2)) || !AllDigits(date.substr(3, 2)) || !AllDigits(date.substr(6)))
    return false;
  BytesView time = words[1].text;
  if (time.size() == 7 && (SameLetters(time.substr(5), "AM") || SameLetters(time.substr(5), "PM")))
    time.remove_suffix(2);
  if (time.size() != 5 || time[2] != ':' || !AllDigits(time.substr(0, 2)) ||
      !AllDigits(time.substr(3)))
    return false;
  const BytesView size = words[2].text;
  const bool folder = SameLetters(size, "<DIR>");
  if (!folder && !AllDigits(size)) return false;
  std::size_t start = words[2].end;
  while (start < line.size() && line[start] == ' ') ++start;
  if (start >= line.size()) return false;
  if (!folder) files[Bytes(line.substr(start))] = Number(size);
  return true;
}

}  // namespace

bool ParseMlsdListing(BytesView listing, FileSizes& files) {
  for (BytesView line : Lines(listing)) {
    // "type=file;size=1234;modify=20261231211800; name": facts, a blank, the name.
    const auto blank = line.find(' ');
    if (blank == BytesView::npos || blank + 1 >= line.size()) return false;
    const BytesView facts = line.substr(0, blank);
    const BytesView name = line.substr(blank + 1);
    bool file = false;
    std::int64_t size = -1;
    std::size_t start = 0;
    while (start < facts.size()) {
      std::size_t end = facts.find(';', start);
      if (end == BytesView::npos) end = facts.size();
      const BytesView fact = facts.substr(start, end - start);
      const auto equals = fact.find('=');
      if (equals != BytesView::npos) {
        const BytesView key = fact.substr(0, equals);
        const BytesView value = fact.substr(equals + 1);
        if (SameLetters(key, "type")) file = SameLetters(value, "file");
        if (SameLetters(key, "size") && AllDigits(value)) size = Number(value);
      }
      start = end + 1;
    }
    if (file) files[Bytes(name)] = size;
  }
  return true;
}

bool ParseListListing(BytesView listing, FileSizes& files) {
  for (BytesView line : Lines(listing)) {
    const std::vector<Word> words = Words(line, 3);
    if (words.size() == 2 && SameLetters(words[0].text, "total") && AllDigits(words[1].text))
      continue;
    if (!UnixLine(line, files) && !DosLine(line, files)) return false;
  }
  return true;
}

}  // namespace corvane::upload
