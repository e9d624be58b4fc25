/*
 * Fills a tool window with a scroll area around the full-size picture; an event filter on the
 * label and viewport catches the double clicks that close it.
 */
#include "ui/image_viewer.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

namespace corvane::ui {

TImageViewer::TImageViewer(const QImage& picture, const QString& toolTip, QWidget* owner)
    : QWidget(owner, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                         Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("TImageViewer"));
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("Corvane - Image Preview"));

  label_ = new QLabel;
  label_->setPixmap(QPixmap::fromImage(picture));
  // A smaller window scrolls over the picture instead of scaling it.
  label_->setFixedSize(picture.size());
  area_ = new QScrollArea;
  area_->setFrameShape(QFrame::NoFrame);
  area_->setAlignment(Qt::AlignCenter);
  area_->setWidget(label_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(area_);
  label_->installEventFilter(this);
  area_->viewport()->installEventFilter(this);
  SetToolTip(toolTip);

  // The client area takes the picture's size, limited to the screen, centred on it.
  QScreen* screen = owner && owner->screen() ? owner->screen() : QGuiApplication::primaryScreen();
  const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
  // A 3000 x 500 picture on a 1920 x 1040 area gives 1920 x 500; a null picture's 0 x 0 becomes 1
  // x 1.
  const QSize size = picture.size().boundedTo(available.size()).expandedTo(QSize(1, 1));
  resize(size);
  move(available.center() - QPoint(size.width() / 2, size.height() / 2));
}

void TImageViewer::SetToolTip(const QString& text) {
  label_->setToolTip(text);
  // Serves the empty space around a picture smaller than the viewport.
  setToolTip(text);
}

bool TImageViewer::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonDblClick) {
    // WA_DeleteOnClose deletes through deleteLater(), so the viewer still exists while this
    // handler returns.
    close();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void TImageViewer::mouseDoubleClickEvent(QMouseEvent*) {
  close();
}

}  // namespace corvane::ui
