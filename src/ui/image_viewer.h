// The picture viewer of an article (TImageViewer): a separate, sizeable tool window that stays
// on top, centred on the screen, captioned "Corvane - Image Preview", with a close button only.
// It shows a copy of the picture with the alternative text as tool tip; a double click closes
// it, and closing destroys it.
#pragma once

#include <QImage>
#include <QWidget>

class QLabel;
class QScrollArea;

namespace corvane::ui {

class TImageViewer : public QWidget {
  Q_OBJECT
 public:
  // `owner` is the article's panel; the viewer is a window of its own that the panel owns.
  TImageViewer(const QImage& picture, const QString& toolTip, QWidget* owner);

  void SetToolTip(const QString& text);
  QLabel* PictureLabel() const { return label_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  QScrollArea* area_;
  QLabel* label_;
};

}  // namespace corvane::ui
