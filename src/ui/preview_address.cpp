/*
 * Shows or hides the preview's address in the status bar. The label is looked up by its object
 * name on each call, so the window holds the only state and a later call reuses the same label.
 */
#include "ui/preview_address.h"

#include <QLabel>
#include <QMainWindow>
#include <QStatusBar>

namespace corvane {

QLabel* PreviewAddressLabel(QMainWindow* window) {
  return window->findChild<QLabel*>(QStringLiteral("PreviewAddress"));
}

void ShowPreviewAddress(QMainWindow* window, const Bytes& address) {
  QLabel* label = PreviewAddressLabel(window);
  if (!label) {
    // Returning here matters: statusBar() would create a bar just to hide it.
    if (address.empty()) return;
    label = new QLabel(window);
    label->setObjectName(QStringLiteral("PreviewAddress"));
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setToolTip(QStringLiteral("The address of the preview: it opens in any web browser"));
    label->setAccessibleName(QStringLiteral("Preview address"));
    // A permanent widget, so the commands' hints shown in the bar do not hide it.
    window->statusBar()->addPermanentWidget(label, 1);
  }
  label->setText(QString::fromLatin1(address.data(), static_cast<int>(address.size())));
  label->setVisible(!address.empty());
  // The whole bar goes with the address, including any hints shown in it.
  window->statusBar()->setVisible(!address.empty());
}

}  // namespace corvane
