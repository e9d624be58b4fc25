// The windows as localization walks them: every widget becomes a control of the walk with its
// name, its kind (drawn or windowed) and the properties an entry sets by the kind of control.
#pragma once

#include <QString>
#include <vector>

#include "app/localization.h"

class QWidget;

namespace corvane::ui {

// How the texts of entries are turned into Qt's: through the code page of a "Use Charset"
// number, or as UTF-8 (what a localization source holds).
struct LocTextCodec {
  int charset = 0;
  bool utf8 = false;
  QString ToQt(BytesView bytes) const;
  Bytes FromQt(const QString& text) const;
};

// An entry applied to one control, kept to be applied again to a fresh window of the same kind.
struct AppliedEntry {
  QString control;
  LocalizationEntry entry;
};

// The tree of a window for the walk. Widgets named by the program take part under their name;
// the menu bar's caption buttons take part without a name; other widgets (a layout's holder,
// Qt's own parts) are walked through. Pop-up menus are left out: their entries are actions.
// When `applied` is given, every entry applied in this window is also recorded there.
LocControl ControlTree(QWidget* window, const LocTextCodec& codec,
                       std::vector<AppliedEntry>* applied = nullptr);

// Sets caption, hint and text of one widget as the kind of control uses them. A value equal to
// what the widget holds changes nothing; another one has the effect of a person's edit.
void ApplyEntry(QWidget* widget, const LocalizationEntry& entry, const LocTextCodec& codec);
// Applies recorded entries to a fresh window (the window itself, or its children by name).
void ApplyRecorded(QWidget* window, const std::vector<AppliedEntry>& applied,
                   const LocTextCodec& codec);

// The property a widget takes the menu bar's unnamed part from.
inline constexpr const char* kUnnamedControl = "corvaneUnnamedControl";
// A label whose text comes from the message texts (localized through their section): not a
// control of the walk.
inline constexpr const char* kMessageTextControl = "corvaneMessageText";
// The property that holds the tab caption of a page taken out of its page control (the
// locked Template and Settings pages): localization sets and reads it as the page's caption.
inline constexpr const char* kParkedPageCaption = "corvaneParkedPageCaption";
// And the position among the pages it has when it is in its page control.
inline constexpr const char* kParkedPageIndex = "corvaneParkedPageIndex";

}  // namespace corvane::ui
