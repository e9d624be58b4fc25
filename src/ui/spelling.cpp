/*
 * Marks words the current dictionary rejects, through a highlighter on a rich-text document or
 * waves painted over a one-line field, and puts corrections in right-click menus. Both kinds of
 * field ask one shared object for the checker; until a worker thread has loaded it they get null
 * and mark nothing. A change of language, dictionary or word list reaches the fields through one
 * signal: rich-text fields then restart a sliced pass, one-line fields drop their cached spans.
 * The shared maps have no lock, so they are used on the UI thread only; workers hand results over
 * as queued calls.
 */
#include "ui/spelling.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include "core/messages.h"
#include "ui/text.h"

namespace corvane::ui {

namespace {

// How long marking may take at one go, and a slice of marking anew.
constexpr int kAtOneGoMs = 6;
constexpr int kSliceMs = 4;

// The view borrows the string's buffer: it is good only while `text` lives and is not changed.
std::u16string_view View(const QString& text) {
  return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())};
}

QString FromU16(const std::u16string& text) {
  return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}

// Spans count UTF-16 units, as QString and QTextCursor do, so callers use them as Qt positions
// without conversion.
std::vector<WordSpan> MisspeltWords(const QString& text, SpellChecker& checker) {
  std::vector<WordSpan> wrong;
  const std::u16string_view view = View(text);
  for (const WordSpan& span : WordsToCheck(view))
    if (!checker.IsCorrect(view.substr(span.start, span.length))) wrong.push_back(span);
  return wrong;
}

QTextCharFormat MarkFormat() {
  QTextCharFormat format;
  format.setUnderlineStyle(QTextCharFormat::SpellCheckUnderline);
  format.setUnderlineColor(QColor(Qt::red));
  return format;
}

// A wavy line from x1 to x2 whose lowest points are at y, as the desktop draws it under a
// misspelt word.
void DrawWave(QPainter& painter, qreal x1, qreal x2, qreal y) {
  constexpr qreal kHalf = 2.0, kHeight = 2.0;
  QPainterPath path;
  path.moveTo(x1, y);
  bool up = true;
  // Each step is a half wave 2 wide, bending up and then back down. From x1 = 0 to x2 = 5 with y =
  // 10 the pieces end at (2, 9), (4, 10) and (5, 9); the min cuts the last one off at the end of
  // the word.
  for (qreal x = x1; x < x2; x += kHalf) {
    path.quadTo(x + kHalf / 2, up ? y - kHeight : y, std::min(x + kHalf, x2),
                up ? y - kHeight / 2 : y);
    up = !up;
  }
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor(Qt::red), 1));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(path);
  painter.restore();
}

}  // namespace

// ---- The program's spell check -------------------------------------------------------------

Spelling& Spelling::Instance() {
  // The application object owns the instance and deletes it; the QPointer then turns null instead
  // of dangling.
  static QPointer<Spelling> instance;
  if (!instance) instance = new Spelling(QCoreApplication::instance());
  return *instance;
}

Spelling::Spelling(QObject* parent) : QObject(parent) {}

// A worker still loading holds `this` for its closing invokeMethod, so the threads are joined
// before the object goes. Quitting during a load therefore waits for that load to end.
Spelling::~Spelling() {
  for (std::thread& t : workers_)
    if (t.joinable()) t.join();
}

const std::vector<Dictionary>& Spelling::Installed() {
  if (!scanned_) {
    installed_ = InstalledDictionaries();
    scanned_ = true;
  }
  return installed_;
}

QString Spelling::LanguageName(const std::string& code) {
  const QLocale locale(QString::fromStdString(code));
  // QLocale falls back to the C locale for a code it does not know; the raw code is shown then.
  if (locale.language() == QLocale::C) return QString::fromStdString(code);
  QString name = QLocale::languageToString(locale.language());
  // QLocale fills in a likely territory even when the code has none, so the code itself is asked:
  // "de" gives "German", "de_DE" gives "German (Germany)".
  const bool territory = code.find_first_of("_-") != std::string::npos;
  if (territory && locale.territory() != QLocale::AnyTerritory)
    name +=
        QStringLiteral(" (") + QLocale::territoryToString(locale.territory()) + QLatin1Char(')');
  return name;
}

void Spelling::SetLanguage(const std::string& code) {
  if (code == language_) return;
  language_ = code;
  emit marksChanged();
}

// Called from highlighting and painting, so it returns at once in every state. A language is in at
// most one of three maps: loaded, loading or failed. A failed one is not tried again while the
// program runs, which also keeps repaints from starting a thread each time.
SpellChecker* Spelling::Checker() {
  if (language_.empty()) return nullptr;
  if (const auto it = checkers_.find(language_); it != checkers_.end()) return it->second.get();
  if (pending_.count(language_) || failed_.count(language_)) return nullptr;
  const Dictionary* dictionary = nullptr;
  for (const Dictionary& d : Installed())
    if (d.language == language_) dictionary = &d;
  if (!dictionary) {
    // Recorded as a failure so that the next calls stop at the check above instead of searching
    // the list again.
    failed_[language_] = "The dictionary " + language_ + " is not installed.";
    loadError_ = failed_[language_];
    return nullptr;
  }
  // Reading a dictionary takes a tenth of a second or more: a worker does it, and the fields
  // are marked when it is done.
  pending_[language_] = true;
  // The worker gets copies of the code and the dictionary entry, because `language_` may change on
  // the UI thread while it reads.
  const std::string code = language_;
  workers_.emplace_back([this, d = *dictionary, code] {
    std::string error;
    std::shared_ptr<SpellChecker> checker =
        SpellChecker::Load(d, PersonalWordListPath(code), &error);
    // The queued call runs in this object's thread, so Loaded() can change the maps without a
    // lock.
    QMetaObject::invokeMethod(
        this, [this, code, checker, error] { Loaded(code, checker, error); }, Qt::QueuedConnection);
  });
  return nullptr;
}

// A load may finish after another language was chosen. Its checker is kept all the same, ready for
// a switch back, but the fields are told only if it belongs to the language now in use.
void Spelling::Loaded(const std::string& code, std::shared_ptr<SpellChecker> checker,
                      std::string error) {
  pending_.erase(code);
  if (checker) {
    checkers_[code] = std::move(checker);
    loadError_.clear();
  } else {
    failed_[code] = error;
    loadError_ = error;
  }
  if (code == language_) emit marksChanged();
}

void Spelling::AddMenuEntries(QMenu* menu, const QString& text, int position,
                              const std::function<void(int, int, const QString&)>& replace) {
  SpellChecker* checker = Checker();
  if (!checker || position < 0) return;
  const std::u16string_view view = View(text);
  const WordSpan span = CheckedWordAt(view, static_cast<std::size_t>(position));
  // An empty span means there is no word to check at that place.
  if (span.length == 0) return;
  const std::u16string word(view.substr(span.start, span.length));
  if (checker->IsCorrect(word)) return;
  // Taken before anything is added, since the new entries go in front of it. In an empty menu it
  // is null, and insertActions() then appends.
  QAction* first = menu->actions().isEmpty() ? nullptr : menu->actions().first();
  QList<QAction*> entries;
  QFont bold = menu->font();
  bold.setBold(true);
  const int start = static_cast<int>(span.start), length = static_cast<int>(span.length);
  for (const std::u16string& suggestion : checker->Suggestions(word, 7)) {
    auto* action = new QAction(FromU16(suggestion), menu);
    action->setFont(bold);
    const QString replacement = FromU16(suggestion);
    // `replace` is captured by value because the caller's function object may be gone when the
    // entry is chosen. Start and length refer to `text` as it was when the menu was built.
    connect(action, &QAction::triggered, menu,
            [replace, start, length, replacement] { replace(start, length, replacement); });
    entries.append(action);
  }
  auto* add = new QAction(ToQt(Msg(MsgAddToDictionary)), menu);
  add->setObjectName(QStringLiteral("AddToDictionary"));
  // The code is captured and the checker looked up again on the click, so the word goes to the
  // language the menu was built for, even if the one in use has changed. The marks are refreshed
  // before a failed write is reported, and whether or not it failed.
  connect(add, &QAction::triggered, this, [this, code = language_, word] {
    const auto it = checkers_.find(code);
    if (it == checkers_.end()) return;
    std::string error;
    const bool written = it->second->AddToWordList(word, &error);
    emit marksChanged();
    if (!written) emit wordListFailed(error);
  });
  auto* ignore = new QAction(ToQt(Msg(MsgIgnoreAll)), menu);
  ignore->setObjectName(QStringLiteral("IgnoreAll"));
  connect(ignore, &QAction::triggered, this, [this, code = language_, word] {
    const auto it = checkers_.find(code);
    if (it == checkers_.end()) return;
    it->second->IgnoreAll(word);
    emit marksChanged();
  });
  entries << add << ignore;
  menu->insertActions(first, entries);
  if (first) menu->insertSeparator(first);
}

// ---- Rich-text fields ----------------------------------------------------------------------

SpellHighlighter::SpellHighlighter(QTextDocument* document) : QSyntaxHighlighter(document) {
  // A zero interval fires once per round of the event loop, which lets input and painting in
  // between two slices.
  slices_.setInterval(0);
  connect(&slices_, &QTimer::timeout, this, &SpellHighlighter::Slice);
  connect(&Spelling::Instance(), &Spelling::marksChanged, this, &SpellHighlighter::RemarkInSlices);
}

// Qt clears the block's earlier marks before it applies what is set here, so returning early
// leaves the block unmarked. That is how marks vanish when the language is switched off.
void SpellHighlighter::highlightBlock(const QString& text) {
  SpellChecker* checker = Spelling::Instance().Checker();
  if (!checker || text.isEmpty()) return;
  // Slice() keeps its own time, so its blocks skip this budget; otherwise they could be put off
  // again and again.
  if (!slicing_) {
    // The time spent marking since the event loop last came round.
    if (!counting_) {
      // The first block in a round of the event loop starts the clock, and the zero timer ends the
      // count once control is back in the loop.
      counting_ = true;
      spent_.start();
      QTimer::singleShot(0, this, [this] { counting_ = false; });
    } else if (spent_.elapsed() >= kAtOneGoMs) {
      const int block = currentBlock().blockNumber();
      // Only the earliest block put off is remembered, as the slices run from there to the end. If
      // blocks 40 and 41 come too late, 40 is kept; if block 12 follows while the slices wait at
      // 40, they go back to 12.
      if (!slices_.isActive() || block < nextBlock_) {
        nextBlock_ = block;
        slices_.start();
      }
      return;  // marked by a slice in a moment
    }
  }
  static const QTextCharFormat mark = MarkFormat();
  for (const WordSpan& span : MisspeltWords(text, *checker))
    setFormat(static_cast<int>(span.start), static_cast<int>(span.length), mark);
}

void SpellHighlighter::RemarkInSlices() {
  // A pass already going starts over at the top, because the blocks it has done were checked
  // against the old answers.
  nextBlock_ = 0;
  slices_.start();
}

void SpellHighlighter::Slice() {
  QTextDocument* doc = document();
  if (!doc) {
    slices_.stop();
    return;
  }
  QElapsedTimer clock;
  clock.start();
  // If the text has shrunk below this number the block is invalid, the loop does nothing and the
  // timer stops.
  QTextBlock block = doc->findBlockByNumber(nextBlock_);
  // Drawing marks anew is no edit: the field hears nothing of it.
  const QSignalBlocker quiet(doc);
  slicing_ = true;
  // The clock is read between blocks, never inside one, so a single very long paragraph can
  // overrun the slice.
  while (block.isValid() && clock.elapsed() < kSliceMs) {
    rehighlightBlock(block);
    block = block.next();
    ++nextBlock_;
  }
  slicing_ = false;
  if (!block.isValid()) slices_.stop();
}

namespace {

// The right-click menu of a rich-text field, with the spelling entries for the word clicked.
class RichTextMenu : public QObject {
 public:
  explicit RichTextMenu(QTextEdit* edit) : QObject(edit), edit_(edit) {}

 protected:
  // Watches both the edit and its viewport, since mouse clicks arrive at the viewport and the menu
  // key at the edit. Returning true keeps the field's own menu from opening as well.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::ContextMenu) return false;
    auto* e = static_cast<QContextMenuEvent*>(event);
    // A click: the word under the mouse; the keyboard's menu key: the word at the caret.
    const bool mouse = e->reason() == QContextMenuEvent::Mouse;
    // Mapped from the global position because the event's local one depends on which of the two
    // widgets received it.
    const QPoint at =
        mouse ? edit_->viewport()->mapFromGlobal(e->globalPos()) : edit_->cursorRect().center();
    QTextCursor cursor = mouse ? edit_->cursorForPosition(at) : edit_->textCursor();
    // The standard menu wants the place in the document (for the link under the mouse).
    const QPoint inDocument(at.x() + edit_->horizontalScrollBar()->value(),
                            at.y() + edit_->verticalScrollBar()->value());
    std::unique_ptr<QMenu> menu(edit_->createStandardContextMenu(inDocument));
    const QTextBlock block = cursor.block();
    // The menu runs its own event loop, in which the field could be deleted; the QPointer lets the
    // callback notice.
    QPointer<QTextEdit> edit = edit_;
    Spelling::Instance().AddMenuEntries(
        menu.get(), block.text(), cursor.positionInBlock(),
        [edit, position = block.position()](int start, int length, const QString& word) {
          if (!edit) return;
          QTextCursor c(edit->document());
          // Offsets from the menu count from the start of the block. With the block at 120 and a
          // word at 5 of length 4, the selection runs from 125 to 129.
          c.setPosition(position + start);
          c.setPosition(position + start + length, QTextCursor::KeepAnchor);
          c.insertText(word);  // keeps the format of the word's first character
          edit->setTextCursor(c);
        });
    menu->exec(e->globalPos());
    return true;
  }

 private:
  QTextEdit* edit_;
};

}  // namespace

// The document owns the highlighter and the edit owns the menu filter, so neither is deleted by
// hand. Call it once per field, after its document is set: a second call would add a second pair,
// and a document set later has no highlighter.
void CheckSpelling(QTextEdit* edit) {
  new SpellHighlighter(edit->document());
  auto* menu = new RichTextMenu(edit);
  edit->installEventFilter(menu);
  edit->viewport()->installEventFilter(menu);
}

// ---- One-line fields -----------------------------------------------------------------------

SpellLineEdit::SpellLineEdit(QWidget* parent) : QLineEdit(parent) {
  // Adding or ignoring a word changes neither the text nor the checker's address, so the cache has
  // to be dropped explicitly here.
  connect(&Spelling::Instance(), &Spelling::marksChanged, this, [this] {
    valid_ = false;
    update();
  });
  connect(this, &QLineEdit::textChanged, this, [this] { valid_ = false; });
}

std::vector<WordSpan> SpellLineEdit::Misspelt() {
  SpellChecker* checker = Spelling::Instance().Checker();
  // The text is compared too, which catches a change made while the field's signals were blocked.
  if (!valid_ || checkedWith_ != checker || checkedText_ != text()) {
    checkedText_ = text();
    checkedWith_ = checker;
    // Text shown as dots or not at all, such as a password, is not checked.
    misspelt_ = checker && echoMode() == QLineEdit::Normal ? MisspeltWords(checkedText_, *checker)
                                                           : std::vector<WordSpan>();
    valid_ = true;
  }
  return misspelt_;
}

// The base class paints first, so the waves lie on top of the finished field. Asking for the
// misspelt words here is also what first sets off the loading of the dictionary.
void SpellLineEdit::paintEvent(QPaintEvent* event) {
  QLineEdit::paintEvent(event);
  if (text().isEmpty()) return;
  const std::vector<WordSpan> wrong = Misspelt();
  if (wrong.empty()) return;
  // The line edit tells where its caret stands; every other place follows from the widths of
  // the text before it.
  const QFontMetricsF metrics(font());
  const QString shown = text();
  const QRect caret = cursorRect();
  const qreal caretX = caret.x() + caret.width() / 2.0;
  const qreal before = metrics.horizontalAdvance(shown.left(cursorPosition()));
  // Measuring from the caret takes horizontal scrolling into account. With the caret at x = 40
  // after 3 characters that are 20 wide, position 0 comes out at 40 + 0 - 20 = 20.
  const auto xOf = [&](int position) {
    return caretX + metrics.horizontalAdvance(shown.left(position)) - before;
  };
  QStyleOptionFrame option;
  initStyleOption(&option);
  const QRect inside = style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
  QPainter painter(this);
  // In a scrolled field a word can start or end outside the visible part; the clip keeps its wave
  // off the frame.
  painter.setClipRect(inside);
  // The wave goes just below the letters, but no lower than the contents. With the caret's centre
  // at 12, ascent 12 and descent 3 it would be at 22; if the contents end at 20, it is drawn at
  // 20.
  const qreal y = std::min<qreal>(caret.center().y() + metrics.ascent() / 2 + metrics.descent() + 1,
                                  inside.bottom());
  for (const WordSpan& span : wrong) {
    const qreal x1 = xOf(static_cast<int>(span.start));
    const qreal x2 = xOf(static_cast<int>(span.start + span.length));
    DrawWave(painter, x1, x2, y);
  }
}

void SpellLineEdit::contextMenuEvent(QContextMenuEvent* event) {
  std::unique_ptr<QMenu> menu(createStandardContextMenu());
  // The menu key has no useful mouse position, so the word at the caret is taken.
  const int position = event->reason() == QContextMenuEvent::Mouse ? cursorPositionAt(event->pos())
                                                                   : cursorPosition();
  QPointer<SpellLineEdit> self = this;
  Spelling::Instance().AddMenuEntries(menu.get(), text(), position,
                                      [self](int start, int length, const QString& word) {
                                        if (!self) return;
                                        // insert() replaces the selection, so selecting the
                                        // misspelt word first is what makes the suggestion take
                                        // its place.
                                        self->setSelection(start, length);
                                        self->insert(word);  // an edit, as if typed
                                      });
  menu->exec(event->globalPos());
}

}  // namespace corvane::ui
