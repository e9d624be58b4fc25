// Names for screen readers. Every control that takes the keyboard focus gets an accessible
// name and, where it has a tool tip, a description: from the label that names it (its buddy),
// from its own caption, from its tool tip, or from the control it is a part of. Names given
// here follow the captions: they are taken again whenever the captions may have changed (a
// localization), while a name a window gives a control itself is left as it stands.
#pragma once

class QString;
class QWidget;

namespace corvane::ui {

// Names every control of `root` (root included) that has no name of its own, and takes again
// the names and descriptions given here before, from today's captions.
void NameAccessibly(QWidget* root);

// Names every control of every window the program shows, as each control is first shown
// (once per program; later calls do nothing). Windows that are shown again, and windows after
// a localization, take their names again through NameAccessibly.
void InstallAccessibleNaming();

// A name of the window's own choosing (for a control without a caption); the description is
// left to the tool tip when none is given.
void SetAccessibleTexts(QWidget* control, const QString& name, const QString& description);

}  // namespace corvane::ui
