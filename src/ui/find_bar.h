// The find bar above the articles of the News Editor (Ctrl+F): the text to find, match case,
// whole words, the previous and next match (Shift+Enter / Shift+F3, Enter / F3), the text to
// replace it with, Replace and Replace All, and a line that says what happened ("Not found").
// It searches the headings, bodies and picture texts in the order the articles are shown;
// the article of a match is scrolled into view and the match selected. The rules are the
// library's (app/find_text.h); the bar only shows them.
#pragma once

#include <QFrame>
#include <optional>

#include "app/find_text.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QToolButton;
class QPushButton;

namespace corvane {
class SiteDocument;
}

namespace corvane::ui {

class ArticleList;

class FindBar : public QFrame {
  Q_OBJECT
 public:
  FindBar(SiteDocument& doc, ArticleList& articles, QWidget* parent = nullptr);

  // Shows the bar with the keyboard in the find field; a word selected in an article becomes
  // the text to find.
  void Open();
  // Hides it; the keyboard goes back to the match (or the article) it came from.
  void Close();
  // Goes to the next (or previous) match and selects it; false when there is none.
  bool FindNext(bool backward = false);
  // Replaces the selected match, when it is one, and goes to the next.
  void Replace();
  // Replaces every match in the articles shown, in one go; returns how many. A body shown in
  // a panel takes its new text as one step of its own undo.
  int ReplaceAllInDocument();
  // The texts in the language in use.
  void ShowTexts();

  QLineEdit* FindField() const { return find_; }
  QLineEdit* ReplaceField() const { return replace_; }
  QCheckBox* MatchCase() const { return matchCase_; }
  QCheckBox* WholeWords() const { return wholeWords_; }
  QLabel* StatusLine() const { return status_; }
  QPushButton* ReplaceButton() const { return replaceButton_; }
  QPushButton* ReplaceAllButton() const { return replaceAllButton_; }
  // The match shown last, if any.
  const std::optional<FindPlace>& Current() const { return current_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  FindOptions Options() const;
  std::u16string What() const;
  // The caret or selection of an article field that has (or last had) the keyboard.
  std::optional<FindPlace> PlaceOfFocus(QWidget* field) const;
  void Show(const FindPlace& place);
  bool CurrentIsMatch() const;
  void Say(const QString& text);

  SiteDocument& doc_;
  ArticleList& articles_;
  std::optional<FindPlace> current_;
  QLineEdit* find_;
  QLineEdit* replace_;
  QCheckBox* matchCase_;
  QCheckBox* wholeWords_;
  QToolButton* previous_;
  QToolButton* next_;
  QPushButton* replaceButton_;
  QPushButton* replaceAllButton_;
  QToolButton* close_;
  QLabel* findLabel_;
  QLabel* replaceLabel_;
  QLabel* status_;
};

}  // namespace corvane::ui
