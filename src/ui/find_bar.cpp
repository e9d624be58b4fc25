/*
 * Searches the headings, bodies and picture texts of the document's articles and replaces what it
 * finds, from a bar that starts hidden. Buttons and filtered keys start a search, which reads the
 * document's texts anew and selects the match in the article's own editor. The operations share
 * one place, current_: a search starts from it, showing a match moves it, a single replacement
 * acts on it only while it is still a match, and closing returns the keyboard to its field. A
 * place is an article index, a part, an offset and a length, so changes to texts or articles can
 * outdate it.
 */
#include "ui/find_bar.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QToolButton>
#include <mutex>

#include "core/messages.h"
#include "document/site_document.h"
#include "ui/article_list.h"
#include "ui/body_edit.h"
#include "ui/localize_windows.h"
#include "ui/news_panel.h"
#include "ui/text.h"

namespace corvane::ui {

namespace {

// Copies the UTF-16 units as they are, so an offset in the result is the same offset in the
// QString and in the editors' cursors.
std::u16string ToU16(const QString& s) {
  return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()),
                        static_cast<std::size_t>(s.size()));
}
QString FromU16(std::u16string_view s) {
  return QString(reinterpret_cast<const QChar*>(s.data()), static_cast<qsizetype>(s.size()));
}

// The panel and part an article field belongs to.
struct FieldOf {
  // Null when the widget is no article field; the part then means nothing.
  TNews* panel = nullptr;
  TextPart part = TextPart::Heading;
};
// Climbs from the widget to the nearest TNews and lets that one decide. A panel without an
// article, or another control of the panel, gives a null panel. The body is also matched by its
// descendants, as the keyboard or a click may be in a widget inside the editor.
FieldOf PanelField(QWidget* w) {
  for (QWidget* p = w; p; p = p->parentWidget()) {
    auto* panel = qobject_cast<TNews*>(p);
    if (!panel) continue;
    if (!panel->Article()) return {};
    if (w == panel->HeadingEdit()) return {panel, TextPart::Heading};
    if (w == panel->AltText()) return {panel, TextPart::PictureText};
    if (panel->Body() && (w == panel->Body() || panel->Body()->isAncestorOf(w)))
      return {panel, TextPart::Body};
    return {};
  }
  return {};
}

}  // namespace

// The widgets are made without a parent; adding them to the grid, which belongs to the bar, makes
// the bar their owner.
FindBar::FindBar(SiteDocument& doc, ArticleList& articles, QWidget* parent)
    : QFrame(parent), doc_(doc), articles_(articles) {
  setObjectName(QStringLiteral("FindBar"));
  // Its texts are message texts, localized through their section.
  setProperty(kMessageTextControl, true);
  setFrameShape(QFrame::StyledPanel);
  findLabel_ = new QLabel;
  find_ = new QLineEdit;
  find_->setObjectName(QStringLiteral("FindText"));
  find_->setClearButtonEnabled(true);
  find_->setMinimumWidth(120);
  findLabel_->setBuddy(find_);
  previous_ = new QToolButton;
  previous_->setObjectName(QStringLiteral("FindPreviousButton"));
  previous_->setArrowType(Qt::UpArrow);
  next_ = new QToolButton;
  next_->setObjectName(QStringLiteral("FindNextButton"));
  next_->setArrowType(Qt::DownArrow);
  matchCase_ = new QCheckBox;
  matchCase_->setObjectName(QStringLiteral("MatchCase"));
  wholeWords_ = new QCheckBox;
  wholeWords_->setObjectName(QStringLiteral("WholeWords"));
  replaceLabel_ = new QLabel;
  replace_ = new QLineEdit;
  replace_->setObjectName(QStringLiteral("ReplaceText"));
  replace_->setMinimumWidth(120);
  replaceLabel_->setBuddy(replace_);
  replaceButton_ = new QPushButton;
  replaceButton_->setObjectName(QStringLiteral("ReplaceButton"));
  replaceButton_->setAutoDefault(false);
  replaceAllButton_ = new QPushButton;
  replaceAllButton_->setObjectName(QStringLiteral("ReplaceAllButton"));
  replaceAllButton_->setAutoDefault(false);
  status_ = new QLabel;
  status_->setObjectName(QStringLiteral("FindStatus"));
  // A long line is cut, it never widens the window.
  status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  close_ = new QToolButton;
  close_->setObjectName(QStringLiteral("CloseFindBar"));
  close_->setText(QStringLiteral("\u2715"));
  close_->setAutoRaise(true);

  // Two rows, so that the bar fits a window of 800 pixels: what to find with its choices,
  // and what to replace it with.
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(6, 3, 6, 3);
  grid->setVerticalSpacing(3);
  grid->addWidget(findLabel_, 0, 0);
  grid->addWidget(find_, 0, 1);
  auto* choices = new QHBoxLayout;
  choices->addWidget(previous_);
  choices->addWidget(next_);
  choices->addSpacing(6);
  choices->addWidget(matchCase_);
  choices->addWidget(wholeWords_);
  choices->addStretch(1);
  choices->addWidget(close_);
  grid->addLayout(choices, 0, 2);
  grid->addWidget(replaceLabel_, 1, 0);
  grid->addWidget(replace_, 1, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(replaceButton_);
  buttons->addWidget(replaceAllButton_);
  buttons->addSpacing(6);
  buttons->addWidget(status_, 1);
  grid->addLayout(buttons, 1, 2);
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(2, 2);

  // textEdited comes only from typing, not from setText, so the last search's message goes as soon
  // as the person changes what to find.
  connect(find_, &QLineEdit::textEdited, this, [this] { Say({}); });
  connect(previous_, &QToolButton::clicked, this, [this] { FindNext(true); });
  connect(next_, &QToolButton::clicked, this, [this] { FindNext(false); });
  connect(replaceButton_, &QPushButton::clicked, this, &FindBar::Replace);
  connect(replaceAllButton_, &QPushButton::clicked, this, [this] { ReplaceAllInDocument(); });
  connect(close_, &QToolButton::clicked, this, &FindBar::Close);
  for (QWidget* w : {static_cast<QWidget*>(find_), static_cast<QWidget*>(replace_),
                     static_cast<QWidget*>(matchCase_), static_cast<QWidget*>(wholeWords_)})
    w->installEventFilter(this);
  // Where the person was last in an article is where the next search starts.
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
    // Only a move from outside into the bar matters. Moves between the bar's own controls also get
    // here, but PlaceOfFocus gives nothing for them, so the remembered place stays.
    if (!old || !now || !isAncestorOf(now)) return;
    if (auto place = PlaceOfFocus(old)) current_ = place;
  });
  // Must run after the grid has adopted the widgets, because findChildren sees only children of
  // the bar.
  for (QWidget* w : findChildren<QWidget*>()) w->setProperty(kMessageTextControl, true);
  ShowTexts();
  hide();
}

// Needs the widgets to exist and can be called again when the message texts change. The arrow
// buttons have no text, so their tool tips serve as accessible names too.
void FindBar::ShowTexts() {
  findLabel_->setText(ToQt(Msg(MsgFindLabel)));
  replaceLabel_->setText(ToQt(Msg(MsgReplaceWith)));
  matchCase_->setText(ToQt(Msg(MsgMatchCase)));
  wholeWords_->setText(ToQt(Msg(MsgWholeWords)));
  previous_->setToolTip(ToQt(Msg(MsgFindPrevious)));
  previous_->setAccessibleName(previous_->toolTip());
  next_->setToolTip(ToQt(Msg(MsgFindNextMatch)));
  next_->setAccessibleName(next_->toolTip());
  replaceButton_->setText(ToQt(Msg(MsgReplace)));
  replaceAllButton_->setText(ToQt(Msg(MsgReplaceAll)));
  close_->setToolTip(ToQt(Msg(MsgCloseFindBar)));
  close_->setAccessibleName(close_->toolTip());
}

void FindBar::Open() {
  // The place and the selection are read before the bar takes the keyboard below; afterwards the
  // focus widget would be the bar's own field.
  if (QWidget* focus = QApplication::focusWidget(); focus && !isAncestorOf(focus)) {
    if (auto place = PlaceOfFocus(focus)) current_ = place;
    // A word selected in an article is what the person wants to find.
    QString selected;
    if (auto* line = qobject_cast<QLineEdit*>(focus)) selected = line->selectedText();
    if (auto* body = qobject_cast<QTextEdit*>(focus)) selected = body->textCursor().selectedText();
    // A QTextCursor gives a paragraph break as U+2029, so a selection over several paragraphs is
    // not taken and the former search text stays.
    if (!selected.isEmpty() && !selected.contains(QChar::ParagraphSeparator))
      find_->setText(selected);
  }
  show();
  find_->setFocus(Qt::ShortcutFocusReason);
  find_->selectAll();
}

// Falls back to the article list when no place is remembered or its article has no panel. The
// place itself is kept.
void FindBar::Close() {
  hide();
  Say({});
  if (current_) {
    if (TNews* panel = articles_.PanelFor(current_->article)) {
      switch (current_->part) {
        case TextPart::Heading: panel->HeadingEdit()->setFocus(Qt::OtherFocusReason); break;
        case TextPart::Body: panel->Body()->setFocus(Qt::OtherFocusReason); break;
        case TextPart::PictureText: panel->AltText()->setFocus(Qt::OtherFocusReason); break;
      }
      return;
    }
  }
  articles_.setFocus(Qt::OtherFocusReason);
}

FindOptions FindBar::Options() const {
  return {matchCase_->isChecked(), wholeWords_->isChecked()};
}

std::u16string FindBar::What() const {
  return ToU16(find_->text());
}

// Turns the caret or selection of an article field into a place; nothing comes back for other
// widgets or for an article the document does not hold. A caret after two characters gives start
// 2, length 0; selecting the next three gives start 2, length 3.
std::optional<FindPlace> FindBar::PlaceOfFocus(QWidget* field) const {
  const FieldOf f = PanelField(field);
  if (!f.panel) return std::nullopt;
  FindPlace place{doc_.IndexOf(f.panel->Article()), f.part, 0, 0};
  if (place.article < 0) return std::nullopt;
  if (f.part == TextPart::Body) {
    const QTextCursor c = f.panel->Body()->textCursor();
    place.start = static_cast<std::size_t>(c.selectionStart());
    place.length = static_cast<std::size_t>(c.selectionEnd() - c.selectionStart());
  } else {
    QLineEdit* line = f.part == TextPart::Heading ? f.panel->HeadingEdit() : f.panel->AltText();
    if (line->hasSelectedText()) {
      place.start = static_cast<std::size_t>(line->selectionStart());
      place.length = static_cast<std::size_t>(line->selectionLength());
    } else {
      place.start = static_cast<std::size_t>(line->cursorPosition());
    }
  }
  return place;
}

// The status label may be cut to the space it has, so the tool tip carries the full line.
void FindBar::Say(const QString& text) {
  status_->setText(text);
  status_->setToolTip(text);
}

// Returns whether a match was found and shown. With the bar hidden and nothing to find it only
// opens the bar; with a text left from before it shows the bar and searches at once, leaving the
// keyboard where it is.
bool FindBar::FindNext(bool backward) {
  if (isHidden()) {
    if (find_->text().isEmpty()) {
      Open();
      return false;
    }
    show();
  }
  // The caret in an article field that has the keyboard now counts over the last match.
  if (QWidget* focus = QApplication::focusWidget(); focus && !isAncestorOf(focus))
    if (auto place = PlaceOfFocus(focus)) current_ = place;
  // Articles may have been removed since the place was remembered, so an index past the end is
  // dropped before it is used.
  if (current_ && (current_->article >= doc_.ArticleCount())) current_.reset();
  // Qualified because the member of the same name would hide the free function.
  const FindResult r =
      corvane::FindNext(SearchTexts(doc_, CurrentCharset()), What(), Options(), current_, backward);
  if (!r.place) {
    Say(ToQt(Msg(MsgNotFound)));
    return false;
  }
  Say(r.wrapped ? ToQt(Msg(MsgSearchWrapped)) : QString());
  Show(*r.place);
  return true;
}

void FindBar::Show(const FindPlace& place) {
  // Only the match shown is selected: the one shown before lets go of its selection.
  if (current_ && (current_->article != place.article || current_->part != place.part) &&
      current_->article < doc_.ArticleCount()) {
    const NewsArticle* before = &doc_.Article(current_->article);
    for (TNews* panel : articles_.Panels()) {
      if (panel->Article() != before) continue;
      switch (current_->part) {
        case TextPart::Heading: panel->HeadingEdit()->deselect(); break;
        case TextPart::PictureText: panel->AltText()->deselect(); break;
        case TextPart::Body: {
          QTextCursor c = panel->Body()->textCursor();
          c.clearSelection();
          panel->Body()->setTextCursor(c);
          break;
        }
      }
    }
  }
  // Set even when the article has no panel to show the match in, so the next search still moves on
  // from here.
  current_ = place;
  TNews* panel = articles_.PanelFor(place.article);
  if (!panel) return;
  const int start = static_cast<int>(place.start);
  const int length = static_cast<int>(place.length);
  switch (place.part) {
    case TextPart::Heading: panel->HeadingEdit()->setSelection(start, length); break;
    case TextPart::PictureText: panel->AltText()->setSelection(start, length); break;
    case TextPart::Body: {
      BodyEdit* body = panel->Body();
      QTextCursor c(body->document());
      // The first call sets the anchor and the second moves only the caret: start 4 and length 3
      // select 4 to 7 and leave the caret at 7.
      c.setPosition(start);
      c.setPosition(start + length, QTextCursor::KeepAnchor);
      body->setTextCursor(c);
      body->ensureCursorVisible();
      break;
    }
  }
}

// Searches the texts again with the present choices, as the text, the search or the check boxes
// may have changed since the match was shown. Start and length must both agree: for a match at 4
// of length 3, a selection at 4 of length 2 does not count. A bare caret never counts.
bool FindBar::CurrentIsMatch() const {
  if (!current_ || current_->length == 0) return false;
  for (const SearchText& t : SearchTexts(doc_, CurrentCharset())) {
    if (t.article != current_->article || t.part != current_->part) continue;
    for (const TextMatch& m : FindAll(t.text, What(), Options()))
      if (m.start == current_->start && m.length == current_->length) return true;
  }
  return false;
}

// When the current place is no match, this only searches, so the person sees a match before the
// next press replaces it. After a replacement it goes on to the next match.
void FindBar::Replace() {
  if (!CurrentIsMatch()) {
    FindNext(false);
    return;
  }
  const FindPlace at = *current_;
  TNews* panel = articles_.PanelFor(at.article);
  if (!panel) return;
  const std::u16string with = ToU16(replace_->text());
  if (at.part == TextPart::Body) {
    // Through the body's own editor, so that its Ctrl+Z takes the replacement back; the new
    // text takes the format of the first character it replaces.
    BodyEdit* body = panel->Body();
    QTextCursor c(body->document());
    // charFormat tells the format of the character before the cursor, so the cursor must stand one
    // past the start: for a match at 4 it is read at 5. A match is never empty here, so that
    // position exists.
    c.setPosition(static_cast<int>(at.start) + 1);
    const QTextCharFormat format = c.charFormat();
    c.setPosition(static_cast<int>(at.start));
    c.setPosition(static_cast<int>(at.start + at.length), QTextCursor::KeepAnchor);
    // Inserting over a selection removes the selected text first.
    c.insertText(FromU16(with), format);
    body->setTextCursor(c);
  } else {
    NewsArticle& a = doc_.Article(at.article);
    const bool heading = at.part == TextPart::Heading;
    // Worked out before the lock is taken, so PreviewLock is held only for the setter and is free
    // again when the panel refreshes.
    const Bytes value = ReplaceInLine(heading ? a.Heading() : a.ImageAlt(), CurrentCharset(),
                                      {{at.start, at.length}}, with);
    {
      std::lock_guard lock(doc_.PreviewLock());
      if (heading)
        a.SetHeading(value);
      else
        a.SetImageAlt(value);
    }
    panel->Refresh();
  }
  // The place moves behind the inserted text, so the search does not go on from inside it:
  // replacing "a" at 3 with "aa" leaves start 5, length 0.
  current_ = FindPlace{at.article, at.part, at.start + with.size(), 0};
  FindNext(false);
}

// Plans first and changes nothing until the plan is known to hold a replacement, so a search
// without matches leaves no Undo step. Returns the number of replacements.
int FindBar::ReplaceAllInDocument() {
  const ReplaceAllResult plan =
      PlanReplaceAll(doc_, CurrentCharset(), What(), ToU16(replace_->text()), Options());
  if (plan.replaced == 0) {
    Say(ToQt(Msg(MsgNotFound)));
    return 0;
  }
  // Every field takes its new text through its article, and the whole of it is one step of
  // the document's Undo ("Undo Replace All"), whichever fields it touched.
  {
    std::lock_guard lock(doc_.PreviewLock());
    ApplyTextChanges(doc_, plan.changes);
    // The commands capture the document itself through this reference, not the bar or a local, so
    // they stay valid after this method returns.
    SiteDocument& doc = doc_;
    // Both commands share this one list, which lives as long as either of them; plan ends with the
    // method.
    auto changes = std::make_shared<const std::vector<TextChange>>(plan.changes);
    doc_.PushCommand(
        Msg(MsgReplaceAll), [&doc, changes] { ApplyTextChanges(doc, *changes, true); },
        [&doc, changes] { ApplyTextChanges(doc, *changes); });
  }
  // Runs after the lock is released. Panels without an article, or with one the document no longer
  // holds, are passed over.
  for (TNews* panel : articles_.Panels())
    if (panel->Article() && doc_.IndexOf(panel->Article()) >= 0) panel->Refresh();
  // Offsets from before the replacement no longer fit the new texts.
  current_.reset();
  Say(ToQt(Msg(MsgReplacedCount)).replace(QStringLiteral("%1"), QString::number(plan.replaced)));
  return plan.replaced;
}

// Sees the keys of the two text fields and the two check boxes. Enter searches forward and
// Shift+Enter backward; only plain Enter in the replacement field replaces. Returning true keeps
// the key from the widget itself.
bool FindBar::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Escape) {
      Close();
      return true;
    }
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      const bool back = key->modifiers() & Qt::ShiftModifier;
      if (watched == replace_ && !back)
        Replace();
      else
        FindNext(back);
      return true;
    }
  }
  return QFrame::eventFilter(watched, event);
}

}  // namespace corvane::ui
