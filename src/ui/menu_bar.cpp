#include "ui/menu_bar.h"

#include "ui/localize_windows.h"

#include <QMenu>
#include <QToolButton>

namespace corvane::ui {

TMenuBar::TMenuBar(QWidget* parent) : QToolBar(parent) {
  setMovable(false);
  setFloatable(false);
  setToolButtonStyle(Qt::ToolButtonTextOnly);
  // Caption buttons, like a menu bar's: no drop-down arrow beside the text.
  setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
}

void TMenuBar::SetMenu(const QList<QMenu*>& menus) {
  for (QToolButton* b : buttons_) b->deleteLater();
  buttons_.clear();
  clear();
  for (QMenu* menu : menus) {
    auto* button = new QToolButton(this);
    button->setAutoRaise(true);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setPopupMode(QToolButton::InstantPopup);
    button->setMenu(menu);
    button->setText(menu->title());
    // Made without a name: localization gives these buttons the entries with an empty name.
    button->setProperty(kUnnamedControl, true);
    // The caption follows the menu's (a localization may change it later).
    connect(menu->menuAction(), &QAction::changed, button,
            [button, menu] { button->setText(menu->title()); });
    addWidget(button);
    buttons_.append(button);
  }
}

}  // namespace corvane::ui
