/*
 * Puts the program's questions, error reports and file and colour choices to the user through
 * modal Qt dialogs. Each follows one pattern: take DialogParent() as parent, note the focused
 * widget in a FocusReturn, queue TakeFocusWhenShown, then block in exec() and translate the
 * result. Both focus steps must come before exec(), which returns only when the dialog has closed.
 * Leaving a dialog without a choice gives the answer that commits to least, or no value for a file
 * or colour.
 */
#include "ui/qt_ui.h"

#include <QApplication>
#include <QClipboard>
#include <QColorDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>

#include "core/messages.h"
#include "core/preferences.h"
#include "ui/text.h"

namespace corvane::ui {

namespace {

QMessageBox::StandardButtons ButtonsOf(Buttons buttons) {
  switch (buttons) {
    case Buttons::Ok: return QMessageBox::Ok;
    case Buttons::YesNo: return QMessageBox::Yes | QMessageBox::No;
    case Buttons::YesCancel: return QMessageBox::Yes | QMessageBox::Cancel;
    case Buttons::YesNoCancel: return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case Buttons::OkCancel: return QMessageBox::Ok | QMessageBox::Cancel;
  }
  // A value that no case names still gets a button to close the box with.
  return QMessageBox::Ok;
}

QMessageBox::Icon IconOf(MessageKind kind) {
  switch (kind) {
    case MessageKind::Information: return QMessageBox::Information;
    case MessageKind::Warning: return QMessageBox::Warning;
    case MessageKind::Error: return QMessageBox::Critical;
    case MessageKind::Confirmation: return QMessageBox::Question;
  }
  return QMessageBox::NoIcon;
}

// A dialog takes the keyboard focus once it shows (some window managers leave it with the
// window below), and the widget that had the focus gets it back when the dialog is gone.
class FocusReturn {
 public:
  FocusReturn() : previous_(QApplication::focusWidget()) {}
  // Runs when the calling function ends, after exec() has returned and the dialog is hidden. A
  // widget that was destroyed, hidden or disabled during the dialog is left alone.
  ~FocusReturn() {
    if (!previous_ || !previous_->isVisible() || !previous_->isEnabled()) return;
    previous_->window()->activateWindow();
    previous_->setFocus(Qt::OtherFocusReason);
  }
  FocusReturn(const FocusReturn&) = delete;
  FocusReturn& operator=(const FocusReturn&) = delete;
  // Called before exec(): the zero timer fires once the dialog's own event loop runs, and by then
  // the dialog is visible.
  static void TakeFocusWhenShown(QDialog* dialog) {
    QPointer<QDialog> d(dialog);
    QTimer::singleShot(0, dialog, [d] {
      if (!d || !d->isVisible()) return;
      d->raise();
      d->activateWindow();
    });
  }

 private:
  QPointer<QWidget> previous_;
};

const QString kDocumentFilter = QStringLiteral("Web Site Update file format (*.wsu *.WSU)");

}  // namespace

// Capital and small endings are both listed for file dialogs that tell them apart. A name that
// fits neither can still be reached through "All files".
QString PictureFilter() {
  return QStringLiteral(
      "Pictures (*.jpg *.jpeg *.jpe *.bmp *.ico *.emf *.wmf *.png *.gif *.JPG *.JPEG *.BMP "
      "*.ICO *.EMF *.WMF *.PNG *.GIF);;All files (*)");
}

// While the job window shows, boxes belong to it, so they do not open beneath it; otherwise they
// belong to the main parent.
QWidget* QtUserInterface::DialogParent() const {
  if (jobWindow_ && jobWindow_->isVisible()) return jobWindow_;
  return parent_;
}

namespace {
// A box of a window that stays on top stays on top of it, whatever the window manager
// does with the boxes of such windows.
void KeepAboveParent(QWidget& box, const QWidget* parent) {
  // Must happen before the box is shown, because changing the flags of a visible window hides it.
  if (parent && parent->windowFlags().testFlag(Qt::WindowStaysOnTopHint))
    box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
}
}  // namespace

// Translates the value exec() returns for a box with standard buttons. Anything other than Yes, No
// or Ok counts as Cancel.
static Answer UserInterfaceAnswer(int button) {
  switch (button) {
    case QMessageBox::Yes: return Answer::Yes;
    case QMessageBox::No: return Answer::No;
    case QMessageBox::Ok: return Answer::Ok;
    default: return Answer::Cancel;
  }
}

// Only the Yes/No box has its escape button set here. Where there is a Cancel button Qt picks it
// by itself, and a box with OK alone closes as Ok.
Answer QtUserInterface::Ask(BytesView text, Buttons buttons, MessageKind kind) {
  QMessageBox box(IconOf(kind), QGuiApplication::applicationDisplayName(), LinesToQt(text),
                  ButtonsOf(buttons), DialogParent());
  KeepAboveParent(box, box.parentWidget());
  // Closing the box with Escape or its close button counts as the safest answer.
  if (buttons == Buttons::YesNo) box.setEscapeButton(QMessageBox::No);
  FocusReturn focus;
  FocusReturn::TakeFocusWhenShown(&box);
  const int result = box.exec();
  return UserInterfaceAnswer(result);
}

// The three buttons are custom ones, so the answer is read from clickedButton() and not from the
// result of exec(). Discard is returned only when that very button was pressed; anything else that
// is not Restore means Later.
RecoveryAnswer QtUserInterface::AskRecovery(const QString& question, const QString& document) {
  QMessageBox box(QMessageBox::Question, QGuiApplication::applicationDisplayName(), question,
                  QMessageBox::NoButton, DialogParent());
  KeepAboveParent(box, box.parentWidget());
  box.setObjectName(QStringLiteral("RecoveryQuestion"));
  box.setInformativeText(document);
  QPushButton* restore = box.addButton(ToQt(Msg(MsgRestore)), QMessageBox::AcceptRole);
  QPushButton* discard = box.addButton(ToQt(Msg(MsgDiscard)), QMessageBox::DestructiveRole);
  QPushButton* later = box.addButton(ToQt(Msg(MsgLater)), QMessageBox::RejectRole);
  box.setDefaultButton(restore);
  box.setEscapeButton(later);  // closing the box keeps the copy for next time
  FocusReturn focus;
  FocusReturn::TakeFocusWhenShown(&box);
  box.exec();
  if (box.clickedButton() == restore) return RecoveryAnswer::Restore;
  if (box.clickedButton() == discard) return RecoveryAnswer::Discard;
  return RecoveryAnswer::Later;
}

// Asks whether to connect although the server's key or certificate could not be verified. The
// hostKey flag selects the wording: a key shows its type, a certificate its subject, issuer and
// validity, and both show the fingerprint.
TrustAnswer QtUserInterface::AskTrust(const TrustQuestion& q) {
  const bool key = q.hostKey;
  // One arg() call with all the values fills the markers in a single pass, so a "%1" inside a host
  // name or reason is not replaced in turn. For a host key, host "alpha" and port 22 the text
  // begins "The host key of alpha:22 could not be verified".
  QString text = QStringLiteral("The %1 of %2:%3 could not be verified: %4.\n\n")
                     .arg(key ? QStringLiteral("host key") : QStringLiteral("certificate"),
                          QString::fromStdString(q.host), QString::number(q.port),
                          QString::fromStdString(q.reason));
  if (key) {
    text += QStringLiteral("Key type: %1\n").arg(QString::fromStdString(q.keyType));
  } else {
    text += QStringLiteral("Subject: %1\nIssuer: %2\nValid from %3 until %4\n")
                .arg(QString::fromStdString(q.subject), QString::fromStdString(q.issuer),
                     QString::fromStdString(q.validFrom), QString::fromStdString(q.validUntil));
  }
  // The marker is filled in this piece before it is appended, so the text collected so far is not
  // searched for markers again.
  text += QStringLiteral(
              "Fingerprint: %1\n\nConnect only if you know this fingerprint to be "
              "the server's.")
              .arg(QString::fromStdString(q.fingerprint));
  QMessageBox box(QMessageBox::Warning, QGuiApplication::applicationDisplayName(), text,
                  QMessageBox::NoButton, DialogParent());
  KeepAboveParent(box, box.parentWidget());
  box.setObjectName(QStringLiteral("TrustQuestion"));
  // This button and the next share AcceptRole, so only the pointers tell the two answers apart.
  QPushButton* once = box.addButton(QStringLiteral("Connect this time"), QMessageBox::AcceptRole);
  QPushButton* always =
      box.addButton(key ? QStringLiteral("Always trust this key for this host")
                        : QStringLiteral("Always trust this certificate for this host"),
                    QMessageBox::AcceptRole);
  QPushButton* cancel = box.addButton(QMessageBox::Cancel);
  once->setObjectName(QStringLiteral("ConnectOnce"));
  always->setObjectName(QStringLiteral("AlwaysTrust"));
  // Cancel is the default as well as the escape button, so pressing Enter out of habit does not
  // connect.
  box.setDefaultButton(cancel);
  box.setEscapeButton(cancel);
  FocusReturn focus;
  FocusReturn::TakeFocusWhenShown(&box);
  box.exec();
  if (box.clickedButton() == once) return TrustAnswer::ConnectOnce;
  if (box.clickedButton() == always) return TrustAnswer::AlwaysTrust;
  return TrustAnswer::Cancel;
}

void QtUserInterface::ReportError(BytesView message, const std::string& detail) {
  QMessageBox box(QMessageBox::Critical, QGuiApplication::applicationDisplayName(),
                  LinesToQt(message), QMessageBox::Ok, DialogParent());
  KeepAboveParent(box, box.parentWidget());
  // Setting a detailed text adds a button that unfolds it; without a detail the box shows OK only.
  if (!detail.empty()) box.setDetailedText(QString::fromStdString(detail));
  FocusReturn focus;
  FocusReturn::TakeFocusWhenShown(&box);
  box.exec();
}

// The folder remembered from an earlier picture comes first, then the user's Pictures folder.
QString PictureDialogFolder() {
  const std::string remembered = LoadPictureFolder();
  if (!remembered.empty()) return QString::fromStdString(remembered);
  return QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
}

// Sets up one dialog for the kind asked for and returns the chosen path, or nothing after Cancel.
// documentFolder is an optional callback: when it is not set, the document dialogs are given an
// empty folder.
std::optional<std::string> QtUserInterface::ChooseFile(FileDialog dialog) {
  const QString folder = documentFolder ? QString::fromStdString(documentFolder()) : QString();
  QFileDialog box(DialogParent());
  switch (dialog) {
    case FileDialog::OpenDocument:
      box.setWindowTitle(QStringLiteral("Open"));
      box.setAcceptMode(QFileDialog::AcceptOpen);
      box.setFileMode(QFileDialog::ExistingFile);
      box.setNameFilter(kDocumentFilter);
      box.setDefaultSuffix(QStringLiteral("wsu"));
      box.setDirectory(folder);
      break;
    case FileDialog::SaveDocument:
      box.setWindowTitle(QStringLiteral("Save As"));
      box.setAcceptMode(QFileDialog::AcceptSave);
      // AnyFile lets the user type a name that does not exist yet; the open dialogs insist on an
      // existing file.
      box.setFileMode(QFileDialog::AnyFile);
      box.setOption(QFileDialog::DontConfirmOverwrite);  // an existing file is not questioned
      box.setNameFilter(kDocumentFilter);
      // A name typed without a suffix gets this one: "site" becomes "site.wsu", while "site.txt"
      // stays as typed.
      box.setDefaultSuffix(QStringLiteral("wsu"));
      box.setDirectory(folder);
      break;
    // Both kinds start in the remembered picture folder, but only OpenPicture saves a new one
    // below, so choosing a logo elsewhere does not move the start folder for pictures.
    case FileDialog::OpenPicture:
    case FileDialog::OpenLogo:
      box.setWindowTitle(QStringLiteral("Open a picture"));
      box.setAcceptMode(QFileDialog::AcceptOpen);
      box.setFileMode(QFileDialog::ExistingFile);
      box.setNameFilter(PictureFilter());
      box.setDirectory(PictureDialogFolder());
      break;
  }
  FocusReturn focus;
  FocusReturn::TakeFocusWhenShown(&box);
  if (box.exec() != QDialog::Accepted || box.selectedFiles().isEmpty()) return std::nullopt;
  const QString chosen = box.selectedFiles().first();
  // The next picture is most likely in the same folder as this one.
  if (dialog == FileDialog::OpenPicture)
    SavePictureFolder(QFileInfo(chosen).absolutePath().toStdString());
  return chosen.toStdString();
}

std::optional<std::uint32_t> QtUserInterface::ChooseColour(std::uint32_t initial) {
  FocusReturn focus;
  QColorDialog box(QColor::fromRgb(initial), DialogParent());
  FocusReturn::TakeFocusWhenShown(&box);
  // An invalid colour stands for Cancel. Zero could not do that, because black is a colour the
  // user may choose.
  const QColor colour = box.exec() == QDialog::Accepted ? box.selectedColor() : QColor();
  if (!colour.isValid()) return std::nullopt;
  // rgb() carries the opacity in its top byte, so 0xFF336699 is cut down to 0x336699, red in the
  // highest of the three bytes that remain.
  return static_cast<std::uint32_t>(colour.rgb() & 0xFFFFFF);
}

// Delivers waiting events before it returns, so timers, slots and user input can run inside this
// call. Code that calls it must allow for its own state changing meanwhile.
void QtUserInterface::ProcessEvents() {
  QCoreApplication::processEvents();
}

// Asks the system for the keys held at this moment. keyboardModifiers() would give the state at
// the last event Qt handled, which may be out of date during a long job.
KeyState QtUserInterface::HeldKeys() {
  const Qt::KeyboardModifiers m = QGuiApplication::queryKeyboardModifiers();
  return {m.testFlag(Qt::ShiftModifier), m.testFlag(Qt::ControlModifier)};
}

void QtUserInterface::SetClipboardText(BytesView text) {
  QGuiApplication::clipboard()->setText(ToQt(text));
}

void QtUserInterface::Beep() {
  QApplication::beep();
}

}  // namespace corvane::ui
