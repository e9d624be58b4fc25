// Spell checking while typing in the article panels: misspelt words of headings, bodies and
// picture texts get the desktop's wavy red underline, and their right-click menu offers the
// dictionary's suggestions, "Add to Dictionary" and "Ignore All" above the usual entries.
//
// The rules (which words, the dictionaries, the word list) live in articles/spelling.h. The
// dictionary is loaded off the UI thread the first time a field asks for it; the fields show
// their marks once it is there. Typing checks only the paragraph typed in, and answers are
// kept, so a keystroke costs a few table look-ups; marking a whole text anew (a dictionary
// just loaded, a word added) runs in short slices between other events.
#pragma once

#include <QElapsedTimer>
#include <QLineEdit>
#include <QObject>
#include <QPointer>
#include <QSyntaxHighlighter>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "articles/spelling.h"

class QMenu;
class QTextEdit;

namespace corvane::ui {

// The spell check of the program: the installed dictionaries, the language in use and its
// checker.
class Spelling : public QObject {
  Q_OBJECT
 public:
  static Spelling& Instance();
  ~Spelling() override;

  // The dictionaries installed (looked up once).
  const std::vector<Dictionary>& Installed();
  // The name a menu shows for a dictionary: "English (United States)", "German (Germany)".
  static QString LanguageName(const std::string& code);

  // The language in use: a dictionary's code, or empty for none. Marks are drawn anew.
  void SetLanguage(const std::string& code);
  const std::string& Language() const { return language_; }
  // The checker of the language in use, or nullptr while there is none or it is still being
  // loaded (the first ask starts the loading on a worker thread).
  SpellChecker* Checker();
  // Whether a load is under way (tests and the benchmark wait for it).
  bool Loading() const { return !pending_.empty(); }
  // Why the last load failed ("" when it did not).
  const std::string& LoadError() const { return loadError_; }

  // The spelling entries of a field's right-click menu for the word at `position` of `text`:
  // up to 7 suggestions (choosing one calls `replace` with the word's start, length and the
  // suggestion), "Add to Dictionary" and "Ignore All", then a separator, put before the
  // menu's first entry. Nothing when the word there is spelt right or not checked.
  void AddMenuEntries(QMenu* menu, const QString& text, int position,
                      const std::function<void(int, int, const QString&)>& replace);

 signals:
  // The marks of every field are to be drawn anew: the language changed, its dictionary
  // arrived, a word was added or ignored.
  void marksChanged();
  // "Add to Dictionary" could not write the word list (the reason, one line).
  void wordListFailed(const std::string& reason);

 private:
  explicit Spelling(QObject* parent);
  void Loaded(const std::string& code, std::shared_ptr<SpellChecker> checker, std::string error);

  bool scanned_ = false;
  std::vector<Dictionary> installed_;
  std::string language_;
  std::map<std::string, std::shared_ptr<SpellChecker>> checkers_;  // kept for the run
  std::map<std::string, bool> pending_;                            // loads under way
  std::map<std::string, std::string> failed_;
  std::string loadError_;
  std::vector<std::thread> workers_;
};

// The marks of a rich-text field (a body): a highlighter on its document.
class SpellHighlighter : public QSyntaxHighlighter {
  Q_OBJECT
 public:
  explicit SpellHighlighter(QTextDocument* document);
  // Marks the whole document anew in slices of a few milliseconds.
  void RemarkInSlices();
  // Whether a slice pass is still going (tests).
  bool Remarking() const { return slices_.isActive(); }

 protected:
  void highlightBlock(const QString& text) override;

 private:
  void Slice();
  QTimer slices_;
  int nextBlock_ = 0;
  // Marking at one go (a long text shown, pasted or loaded) stops after a few milliseconds
  // and leaves the rest to the slices, so that no event waits long for it.
  QElapsedTimer spent_;
  bool counting_ = false;
  bool slicing_ = false;
};

// Spell checking of a rich-text field: its marks and its right-click menu.
void CheckSpelling(QTextEdit* edit);

// A one-line field (a heading, a picture text) with spell checking: misspelt words get a wavy
// red underline painted under them, and the right-click menu the spelling entries.
class SpellLineEdit : public QLineEdit {
  Q_OBJECT
 public:
  explicit SpellLineEdit(QWidget* parent = nullptr);
  // The misspelt words now marked (tests).
  std::vector<WordSpan> Misspelt();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  QString checkedText_;
  std::vector<WordSpan> misspelt_;
  const SpellChecker* checkedWith_ = nullptr;
  bool valid_ = false;
};

}  // namespace corvane::ui
