// Spell checking: which words are checked, the word count, the installed dictionaries, and the
// checker with the system's real en-US and de-DE dictionaries (scripts/install-deps installs
// them).
#include "articles/spelling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "core/on_demand.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

// Runs UTF-8 literals, turned into UTF-16 by U, through the word splitter, the counter, the
// dictionary matcher and the checker, and compares the results with tables. Checked cuts the spans
// from WordsToCheck back into text, so that it can be compared with the list Us builds. The
// checker tests take their dictionary from System and keep word lists in a temporary folder, so a
// user's own list is not touched.
std::u16string U(const char* utf8) {
  // The tests' texts: ASCII and a few Latin-1 letters written as UTF-8.
  std::u16string out;
  // Assumes well-formed text of at most three bytes a character: nothing is validated, and a
  // four-byte sequence would fall into the last branch and come out wrong.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8); *p;) {
    if (*p < 0x80) {
      out += static_cast<char16_t>(*p++);
    } else if ((*p & 0xE0) == 0xC0) {
      // C3 BC gives 3 << 6 | 0x3C = 0xFC, the letter ü.
      out += static_cast<char16_t>(((p[0] & 0x1F) << 6) | (p[1] & 0x3F));
      p += 2;
    } else {
      // E2 80 99 gives 0x2000 | 0 | 0x19 = 0x2019, the curly apostrophe.
      out += static_cast<char16_t>(((p[0] & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F));
      p += 3;
    }
  }
  return out;
}

std::vector<std::u16string> Checked(const std::u16string& text) {
  std::vector<std::u16string> words;
  for (const WordSpan& s : WordsToCheck(text)) words.push_back(text.substr(s.start, s.length));
  return words;
}

std::vector<std::u16string> Us(std::initializer_list<const char*> words) {
  std::vector<std::u16string> out;
  for (const char* w : words) out.push_back(U(w));
  return out;
}

TEST(SpellingWords, WhichWordsAreChecked) {
  struct Case {
    const char* text;
    std::vector<std::u16string> words;
  };
  // Some literals are split after an escape because a hex escape takes in every hex digit that
  // follows: "\x9F" directly before "e" would be read as \x9Fe, which does not fit a char.
  const Case cases[] = {
      {"Hello world", Us({"Hello", "world"})},
      {"  (Hello), world!  ", Us({"Hello", "world"})},
      {"don't stop", Us({"don't", "stop"})},
      {"don\xE2\x80\x99t", Us({"don\xE2\x80\x99t"})},
      {"'quoted'", Us({"quoted"})},
      {"well-known e-mail", Us({"well", "known", "e", "mail"})},
      {"Gr\xC3\xBC\xC3\x9F"
       "e aus K\xC3\xB6ln",
       Us({"Gr\xC3\xBC\xC3\x9F"
           "e",
           "aus", "K\xC3\xB6ln"})},
      // words with digits
      {"the 4th MP3 file 2026", Us({"the", "file"})},
      // addresses
      {"see http://example.com/typo-page now", Us({"see", "now"})},
      {"at www.exampel.org.", Us({"at"})},
      {"(www.exampel.org)", Us({})},
      {"write to anna@exampel.org today", Us({"write", "to", "today"})},
      {"ftp://host/x and https://a.b", Us({"and"})},
      // words in capitals
      {"NATO and the EU met", Us({"and", "the", "met"})},
      {"\xC3\x9C"
       "BER \xC3\x9C"
       "ber",
       Us({"\xC3\x9C"
           "ber"})},
      {"I am A", Us({"I", "am", "A"})},
      // line ends and other blanks part words
      {"one\xE2\x80\xA9two\ttree\xC2\xA0"
       "four",
       Us({"one", "two", "tree", "four"})},
      {"", Us({})},
  };
  for (const Case& c : cases) EXPECT_EQ(Checked(U(c.text)), c.words) << c.text;
}

TEST(SpellingWords, WordAtAPosition) {
  // Tipfehler fills positions 4 to 12, so 13 is the comma, where a caret stands after typing the
  // word; NATO fills 15 to 18.
  const std::u16string text = U("Ein Tipfehler, NATO");
  EXPECT_EQ(CheckedWordAt(text, 0), (WordSpan{0, 3}));
  EXPECT_EQ(CheckedWordAt(text, 6), (WordSpan{4, 9}));
  EXPECT_EQ(CheckedWordAt(text, 13), (WordSpan{4, 9}));  // right after the word
  EXPECT_EQ(CheckedWordAt(text, 17), (WordSpan{}));      // capitals are not checked
}

TEST(SpellingWords, CountsWordsAndCharacters) {
  struct Case {
    const char* text;
    TextCount count;
  };
  // The paragraph separator parts words but is not counted as a character: 8 + 8 = 16. Unlike in
  // the spell check, 2026 counts as a word, while a dash on its own does not.
  const Case cases[] = {
      {"", {0, 0}},
      {"one", {1, 3}},
      {"one two  three", {3, 14}},
      {"line one\xE2\x80\xA9line two", {4, 16}},
      {"It's 2026 - a new year!", {5, 23}},
      {"K\xC3\xB6ln", {1, 4}},
      {" - ", {0, 3}},
  };
  for (const Case& c : cases) EXPECT_EQ(CountText(U(c.text)), c.count) << c.text;
  // A character beyond the first plane is one character.
  EXPECT_EQ(CountText(u"ok \U0001F600"), (TextCount{2, 4}));
}

TEST(SpellingDictionaries, FindsTheInstalledOnes) {
  const std::vector<Dictionary> installed = InstalledDictionaries();
  std::vector<std::string> names;
  for (const Dictionary& d : installed) names.push_back(d.language);
  EXPECT_NE(std::find(names.begin(), names.end(), "en_US"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "de_DE"), names.end());
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  // A folder that does not exist yields an empty list, not a failure.
  EXPECT_TRUE(InstalledDictionaries({"/nonexistent"}).empty());
}

TEST(SpellingDictionaries, MatchesAWishedLanguage) {
  // The file paths stay empty because the match depends on the language names alone.
  const std::vector<Dictionary> installed{{"de_AT", "", ""}, {"de_BE", "", ""}, {"de_DE", "", ""},
                                          {"en_GB", "", ""}, {"en_US", "", ""}, {"fr_BE", "", ""}};
  struct Case {
    const char* wanted;
    const char* match;
  };
  // A bare language or an absent region prefers the main country over list order: "de" and "de_CH"
  // give de_DE although de_AT comes first. French has only fr_BE here, so "fr" takes that.
  const Case cases[] = {
      {"de_DE", "de_DE"}, {"de-AT", "de_AT"}, {"de", "de_DE"},
      {"de_CH", "de_DE"}, {"en", "en_US"},    {"en_GB.UTF-8", "en_GB"},
      {"fr", "fr_BE"},    {"it_IT", ""},      {"", ""},
      {"C", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(MatchDictionary(installed, c.wanted), c.match) << c.wanted;
}

TEST(SpellingDictionaries, PersonalWordListIsInTheDataFolder) {
  const char* old = std::getenv("XDG_DATA_HOME");
  // Copied before setenv, which may invalidate the pointer getenv returned; afterwards old only
  // tells whether the variable was set at all.
  const std::string saved = old ? old : "";
  setenv("XDG_DATA_HOME", "/tmp/data-home", 1);
  // An EXPECT, not an ASSERT, so that the environment is restored for later tests even when this
  // fails.
  EXPECT_EQ(PersonalWordListPath("de_DE"), "/tmp/data-home/Corvane/dictionaries/de_DE.txt");
  if (old)
    setenv("XDG_DATA_HOME", saved.c_str(), 1);
  else
    unsetenv("XDG_DATA_HOME");
}

Dictionary System(const std::string& language) {
  for (const Dictionary& d : InstalledDictionaries())
    if (d.language == language) return d;
  // For a language the search does not list, the usual Hunspell paths are passed on, so that Load
  // decides and its error shows up in the calling test.
  return {language, "/usr/share/hunspell/" + language + ".aff",
          "/usr/share/hunspell/" + language + ".dic"};
}

TEST(SpellChecker, ChecksAndSuggestsWithTheRealDictionaries) {
  test::TempDir dir;
  struct Case {
    const char* language;
    std::vector<const char*> right, wrong;
    const char* misspelt;
    const char* suggestion;
  };
  const Case cases[] = {
      {"en_US",
       {"hello", "Hello", "news", "don't", "don\xE2\x80\x99t", "yesterday"},
       {"helo", "newss", "recieve"},
       "recieve",
       "receive"},
      {"de_DE",
       {"Zeitung",
        "Gr\xC3\xBC\xC3\x9F"
        "e",
        "K\xC3\xB6ln", "heute"},
       {"Zeitnug", "Gruesse", "heuet"},
       "Zeitnug",
       "Zeitung"},
  };
  for (const Case& c : cases) {
    std::string error;
    // The word list does not exist yet; loading must succeed without it.
    auto checker =
        SpellChecker::Load(System(c.language), dir / (std::string(c.language) + ".txt"), &error);
    ASSERT_TRUE(checker) << error;
    EXPECT_EQ(checker->Language(), c.language);
    for (const char* w : c.right) EXPECT_TRUE(checker->IsCorrect(U(w))) << w;
    for (const char* w : c.wrong) EXPECT_FALSE(checker->IsCorrect(U(w))) << w;
    const auto suggestions = checker->Suggestions(U(c.misspelt));
    // Seven is the limit when the caller gives none; the call with 2 below checks an explicit one.
    EXPECT_LE(suggestions.size(), 7u);
    EXPECT_NE(std::find(suggestions.begin(), suggestions.end(), U(c.suggestion)), suggestions.end())
        << c.misspelt;
    EXPECT_LE(checker->Suggestions(U(c.misspelt), 2).size(), 2u);
  }
  // Checked after the loop, when Load has succeeded for both languages.
  EXPECT_TRUE(OnDemandLibraryLoaded(kSpellingLibrary));
}

TEST(SpellChecker, AddToDictionaryWritesTheWordListAndIgnoreAllDoesNot) {
  test::TempDir dir;
  const std::string list = dir / "sub/en_US.txt";  // the folder is made when needed
  {
    // The inner block destroys this checker before the file is read, so the later one can know the
    // word only from the list on disk.
    auto checker = SpellChecker::Load(System("en_US"), list, nullptr);
    ASSERT_TRUE(checker);
    // Asking before adding matters: it lets the checker keep a "wrong" answer, which AddToWordList
    // and IgnoreAll must then override.
    EXPECT_FALSE(checker->IsCorrect(u"Corvanix"));
    EXPECT_FALSE(checker->IsCorrect(u"Blumenwerk"));
    std::string error;
    EXPECT_TRUE(checker->AddToWordList(u"Corvanix", &error)) << error;
    EXPECT_TRUE(checker->IsCorrect(u"Corvanix"));  // the answer kept before is replaced
    checker->IgnoreAll(u"Blumenwerk");
    EXPECT_TRUE(checker->IsCorrect(u"Blumenwerk"));
  }
  std::ifstream in(list);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(line, "Corvanix");
  // Exactly one line: the ignored word was not written.
  EXPECT_FALSE(std::getline(in, line));
  // The next run reads the list; ignored words are gone.
  auto again = SpellChecker::Load(System("en_US"), list, nullptr);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->IsCorrect(u"Corvanix"));
  EXPECT_FALSE(again->IsCorrect(u"Blumenwerk"));
  // A list that cannot be written says so; the word still counts for this run.
  auto blocked = SpellChecker::Load(System("en_US"), dir / "sub/en_US.txt/x.txt", nullptr);
  ASSERT_TRUE(blocked);
  std::string error;
  EXPECT_FALSE(blocked->AddToWordList(u"Zorbex", &error));
  EXPECT_NE(error.find("Cannot write"), std::string::npos) << error;
  EXPECT_TRUE(blocked->IsCorrect(u"Zorbex"));
}

TEST(SpellChecker, AMissingDictionaryIsAClearError) {
  std::string error;
  // Load returns null and names the language in the error.
  EXPECT_FALSE(SpellChecker::Load({"xx_XX", "/nonexistent/xx_XX.aff", "/nonexistent/xx_XX.dic"},
                                  "/tmp/unused.txt", &error));
  EXPECT_NE(error.find("xx_XX"), std::string::npos) << error;
}

}  // namespace
}  // namespace corvane
