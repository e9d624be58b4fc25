// Spell checking of what the person writes: which words of a text are checked, the
// dictionaries installed on the system (Hunspell's .aff and .dic files), and a checker of one
// language with the person's own word list and the words ignored until the program ends.
//
// Texts are UTF-16, as the windows hold them, so that the spans found here are the positions
// the editors use. The engine (libhunspell) is a library the programs load on first use.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace corvane {

// A word of a text: its first UTF-16 unit and its length in units.
struct WordSpan {
  std::size_t start = 0;
  std::size_t length = 0;
  bool operator==(const WordSpan&) const = default;
};

// The words of a text that are spell checked, in order. Words are runs of letters (with an
// apostrophe between two letters); hyphens, dashes and other punctuation part them. Left out:
// words with a digit (4th, MP3), every word of an address (a blank-free piece holding "://",
// "@" or beginning with "www."), and words written in capitals alone (NATO, EU).
std::vector<WordSpan> WordsToCheck(std::u16string_view text);

// The word of the text that holds the position (a position right after a word counts), or
// nullopt-like {0, 0} when there is none there or it is a word that is not checked.
WordSpan CheckedWordAt(std::u16string_view text, std::size_t position);

// What the word count shows: words are the blank-separated pieces that hold a letter or a
// digit; characters are the characters of the text, blanks included, line ends not.
struct TextCount {
  std::size_t words = 0;
  std::size_t characters = 0;
  bool operator==(const TextCount&) const = default;
};
TextCount CountText(std::u16string_view text);

// An installed dictionary: its language code as the file names it ("en_US", "de_DE") and its
// two files.
struct Dictionary {
  std::string language;
  std::string affPath;
  std::string dicPath;
};

// Where dictionaries are looked for: the folders of $DICPATH (separated by ":"), then
// /usr/share/hunspell.
std::vector<std::string> DictionaryFolders();
// The dictionaries of those folders (a language found twice counts once, the first folder
// winning), sorted by language code.
std::vector<Dictionary> InstalledDictionaries(const std::vector<std::string>& folders);
std::vector<Dictionary> InstalledDictionaries();

// The installed dictionary for a wished language: "de_DE", "de-DE" or "de" (then the one of
// the language's own country, de_DE, else the first of that language). Empty when none.
std::string MatchDictionary(const std::vector<Dictionary>& installed, std::string_view wanted);

// The person's own word list of a language: $XDG_DATA_HOME/Corvane/dictionaries/LANG.txt
// (~/.local/share when XDG_DATA_HOME is not set), one word a line in UTF-8.
std::string PersonalWordListPath(const std::string& language);

// The name of the engine's library, loaded on first use.
inline constexpr const char* kSpellingLibrary = "libhunspell-1.7.so.0";

// A checker of one language. Loading reads the dictionary (a tenth of a second or more), so
// callers load it off the thread that serves the person. Every member is safe from any
// thread; answers are kept, so a word asked again costs a table look-up.
class SpellChecker {
 public:
  // Loads the dictionary and the personal word list (`wordListPath`, may be missing). nullptr
  // with the reason in `error` when the engine or the dictionary cannot be loaded.
  static std::unique_ptr<SpellChecker> Load(const Dictionary& dictionary, std::string wordListPath,
                                            std::string* error);
  ~SpellChecker();
  SpellChecker(const SpellChecker&) = delete;
  SpellChecker& operator=(const SpellChecker&) = delete;

  const std::string& Language() const { return language_; }
  const std::string& WordListPath() const { return wordListPath_; }

  // Whether the word is spelt right (or in the personal list, or ignored).
  bool IsCorrect(std::u16string_view word);
  // The dictionary's suggestions for a word, the best first, at most `most`.
  std::vector<std::u16string> Suggestions(std::u16string_view word, std::size_t most = 7);
  // "Add to Dictionary": the word goes into the personal word list file (created with its
  // folder when needed) and counts as right from now on. False with the reason when the file
  // cannot be written; the word then still counts as right until the program ends.
  bool AddToWordList(std::u16string_view word, std::string* error = nullptr);
  // "Ignore All": the word counts as right until the program ends.
  void IgnoreAll(std::u16string_view word);

 private:
  struct Engine;
  SpellChecker(std::string language, std::string wordListPath, std::unique_ptr<Engine> engine);
  bool EngineSays(std::u16string_view word);  // under the lock

  std::string language_;
  std::string wordListPath_;
  std::unique_ptr<Engine> engine_;
  std::mutex mutex_;
  std::unordered_map<std::u16string, bool> answers_;
  std::unordered_set<std::u16string> ignored_;
};

}  // namespace corvane
