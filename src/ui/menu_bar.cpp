#include "ui/menu_bar.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QStyle>

namespace corvane::ui {

TMenuBar::TMenuBar(QWidget* parent) : QMenuBar(parent) {
  // The program's own bar on every desktop (a global menu would leave the window without one).
  setNativeMenuBar(false);
}

void TMenuBar::SetMenu(const QList<QMenu*>& menus) {
  clear();
  for (QMenu* menu : menus) addMenu(menu);
}

QList<QMenu*> TMenuBar::Menus() const {
  QList<QMenu*> menus;
  for (QAction* a : actions())
    if (a->menu()) menus.append(a->menu());
  return menus;
}

void TMenuBar::FocusFromKeyboard() {
  if (actions().isEmpty()) return;
  if (style()->styleHint(QStyle::SH_MenuBar_AltKeyNavigation, nullptr, this)) {
    // The bar's own keyboard mode is what a lone Alt press and release starts.
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : window();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Alt, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QApplication::sendEvent(target, &release);
    if (hasFocus()) return;
  }
  // Styles without that mode open the first menu.
  setActiveAction(actions().front());
}

}  // namespace corvane::ui
