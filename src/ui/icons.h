// The pictures of the program: the 20 icons of the action list, the tool bars and the page
// tabs (by their positions in the image list), and the program's own icon. Each comes from
// the desktop's icon theme when it has one of that name, else from the pictures built into
// the program.
#pragma once

#include <QIcon>

namespace corvane::ui {

inline constexpr int kActionIconCount = 20;

// The icon at a position of the image list (0 Open … 19 Move Up); empty outside 0 to 19.
QIcon ActionIcon(int index);
// The icon built into the program for that position, whatever the theme holds.
QIcon BuiltInActionIcon(int index);
// The program's icon: the window icon and the one the desktop entry names.
QIcon AppIcon();

}  // namespace corvane::ui
