// Icons from the desktop's theme (freedesktop names), with pictures of our own where the
// theme has none: a desktop without a full theme still shows every command.
#include "ui/icons.h"

#include <QString>
#include <array>
#include <initializer_list>

// The pictures live in a static library: the linker keeps them only when something names
// their initializer.
static void InitIconResources() {
  Q_INIT_RESOURCE(icons);
}

namespace corvane::ui {

namespace {

struct IconNames {
  // Theme names, the most fitting first.
  std::initializer_list<const char*> theme;
  // The built-in picture, a file of src/ui/resources.
  const char* builtIn;
};

const std::array<IconNames, kActionIconCount>& Names() {
  static const std::array<IconNames, kActionIconCount> names{{
      {{"document-open"}, "document-open"},                                   // 0 Open
      {{"document-save"}, "document-save"},                                   // 1 Save, Save As
      {{"application-exit"}, "application-exit"},                             // 2 Close
      {{"document-send", "folder-remote", "network-server"}, "update-site"},  // 3 Update Site
      {{"preferences-system"}, "preferences-system"},                         // 4 Settings page
      {{"internet-web-browser", "web-browser"}, "web-browser"},               // 5 View Site
      {{"text-html"}, "text-html"},                                           // 6 Template
      {{"document-print-preview"}, "preview-news"},                           // 7 Preview News
      {{"go-home", "user-home"}, "preview-front"},                            // 8 Preview Front
      {{"format-text-bold"}, "format-text-bold"},                             // 9 Bold
      {{"format-text-italic"}, "format-text-italic"},                         // 10 Italic
      {{"format-text-strikethrough"}, "format-text-strikethrough"},           // 11 Strike
      {{"format-text-underline"}, "format-text-underline"},                   // 12 Underline
      {{"format-text-color"}, "format-text-color"},                           // 13 Color
      {{"window-close"}, "window-close"},                                     // 14 Close Preview
      {{"accessories-text-editor"}, "accessories-text-editor"},               // 15 News Editor
      {{"document-new"}, "document-new"},                                     // 16 New
      {{"dialog-password"}, "dialog-password"},                               // 17 Password
      {{"go-down"}, "go-down"},                                               // 18 Move Down
      {{"go-up"}, "go-up"},                                                   // 19 Move Up
  }};
  return names;
}

bool InRange(int index) {
  return index >= 0 && index < kActionIconCount;
}

void EnsureResources() {
  static const bool done = (InitIconResources(), true);
  (void)done;
}

}  // namespace

QIcon BuiltInActionIcon(int index) {
  if (!InRange(index)) return {};
  EnsureResources();
  return QIcon(QStringLiteral(":/icons/%1.svg").arg(QLatin1String(Names()[index].builtIn)));
}

QIcon ActionIcon(int index) {
  if (!InRange(index)) return {};
  for (const char* name : Names()[index].theme) {
    const QString themeName = QLatin1String(name);
    if (QIcon::hasThemeIcon(themeName)) return QIcon::fromTheme(themeName);
  }
  return BuiltInActionIcon(index);
}

QIcon AppIcon() {
  EnsureResources();
  // The PNG serves where no SVG reader is installed.
  QIcon builtIn(QStringLiteral(":/icons/corvane.svg"));
  builtIn.addFile(QStringLiteral(":/icons/corvane-256.png"), QSize(256, 256));
  return QIcon::fromTheme(QStringLiteral("corvane"), builtIn);
}

}  // namespace corvane::ui
