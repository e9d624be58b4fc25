// The menu bar of the main window: a flat tool bar with one caption button per top-level
// menu entry, in menu order; pressing a button drops down that entry's submenu. The buttons
// are made when a menu is assigned and carry no names.
#pragma once

#include <QList>
#include <QToolBar>

class QMenu;
class QToolButton;

namespace corvane::ui {

class TMenuBar : public QToolBar {
  Q_OBJECT
 public:
  explicit TMenuBar(QWidget* parent = nullptr);
  // Removes the buttons of a previous menu, then makes one button per menu.
  void SetMenu(const QList<QMenu*>& menus);
  const QList<QToolButton*>& Buttons() const { return buttons_; }

 private:
  QList<QToolButton*> buttons_;
};

}  // namespace corvane::ui
