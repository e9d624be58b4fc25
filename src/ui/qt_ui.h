// The desktop program's answers to the headless library: message boxes, file and colour
// dialogs, pending events, the keyboard's Shift and Ctrl, the clipboard and the beep.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>

#include "core/user_interface.h"
#include "ui/recovery_keeper.h"

namespace corvane::ui {

// Where "Add an Image" opens: the folder it last opened a picture from, else the desktop's
// pictures folder.
QString PictureDialogFolder();

class QtUserInterface : public UserInterface {
 public:
  // Dialogs are owned by `parent` (the main window) once it is set.
  void SetParent(QWidget* parent) { parent_ = parent; }
  // While the upload status window shows, message boxes and questions belong to it: it
  // stays on top of the main window, and a box of the main window would be hidden by it.
  void SetJobWindow(QWidget* window) { jobWindow_ = window; }
  // The window the next message box or dialog belongs to.
  QWidget* DialogParent() const;
  // The folder the document dialogs start in (the program folder).
  std::function<std::string()> documentFolder;
  // Stops the watched preview browser (the preview commands).
  std::function<void()> stopPreviewBrowser;

  Answer Ask(BytesView text, Buttons buttons, MessageKind kind) override;
  // "Restore unsaved changes from DATE?" with Restore, Discard and Later.
  RecoveryAnswer AskRecovery(const QString& question, const QString& document);
  void ReportError(BytesView message, const std::string& detail) override;
  std::optional<std::string> ChooseFile(FileDialog dialog) override;
  std::optional<std::uint32_t> ChooseColour(std::uint32_t initial) override;
  void ProcessEvents() override;
  KeyState HeldKeys() override;
  void SetClipboardText(BytesView text) override;
  void Beep() override;
  // "Connect this time", "Always trust this certificate for this host", "Cancel".
  TrustAnswer AskTrust(const TrustQuestion& question) override;
  void StopPreviewBrowser() override {
    if (stopPreviewBrowser) stopPreviewBrowser();
  }

 private:
  QPointer<QWidget> parent_;
  QPointer<QWidget> jobWindow_;
};

// The filter of the picture open dialog: every kind of picture the program loads.
QString PictureFilter();

}  // namespace corvane::ui
