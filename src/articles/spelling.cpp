/*
 * Cuts UTF-16 text into words worth checking, finds and chooses installed dictionaries, and asks
 * Hunspell whether a word is right. Text is split at blanks into pieces and pieces into words; the
 * character and word counts start from the same pieces. Dictionaries are .aff and .dic pairs found
 * in folders and matched by language code, and Load turns one into a checker that also knows the
 * personal word list. Words are converted to the dictionary's encoding on the way in, and
 * suggestions back to UTF-16 on the way out. After loading, the Hunspell handle, the remembered
 * answers and the ignored words are used under one mutex.
 */
#include "articles/spelling.h"

#include <hunspell/hunspell.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

#include "core/codec.h"
#include "core/on_demand.h"
#include "core/preferences.h"

namespace corvane {

namespace {

// 0xFFFC stands for an embedded object, so a picture between two words parts them just as a space
// does.
bool IsBlank(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == 0x00A0 || c == 0x2028 ||
         c == 0x2029 || c == 0xFFFC || (c >= 0x2000 && c <= 0x200B) || c == 0x202F || c == 0x3000 ||
         c == 0x000B || c == 0x000C;
}

bool IsDigit(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= 0xFF10 && c <= 0xFF19);
}

// Letters of the scripts a news page is written in, combining marks with them; punctuation,
// symbols and the halves of characters beyond the first plane are not.
bool IsLetter(char16_t c) {
  if (c < 0x80) return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
  if (c < 0xC0) return c == 0xAA || c == 0xB5 || c == 0xBA;
  if (c == 0xD7 || c == 0xF7) return false;
  if (c == 0x37E || c == 0x387) return false;  // Greek question mark, ano teleia
  if (c >= 0x55A && c <= 0x55F) return false;  // Armenian punctuation
  if (c == 0x589 || c == 0x5BE || c == 0x5C0 || c == 0x5C3 || c == 0x5C6) return false;
  if (c >= 0x5F3 && c <= 0x5F4) return false;
  if (c >= 0x600 && c <= 0x60F) return false;    // Arabic signs and punctuation
  if (c >= 0x2000 && c <= 0x2BFF) return false;  // punctuation, symbols, arrows
  if (c >= 0x2E00 && c <= 0x2E7F) return false;
  if (c >= 0x3000 && c <= 0x303F) return false;
  if (c >= 0xD800 && c <= 0xDFFF) return false;  // emoji and the like
  if (c >= 0xE000 && c <= 0xF8FF) return false;  // private use
  if (c >= 0xFE10 && c <= 0xFE6F) return false;
  if (c >= 0xFF00 && c <= 0xFF20) return false;
  if (c >= 0xFF3B && c <= 0xFF40) return false;
  if (c >= 0xFF5B && c <= 0xFF65) return false;
  if (c >= 0xFFF0) return false;
  // Whatever was not ruled out above counts as a letter. Combining marks such as 0x301 end up
  // here, which keeps a word written with separate accents in one part.
  return true;
}

bool IsApostrophe(char16_t c) {
  return c == u'\'' || c == 0x2019;
}

// Lower and upper case of the Latin, Greek and Cyrillic letters (enough to tell a word in
// capitals from one that is not).
bool IsLower(char16_t c) {
  if (c >= u'a' && c <= u'z') return true;
  if (c >= 0xDF && c <= 0xFF) return c != 0xF7;
  if (c >= 0x100 && c <= 0x17F) {
    if (c == 0x138 || c == 0x149 || c == 0x17F) return true;
    if (c == 0x178) return false;
    // From 0x100 on, capitals are even and small letters odd, but in these two ranges the order
    // flips: 0x139 is a capital and 0x13A its small letter. 0x138 has no capital and is even, so
    // without its own test above the parity rule would take it for one.
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) == 0;
    return (c & 1) == 1;
  }
  if (c >= 0x3AC && c <= 0x3CE) return true;
  if (c >= 0x430 && c <= 0x45F) return true;
  return false;
}

bool IsUpper(char16_t c) {
  if (c >= u'A' && c <= u'Z') return true;
  if (c >= 0xC0 && c <= 0xDE) return c != 0xD7;
  if (c >= 0x100 && c <= 0x17F) return !IsLower(c);
  if (c >= 0x386 && c <= 0x3AB) return true;
  if (c >= 0x400 && c <= 0x42F) return true;
  return false;
}

std::u16string Lowered(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return out;
}

// An address: a blank-free piece with "://", "@" or beginning with "www." (after an opening
// bracket or quote).
bool IsAddress(std::u16string_view piece) {
  const std::u16string lower = Lowered(piece);
  if (lower.find(u"://") != std::u16string::npos) return true;
  if (lower.find(u'@') != std::u16string::npos) return true;
  std::size_t i = 0;
  while (i < lower.size() && !IsLetter(lower[i]) && !IsDigit(lower[i])) ++i;
  return lower.compare(i, 4, u"www.") == 0;
}

// Tells abbreviations such as "NATO", which are not checked. One small letter is enough to fail,
// so "NATO's" is checked; so are the single letter "I" and words in scripts without case, where no
// capital is seen.
bool InCapitals(std::u16string_view word) {
  int letters = 0;
  bool upper = false;
  for (char16_t c : word) {
    if (IsLower(c)) return false;
    if (IsUpper(c)) upper = true;
    if (IsLetter(c)) ++letters;
  }
  return upper && letters >= 2;
}

// Every word of one blank-free piece, checked or not (`checked` says which).
template <typename Visit>
void WordsOfPiece(std::u16string_view text, std::size_t from, std::size_t to, Visit visit) {
  // Decided once for the whole piece, so both "name" and "host" of "name@host" are left unchecked.
  const bool address = IsAddress(text.substr(from, to - from));
  std::size_t i = from;
  while (i < to) {
    if (!IsLetter(text[i]) && !IsDigit(text[i])) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    bool digit = false;
    while (i < to) {
      const char16_t c = text[i];
      if (IsLetter(c)) {
        ++i;
      } else if (IsDigit(c)) {
        digit = true;
        // An apostrophe belongs to the word only between two letters: "don't" is one word, while
        // the quotes around 'word' stay outside. The test of i + 1 against the end comes first, so
        // the look ahead stays within the piece.
        ++i;
      } else if (IsApostrophe(c) && i + 1 < to && i > start && IsLetter(text[i + 1]) &&
                 IsLetter(text[i - 1])) {
        ++i;
      } else {
        // Other characters end the word, so "well-known" gives two words. The first character was
        // a letter or digit, so the word is never empty and the outer loop moves on.
        break;
      }
    }
    const std::u16string_view word = text.substr(start, i - start);
    // The span counts from the start of the whole text, not of the piece. A digit anywhere
    // excludes the word, as in "3rd" or "MP3".
    visit(WordSpan{start, i - start}, !address && !digit && !InCapitals(word));
  }
}

// Calls visit with the half-open range of each run without blanks, in text order. Blanks at the
// end of the text give no empty run.
template <typename Visit>
void Pieces(std::u16string_view text, Visit visit) {
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsBlank(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !IsBlank(text[i])) ++i;
    if (i > start) visit(start, i);
  }
}

// ---- Encodings ----------------------------------------------------------------------------

std::string ToUtf8(std::u16string_view text) {
  // The dictionaries spell "don't" with the plain apostrophe.
  std::u16string plain(text);
  std::replace(plain.begin(), plain.end(), u'\u2019', u'\'');
  return Utf16ToUtf8(plain);
}

// Text in the dictionary's own encoding: UTF-8 or one of the ISO 8859-1 family (the first 256
// characters); false when the word holds a character the encoding has not.
bool ToDictionary(std::u16string_view word, bool utf8, std::string* out) {
  if (utf8) {
    *out = ToUtf8(word);
    return true;
  }
  out->clear();
  for (char16_t c : word) {
    // Must come before the range test, which would otherwise refuse every word with a curly
    // apostrophe.
    if (c == 0x2019) c = u'\'';
    if (c > 0xFF) return false;
    *out += static_cast<char>(c);
  }
  return true;
}

std::u16string FromDictionary(std::string_view text, bool utf8) {
  if (utf8) return Utf8ToUtf16(text);
  std::u16string out;
  // The step through unsigned char matters where char is signed: byte 0xE9 must become 0x00E9, not
  // 0xFFE9.
  for (char c : text) out += static_cast<char16_t>(static_cast<unsigned char>(c));
  return out;
}

// Brings a locale name to the form of the dictionary file names: "de-DE.UTF-8" becomes "de_DE",
// and "ca@valencia" becomes "ca".
std::string Normalized(std::string_view language) {
  std::string code(language);
  std::replace(code.begin(), code.end(), '-', '_');
  const std::size_t dot = code.find_first_of(".@");
  if (dot != std::string::npos) code.erase(dot);
  return code;
}

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

// ---- Words ---------------------------------------------------------------------------------

std::vector<WordSpan> WordsToCheck(std::u16string_view text) {
  std::vector<WordSpan> words;
  Pieces(text, [&](std::size_t from, std::size_t to) {
    WordsOfPiece(text, from, to, [&](WordSpan span, bool checked) {
      if (checked) words.push_back(span);
    });
  });
  return words;
}

// The end is included, so a cursor right behind the last letter still finds the word. This is
// never ambiguous, because at least one character lies between two words: in "a-b" position 1
// gives "a" and position 2 gives "b". Without a match the result is a default WordSpan.
WordSpan CheckedWordAt(std::u16string_view text, std::size_t position) {
  for (const WordSpan& span : WordsToCheck(text))
    if (position >= span.start && position <= span.start + span.length) return span;
  return {};
}

TextCount CountText(std::u16string_view text) {
  TextCount count;
  Pieces(text, [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      // A piece counts as one word however many parts it has, so "well-known" is one here though
      // it is checked as two. A lone dash counts as none, and an emoji, seen by its first
      // surrogate half, as one.
      if (IsLetter(text[i]) || IsDigit(text[i]) || (text[i] >= 0xD800 && text[i] <= 0xDBFF)) {
        ++count.words;
        break;
      }
    }
  });
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    // Line breaks and embedded objects are not characters of the count; spaces are.
    if (c == u'\n' || c == u'\r' || c == 0x2028 || c == 0x2029 || c == 0xFFFC) continue;
    if (c >= 0xDC00 && c <= 0xDFFF && i > 0 && text[i - 1] >= 0xD800 && text[i - 1] <= 0xDBFF)
      continue;  // the second half of one character
    ++count.characters;
  }
  return count;
}

// ---- Dictionaries --------------------------------------------------------------------------

std::vector<std::string> DictionaryFolders() {
  // The order matters: InstalledDictionaries prefers earlier folders, so those of DICPATH go
  // before the system's. "/a::/b" gives "/a", "/b" and then the system folder, the empty entry
  // being skipped.
  std::vector<std::string> folders;
  if (const char* path = std::getenv("DICPATH"); path && *path) {
    std::string_view rest(path);
    while (!rest.empty()) {
      const std::size_t colon = rest.find(':');
      const std::string_view one = rest.substr(0, colon);
      if (!one.empty()) folders.emplace_back(one);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  folders.emplace_back("/usr/share/hunspell");
  return folders;
}

std::vector<Dictionary> InstalledDictionaries(const std::vector<std::string>& folders) {
  std::map<std::string, Dictionary> found;
  for (const std::string& folder : folders) {
    std::error_code ec;
    // A folder that is absent or unreadable sets ec instead of throwing and simply adds nothing.
    std::filesystem::directory_iterator it(folder, ec), end;
    std::map<std::string, Dictionary> here;
    for (; !ec && it != end; it.increment(ec)) {
      const std::filesystem::path& path = it->path();
      if (path.extension() != ".dic") continue;
      const std::string language = path.stem().string();
      // Hyphenation patterns and thesauri share the folder in some installations.
      if (language.rfind("hyph_", 0) == 0 || language.rfind("th_", 0) == 0) continue;
      std::filesystem::path aff = path;
      aff.replace_extension(".aff");
      std::error_code e2;
      // Hunspell needs both files, so a .dic without its .aff is not offered.
      if (!std::filesystem::is_regular_file(aff, e2) || !std::filesystem::is_regular_file(path, e2))
        continue;
      here[language] = Dictionary{language, aff.string(), path.string()};
    }
    // emplace leaves an existing entry alone, so the first folder with a language wins.
    for (auto& [language, d] : here) found.emplace(language, std::move(d));
  }
  // The map hands the list over sorted by language code, which makes the fallback in
  // MatchDictionary independent of the order in which the folder was read.
  std::vector<Dictionary> list;
  for (auto& [language, d] : found) list.push_back(std::move(d));
  return list;
}

std::vector<Dictionary> InstalledDictionaries() {
  return InstalledDictionaries(DictionaryFolders());
}

// Returns the name as installed, not as wanted, or an empty string when nothing fits. An exact
// match, ignoring case, goes before all the fallbacks.
std::string MatchDictionary(const std::vector<Dictionary>& installed, std::string_view wanted) {
  const std::string code = Normalized(wanted);
  if (code.empty()) return {};
  for (const Dictionary& d : installed)
    if (Lower(d.language) == Lower(code)) return d.language;
  const std::string language = Lower(code.substr(0, code.find('_')));
  // The language's own country first (de_DE for German, fr_FR), then the first of the language.
  std::string first;
  for (const Dictionary& d : installed) {
    const std::string dl = Lower(d.language);
    const std::size_t bar = dl.find('_');
    if (dl.substr(0, bar) != language) continue;
    // With de_AT and de_DE installed, "de-CH" gets de_DE, since country and language read the
    // same. A longer name such as de_DE_frami does not pass this test.
    if (bar != std::string::npos && dl.substr(bar + 1) == language) return d.language;
    if (first.empty()) first = d.language;
  }
  // No country is called "en", so the test above cannot choose for English; without this step
  // "en-NZ" could get en_AU merely because it sorts first.
  if (language == "en") {
    for (const Dictionary& d : installed)
      if (d.language == "en_US") return d.language;
  }
  return first;
}

std::string PersonalWordListPath(const std::string& language) {
  const std::string base = UserFolder("XDG_DATA_HOME", "/.local/share");
  return base + "/Corvane/dictionaries/" + language + ".txt";
}

// ---- The checker ---------------------------------------------------------------------------

struct SpellChecker::Engine {
  Hunhandle* handle = nullptr;
  bool utf8 = true;
  ~Engine() {
    // The handle is still null when Hunspell_create failed and Load gives up.
    if (handle) Hunspell_destroy(handle);
  }
};

SpellChecker::SpellChecker(std::string language, std::string wordListPath,
                           std::unique_ptr<Engine> engine)
    : language_(std::move(language)),
      wordListPath_(std::move(wordListPath)),
      engine_(std::move(engine)) {}

// Defined here, where Engine is complete, because unique_ptr needs the full type to delete it.
SpellChecker::~SpellChecker() = default;

std::unique_ptr<SpellChecker> SpellChecker::Load(const Dictionary& dictionary,
                                                 std::string wordListPath, std::string* error) {
  const auto fail = [&](std::string reason) {
    if (error) *error = std::move(reason);
    return nullptr;
  };
  std::error_code ec;
  if (!std::filesystem::is_regular_file(dictionary.affPath, ec) ||
      !std::filesystem::is_regular_file(dictionary.dicPath, ec))
    return fail("The dictionary " + dictionary.language + " is not installed (" +
                dictionary.dicPath + ").");
  // Has to succeed before the first Hunspell call below. An empty reason means the library is
  // loaded.
  if (std::string reason = LoadOnDemandLibrary(kSpellingLibrary); !reason.empty())
    return fail("Spell checking is not available: " + reason);
  auto engine = std::make_unique<Engine>();
  engine->handle = Hunspell_create(dictionary.affPath.c_str(), dictionary.dicPath.c_str());
  if (!engine->handle) return fail("The dictionary " + dictionary.language + " cannot be read.");
  const char* encoding = Hunspell_get_dic_encoding(engine->handle);
  const std::string enc = Lower(encoding ? encoding : "");
  // Decides how words are converted from here on; any other encoding name selects one byte per
  // character.
  engine->utf8 = enc == "utf-8" || enc == "utf8";
  std::unique_ptr<SpellChecker> checker(
      new SpellChecker(dictionary.language, std::move(wordListPath), std::move(engine)));
  // The person's own words, one a line.
  std::ifstream list(checker->wordListPath_, std::ios::binary);
  std::string line;
  // A word list that does not exist yet fails at the first read, so the checker starts without
  // personal words.
  while (std::getline(list, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    std::string word;
    if (ToDictionary(Utf8ToUtf16(line), checker->engine_->utf8, &word))
      Hunspell_add(checker->engine_->handle, word.c_str());
  }
  return checker;
}

// Takes no lock itself; IsCorrect calls it with mutex_ held. A word the encoding cannot hold
// counts as wrong.
bool SpellChecker::EngineSays(std::u16string_view word) {
  std::string text;
  if (!ToDictionary(word, engine_->utf8, &text)) return false;
  return Hunspell_spell(engine_->handle, text.c_str()) != 0;
}

bool SpellChecker::IsCorrect(std::u16string_view word) {
  std::lock_guard lock(mutex_);
  std::u16string key(word);
  if (const auto it = answers_.find(key); it != answers_.end()) return it->second;
  // Dropping every answer loses nothing but time: added and ignored words are also in ignored_, so
  // they come out right again.
  if (answers_.size() > 200000) answers_.clear();  // a long session's table stays small
  const bool right = ignored_.count(key) > 0 || EngineSays(word);
  answers_.emplace(std::move(key), right);
  return right;
}

std::vector<std::u16string> SpellChecker::Suggestions(std::u16string_view word, std::size_t most) {
  std::lock_guard lock(mutex_);
  std::string text;
  if (!ToDictionary(word, engine_->utf8, &text)) return {};
  char** list = nullptr;
  const int n = Hunspell_suggest(engine_->handle, &list, text.c_str());
  std::vector<std::u16string> out;
  for (int i = 0; i < n && out.size() < most; ++i) {
    std::u16string s = FromDictionary(list[i], engine_->utf8);
    // Skips repeats and keeps Hunspell's order, so `most` counts different suggestions.
    if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(std::move(s));
  }
  // Hunspell allocated the list and must free it, with the full n even if the loop stopped early.
  if (list) Hunspell_free_list(engine_->handle, &list, n);
  return out;
}

// The word is accepted in memory first, so it stays accepted in this checker even when false
// reports that the file could not be written.
bool SpellChecker::AddToWordList(std::u16string_view word, std::string* error) {
  {
    // The lock ends before the file is touched, so checks on other threads need not wait for the
    // disk.
    std::lock_guard lock(mutex_);
    std::string text;
    if (ToDictionary(word, engine_->utf8, &text)) Hunspell_add(engine_->handle, text.c_str());
    ignored_.emplace(word);  // also for a word the dictionary's encoding cannot hold
    // Overwrites the "wrong" that IsCorrect has probably remembered; otherwise the old answer
    // would keep coming back.
    answers_[std::u16string(word)] = true;
  }
  const std::filesystem::path path(wordListPath_);
  std::error_code ec;
  // The error is not looked at here: if the folder is missing, opening the file fails and the test
  // below reports it.
  std::filesystem::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::app);
  // The file is UTF-8 whatever the dictionary uses; Load converts each line back.
  out << ToUtf8(word) << '\n';
  // Closing writes out what is still buffered, so a full disk may show only now; the test has to
  // follow it.
  out.close();
  if (!out) {
    if (error) *error = "Cannot write the word list " + wordListPath_ + ".";
    return false;
  }
  return true;
}

// Lasts as long as this checker, since nothing is written to the word list. ignored_ outlives a
// clearing of the answers, and the second entry replaces an answer already given.
void SpellChecker::IgnoreAll(std::u16string_view word) {
  std::lock_guard lock(mutex_);
  ignored_.emplace(word);
  answers_[std::u16string(word)] = true;
}

}  // namespace corvane
