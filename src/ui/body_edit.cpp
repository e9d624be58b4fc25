#include "ui/body_edit.h"

#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QUrl>

#include "ui/editor_helpers.h"
#include "ui/text.h"

namespace corvane::ui {

namespace {

CharFormat ModelFormat(const QTextCharFormat& f) {
  CharFormat format;
  // Qt's Medium is 500, so DemiBold (600) and heavier count as bold.
  format.bold = f.fontWeight() > QFont::Medium;
  format.italic = f.fontItalic();
  format.underline = f.fontUnderline();
  format.strikeOut = f.fontStrikeOut();
  // Without a foreground of its own the run's colour stays empty, which is not the same as black:
  // it follows the default text colour. The mask drops alpha, so 0xFF000080 becomes 0x000080.
  if (f.hasProperty(QTextFormat::ForegroundBrush) && f.foreground().style() != Qt::NoBrush)
    format.color = static_cast<std::uint32_t>(f.foreground().color().rgb() & 0xFFFFFF);
  return format;
}

QTextCharFormat QtFormat(const CharFormat& format) {
  QTextCharFormat f;
  f.setFontWeight(format.bold ? QFont::Bold : QFont::Normal);
  f.setFontItalic(format.italic);
  f.setFontUnderline(format.underline);
  f.setFontStrikeOut(format.strikeOut);
  if (format.color)
    f.setForeground(QColor::fromRgb(static_cast<QRgb>(*format.color | 0xFF000000u)));
  return f;
}

// Inserts the model's text at the cursor: its first paragraph continues the cursor's block.
void InsertRichText(QTextCursor& cursor, const RichText& text) {
  bool first = true;
  for (const Paragraph& p : text.paragraphs) {
    // Three paragraphs need two new blocks. The empty formats keep a new block from inheriting
    // alignment, list or text format from the one before.
    if (!first) cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
    first = false;
    for (const TextRun& run : p.runs)
      cursor.insertText(QString::fromStdString(run.text), QtFormat(run.format));
  }
}

}  // namespace

RichText ToRichText(const QTextDocument& document) {
  RichText text;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    text.paragraphs.emplace_back();
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      if (!fragment.isValid()) continue;
      const CharFormat format = ModelFormat(fragment.charFormat());
      QString chunk;
      // Looks up the last paragraph at the time of the call. A bold "ab", a line separator and
      // "cd" therefore give two paragraphs with one bold run each: the first flush runs before the
      // new paragraph is added.
      auto flush = [&] {
        if (!chunk.isEmpty()) text.paragraphs.back().runs.push_back({chunk.toStdString(), format});
        chunk.clear();
      };
      for (const QChar c : fragment.text()) {
        if (c == QChar::LineSeparator || c == QChar::ParagraphSeparator) {
          flush();
          text.paragraphs.emplace_back();
        } else if (c != QChar::ObjectReplacementCharacter) {
          chunk += c;
        }
      }
      flush();
    }
  }
  return Normalized(std::move(text));
}

void FromRichText(QTextDocument& document, const RichText& text) {
  document.clear();
  QTextCursor cursor(&document);
  InsertRichText(cursor, text);
}

BodyEdit::BodyEdit(QWidget* parent) : QTextEdit(parent) {
  setFont(SerifFont(12));
  setTabChangesFocus(false);
  setUndoRedoEnabled(true);
  setAcceptRichText(true);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  connect(this, &QTextEdit::textChanged, this, [this] {
    if (!loading_) emit bodyEdited();
  });
}

void BodyEdit::ShowBody(BytesView rtf) {
  loading_ = true;
  // Switching undo off drops the history, so the person cannot undo back into the body shown
  // before.
  document()->setUndoRedoEnabled(false);
  FromRichText(*document(), ReadRtf(rtf, CurrentCharset()));
  document()->setUndoRedoEnabled(true);
  document()->setModified(false);
  moveCursor(QTextCursor::Start);
  verticalScrollBar()->setValue(0);
  loading_ = false;
}

Bytes BodyEdit::BodyBytes() const {
  // The charset must be the one ShowBody read with, or characters outside ASCII may change.
  return WriteRtf(ToRichText(*document()), CurrentCharset());
}

void BodyEdit::ReplaceText(const RichText& text) {
  QTextCursor cursor(document());
  cursor.beginEditBlock();
  cursor.select(QTextCursor::Document);
  cursor.removeSelectedText();
  cursor.setBlockFormat(QTextBlockFormat());
  InsertRichText(cursor, text);
  cursor.endEditBlock();
}

bool BodyEdit::canInsertFromMimeData(const QMimeData* source) const {
  if (!source) return false;
  if (canTakePicture && canTakePicture(*source)) return true;
  return source->hasHtml() || source->hasText() || source->hasUrls();
}

void BodyEdit::insertFromMimeData(const QMimeData* source) {
  if (!source) return;
  if (canTakePicture && takePicture && canTakePicture(*source)) {
    takePicture(*source);
    return;
  }
  RichText pasted;
  if (source->hasHtml()) {
    // Rich text from elsewhere keeps only what the model holds: its text, the five formats,
    // the addresses of its links; lists and tables as lines.
    pasted = RichTextFromHtml(source->html().toStdString());
  }
  if (ToPlainText(pasted).empty()) {
    // HTML that holds no text (a picture alone) gives way to the plain text beside it.
    const bool blank = source->text().trimmed().isEmpty();
    if (source->hasText() && !(source->hasHtml() && blank)) {
      QMimeData plain;
      plain.setText(source->text());
      QTextEdit::insertFromMimeData(&plain);  // typed text: it takes the format at the cursor
    } else if (source->hasUrls() && !source->hasHtml()) {
      QStringList lines;
      for (const QUrl& url : source->urls())
        lines << (url.isLocalFile() ? url.toLocalFile() : url.toString());
      QMimeData plain;
      plain.setText(lines.join(QLatin1Char('\n')));
      QTextEdit::insertFromMimeData(&plain);
    }
    return;  // else a picture the article cannot take: the body holds no pictures
  }
  QTextCursor cursor = textCursor();
  cursor.beginEditBlock();
  cursor.removeSelectedText();
  InsertRichText(cursor, pasted);
  cursor.endEditBlock();
  setTextCursor(cursor);
  ensureCursorVisible();
}

// Drags from another program (or another field) are copies: a file manager or an editor that
// honours a move would delete the person's original.
namespace {
void TakeAsCopy(QDropEvent* event, const QObject* self) {
  if (event->isAccepted() && event->source() != self && (event->possibleActions() & Qt::CopyAction))
    event->setDropAction(Qt::CopyAction);
}
}  // namespace

void BodyEdit::dragEnterEvent(QDragEnterEvent* event) {
  QTextEdit::dragEnterEvent(event);
  TakeAsCopy(event, this);
}

void BodyEdit::dragMoveEvent(QDragMoveEvent* event) {
  QTextEdit::dragMoveEvent(event);
  TakeAsCopy(event, this);
}

void BodyEdit::dropEvent(QDropEvent* event) {
  if (event->source() != this && (event->possibleActions() & Qt::CopyAction)) {
    // The text control moves the dragged text only for a move out of this very body.
    event->setDropAction(Qt::CopyAction);
  }
  QTextEdit::dropEvent(event);
  TakeAsCopy(event, this);
}

bool BodyEdit::event(QEvent* event) {
  if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) {
    auto* key = static_cast<QKeyEvent*>(event);
    const bool tab = key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab;
    if (tab && (key->modifiers() & Qt::ControlModifier) && !(key->modifiers() & Qt::AltModifier)) {
      if (event->type() == QEvent::ShortcutOverride) {
        event->accept();  // the key comes back as a key press, here
        return true;
      }
      const bool back = key->key() == Qt::Key_Backtab || (key->modifiers() & Qt::ShiftModifier);
      // The text edit's own step refuses while Tab types a tab; the window's chain does not.
      QWidget::focusNextPrevChild(!back);
      return true;
    }
  }
  return QTextEdit::event(event);
}

}  // namespace corvane::ui
