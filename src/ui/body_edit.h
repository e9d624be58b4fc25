// The rich-text editor of an article body, and the mapping between its QTextDocument and the
// library's RichText model (paragraphs of runs: bold, italic, underline, strike-out, colour).
// The body bytes the document stores are WriteRtf of the model in the chosen charset.
#pragma once

#include <QTextEdit>
#include <functional>

#include "core/bytes.h"
#include "html/rich_text.h"

class QMimeData;
class QTextDocument;

namespace corvane::ui {

// The model of a document: one paragraph per block (a line separator also ends one), runs
// of the five formats the model knows; fonts, sizes, pictures and everything else dropped.
RichText ToRichText(const QTextDocument& document);
// Replaces the document's text by the model's. A run without colour gets no foreground, so
// it shows in the default text colour.
void FromRichText(QTextDocument& document, const RichText& text);

class BodyEdit : public QTextEdit {
  Q_OBJECT
 public:
  explicit BodyEdit(QWidget* parent = nullptr);

  // Shows a stored body (RTF in the chosen charset) without raising bodyEdited; the undo
  // history starts anew.
  void ShowBody(BytesView rtf);
  // The body as the document stores it.
  Bytes BodyBytes() const;
  // Replaces the whole text by the model's as one step of the body's undo (raising bodyEdited).
  void ReplaceText(const RichText& text);

  // A picture pasted or dropped into the body goes to the panel when it can take one.
  std::function<bool(const QMimeData&)> canTakePicture;
  std::function<void(const QMimeData&)> takePicture;

 signals:
  // The person changed the text or its formatting (typing, pasting, undo, a format command).
  void bodyEdited();

 protected:
  bool canInsertFromMimeData(const QMimeData* source) const override;
  void insertFromMimeData(const QMimeData* source) override;
  // What comes from elsewhere is taken as a copy; text dragged inside the body moves.
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  // Tab types a tab; Ctrl+Tab and Ctrl+Shift+Tab leave the body for the next or the previous
  // field.
  bool event(QEvent* event) override;

 private:
  bool loading_ = false;
};

}  // namespace corvane::ui
