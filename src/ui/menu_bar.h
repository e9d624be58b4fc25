// The menu bar of the main window: the desktop's own menu bar with one entry per top-level
// menu, in menu order. Its captions carry mnemonics (Alt+letter opens a menu); moving the
// mouse along an open menu bar switches menus. Localization gives its entries their captions
// through the entries with an empty name, in menu order.
#pragma once

#include <QList>
#include <QMenuBar>

class QMenu;

namespace corvane::ui {

class TMenuBar : public QMenuBar {
  Q_OBJECT
 public:
  explicit TMenuBar(QWidget* parent = nullptr);
  // Removes the entries of a previous menu, then adds one entry per menu.
  void SetMenu(const QList<QMenu*>& menus);
  QList<QMenu*> Menus() const;
  // F10: the keyboard goes to the menu bar, its first entry highlighted; Return, Down or
  // Space opens it, Left and Right move along the bar, Escape leaves.
  void FocusFromKeyboard();
};

}  // namespace corvane::ui
