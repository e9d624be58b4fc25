/*
 * Checks passwords while they are typed, in a dialog that asks for one and a dialog that changes
 * the editor password. Text typed for the stored password goes to PasswordCheck, or straight to
 * PasswordChange when a plain one is being changed, and the answer closes the first dialog or
 * opens the new-password fields of the second. A slow password is derived on a pool thread that
 * works on copies; its result is queued back, so widgets are touched on the GUI thread only. Both
 * dialogs take the focus in showEvent and return it in done.
 */
#include "ui/password_dialogs.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>

#include "core/messages.h"
#include "ui/localize_windows.h"
#include "ui/text.h"

namespace corvane::ui {

namespace {

// CustomizeWindowHint drops the default title bar buttons and no close button is asked for again,
// so the title bar carries a title only.
constexpr Qt::WindowFlags kToolWindow =
    Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint;

QLineEdit* MaskedEdit(const char* name) {
  auto* edit = new QLineEdit;
  edit->setObjectName(QString::fromLatin1(name));
  edit->setEchoMode(QLineEdit::Password);
  return edit;
}

QLabel* NamedLabel(const QString& text, const char* name) {
  auto* label = new QLabel(text);
  label->setObjectName(QString::fromLatin1(name));
  return label;
}

// A line of the dialog whose text is a message text; hidden until it has something to say
// when `hidden`.
QLabel* MessageLine(MsgId id, bool hidden) {
  auto* label = new QLabel(ToQt(Msg(id)));
  label->setProperty(kMessageTextControl, true);
  // Left to itself, a label guesses the format and could render a text that looks like markup as
  // rich text.
  label->setTextFormat(Qt::PlainText);
  if (hidden) {
    QPalette red = label->palette();
    red.setColor(QPalette::WindowText, QColor(0xB0, 0x00, 0x00));
    label->setPalette(red);
    label->hide();
  }
  return label;
}

}  // namespace

// ---- Focus -----------------------------------------------------------------------------

void FocusKeeper::Take(QDialog* dialog, QWidget* field) {
  QWidget* before = QApplication::focusWidget();
  // A widget inside the dialog is not remembered: otherwise a second showing could replace the
  // widget outside, and closing would have nothing useful to return to.
  if (before && before->window() != dialog) previous_ = before;
  dialog->raise();
  dialog->activateWindow();
  if (field && field->isEnabled()) field->setFocus(Qt::ActiveWindowFocusReason);
  // A window manager may activate the dialog only after it is mapped: ask once more then.
  QPointer<QDialog> d(dialog);
  QPointer<QWidget> f(field);
  // The dialog is the timer's context, so the call is dropped if the dialog is destroyed first.
  // The field takes the focus only if the focus is not in the dialog yet, so a user who has moved
  // to another widget there is not pulled back.
  QTimer::singleShot(0, dialog, [d, f] {
    if (!d || !d->isVisible()) return;
    d->raise();
    d->activateWindow();
    if (f && f->isEnabled() && !d->isAncestorOf(QApplication::focusWidget()))
      f->setFocus(Qt::ActiveWindowFocusReason);
  });
}

// Runs after the dialog is hidden. A widget that was destroyed meanwhile reads as null through the
// QPointer, and a hidden or disabled one is passed over, so its window is not activated for
// nothing.
void FocusKeeper::GiveBack() {
  if (!previous_) return;
  QWidget* window = previous_->window();
  if (!window->isVisible() || !previous_->isVisible() || !previous_->isEnabled()) return;
  window->activateWindow();
  previous_->setFocus(Qt::OtherFocusReason);
}

// ---- Checking a typed password ---------------------------------------------------------

PasswordCheck::PasswordCheck(StoredPassword stored, QLineEdit* field, QObject* parent)
    : QObject(parent), stored_(std::move(stored)), field_(field) {}

// True as long as the last answer is not for the field's present text. Before the first answer
// this holds for an untouched, empty field too.
bool PasswordCheck::Checking() const {
  return field_ && (!answered_ || *answered_ != field_->text());
}

// Also called when Enter is pressed on an unchanged text, so it has to answer again for a text it
// has answered before.
void PasswordCheck::FieldChanged() {
  if (!field_) return;
  const QString text = field_->text();
  // A plain password is compared anew on each call, so this path leaves lastMatches_ alone. The
  // text is noted before the callback, so Checking() is already false inside it.
  if (!stored_.Slow()) {
    answered_ = text;
    if (onAnswer) onAnswer(stored_.Matches(FromQt(text)));
    return;
  }
  // The kept answer saves a second derivation when Enter follows a finished check. It is not used
  // while a worker runs: with "ab" answered, "abc" running and the field back at "ab", Finished
  // sees the difference and derives "ab" again.
  if (answered_ && *answered_ == text && !running_) {
    if (onAnswer) onAnswer(lastMatches_);
    return;
  }
  // The running derivation ends first; the newest text is checked then.
  if (!running_) Start(text);
}

// Starts one derivation; callers make sure none is running. The worker gets its own copies of the
// password and the text, so it does not read the field or this object, which may be deleted before
// it ends.
void PasswordCheck::Start(const QString& text) {
  running_ = true;
  QPointer<PasswordCheck> self(this);
  const StoredPassword stored = stored_;
  const Bytes typed = FromQt(text);
  QThreadPool::globalInstance()->start([self, stored, typed, text] {
    bool matches = false;
    try {
      matches = stored.Matches(typed);
    } catch (const std::exception&) {
      matches = false;  // no cryptography library: nothing opens
    }
    // Posted to the application object because the check itself may be gone. The QPointer is
    // tested on the GUI thread, where the check lives, so it cannot vanish between the test and
    // the call.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, text, matches] {
          if (self) self->Finished(text, matches);
        },
        Qt::QueuedConnection);
  });
}

// Takes the worker's result on the GUI thread. If "a" was being derived while the user typed on to
// "abc", the answer for "a" is dropped and "abc" is started; "ab" is not derived at all.
void PasswordCheck::Finished(const QString& text, bool matches) {
  running_ = false;
  if (!field_) return;
  const QString now = field_->text();
  if (now != text) {
    Start(now);  // typed on meanwhile: this answer is for a text the field no longer holds
    return;
  }
  answered_ = text;
  lastMatches_ = matches;
  if (onAnswer) onAnswer(matches);
}

// ---- TEnterPass ------------------------------------------------------------------------

TEnterPass::TEnterPass(StoredPassword password, bool forSettings, QWidget* parent)
    : QDialog(parent, kToolWindow), forSettings_(forSettings) {
  setObjectName(QStringLiteral("EnterPass"));
  setWindowTitle(QStringLiteral("Enter Password"));
  auto* v = new QVBoxLayout(this);
  // The dialog is as large as its texts, also when the line about a wrong entry shows.
  v->setSizeConstraint(QLayout::SetFixedSize);
  question_ =
      MessageLine(forSettings ? MsgSettingsPasswordQuestion : MsgEditorPasswordQuestion, false);
  v->addWidget(question_);
  auto* row = new QHBoxLayout;
  QLabel* label20 = NamedLabel(QStringLiteral("Password:"), "Label20");
  row->addWidget(label20);
  ePass_ = MaskedEdit("EPass");
  label20->setBuddy(ePass_);  // names the field for screen readers
  row->addWidget(ePass_, 1);
  v->addLayout(row);
  wrong_ = MessageLine(MsgWrongPassword, true);
  v->addWidget(wrong_);
  auto* bottom = new QHBoxLayout;
  auto* note = new QVBoxLayout;
  note->setSpacing(0);
  note->addWidget(NamedLabel(QStringLiteral("Passwords are"), "Label5"));
  note->addWidget(NamedLabel(QStringLiteral("case sensitive."), "Label4"));
  bottom->addLayout(note, 1);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"));
  cancel->setObjectName(QStringLiteral("Cancel"));
  // A button in a dialog is an auto-default button unless told otherwise, and Enter in the field
  // would then press Cancel.
  cancel->setAutoDefault(false);
  bottom->addWidget(cancel, 0, Qt::AlignBottom);
  v->addLayout(bottom);
  check_ = new PasswordCheck(std::move(password), ePass_, this);
  // A match closes the dialog without Enter. A mismatch stays silent unless Enter asked for a
  // verdict; the request is used up once the line shows.
  check_->onAnswer = [this](bool matches) {
    if (matches) {
      accept();
    } else if (wrongWanted_) {
      wrongWanted_ = false;
      wrong_->show();
    }
  };
  // A new text withdraws the old verdict and a waiting Enter, so the line does not appear for a
  // text the user has not submitted.
  connect(ePass_, &QLineEdit::textChanged, this, [this] {
    wrong_->hide();
    wrongWanted_ = false;
    check_->FieldChanged();
  });
  // Enter on a text that is not the password says so, once its check has ended; the dialog
  // stays open.
  connect(ePass_, &QLineEdit::returnPressed, this, [this] {
    wrongWanted_ = true;
    check_->FieldChanged();
  });
  connect(cancel, &QPushButton::clicked, this, &TEnterPass::reject);
}

void TEnterPass::reject() {
  QDialog::reject();
}

void TEnterPass::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  focus_.Take(this, ePass_);
}

// Accepting and rejecting both end here, so the focus goes back either way. The base call comes
// first because it hides the dialog.
void TEnterPass::done(int result) {
  QDialog::done(result);
  focus_.GiveBack();
}

// ---- TPassChangeDialog -----------------------------------------------------------------

TPassChangeDialog::TPassChangeDialog(SiteDocument& doc, QWidget* parent)
    : QDialog(parent, kToolWindow),
      doc_(doc),
      change_(StoredPasswordOf(doc, Field::EditorPassword)) {
  setObjectName(QStringLiteral("TPassChangeDialog"));
  setModal(false);
  // The dialog must be created with new, as it deletes itself once closed. The deletion waits for
  // the event loop, so done() can still use focus_ after the base call.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(ToQt(Msg(MsgChangePassword)));
  auto* grid = new QGridLayout(this);
  grid->setSizeConstraint(QLayout::SetFixedSize);
  label1_ = NamedLabel(ToQt(Msg(MsgCurrentPassword)), "Label1");
  label2_ = NamedLabel(ToQt(Msg(MsgNewPassword)), "Label2");
  label3_ = NamedLabel(ToQt(Msg(MsgConfirmNewPassword)), "Label3");
  oldPass_ = MaskedEdit("OldPass");
  newPass1_ = MaskedEdit("NewPass1");
  newPass2_ = MaskedEdit("NewPass2");
  // The labels name their fields for screen readers.
  label1_->setBuddy(oldPass_);
  label2_->setBuddy(newPass1_);
  label3_->setBuddy(newPass2_);
  grid->addWidget(label1_, 0, 0);
  grid->addWidget(oldPass_, 0, 1);
  grid->addWidget(label2_, 1, 0);
  grid->addWidget(newPass1_, 1, 1);
  grid->addWidget(label3_, 2, 0);
  grid->addWidget(newPass2_, 2, 1);
  differ_ = MessageLine(MsgPasswordsDiffer, true);
  grid->addWidget(differ_, 3, 1);
  auto* warning = NamedLabel(ToQt(Msg(MsgPasswordWarning)), "Label4");
  warning->setWordWrap(true);
  grid->addWidget(warning, 4, 0, 1, 2);
  grid->addWidget(NamedLabel(ToQt(Msg(MsgCaseSensitive)), "Label5"), 5, 0, 1, 2);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* cancel = new QPushButton(ToQt(Msg(MsgCancel)));
  cancel->setObjectName(QStringLiteral("Cancel"));
  btnOk_ = new QPushButton(ToQt(Msg(MsgOK)));
  btnOk_->setObjectName(QStringLiteral("BtnOK"));
  btnOk_->setDefault(true);
  buttons->addWidget(cancel);
  buttons->addWidget(btnOk_);
  grid->addLayout(buttons, 6, 0, 1, 2);
  for (QWidget* w : {static_cast<QWidget*>(label2_), static_cast<QWidget*>(label3_),
                     static_cast<QWidget*>(newPass1_), static_cast<QWidget*>(newPass2_),
                     static_cast<QWidget*>(btnOk_)})
    w->setEnabled(false);
  // A password kept as a hash is checked on a worker, so that typing never waits.
  oldCheck_ = new PasswordCheck(StoredPasswordOf(doc, Field::EditorPassword), oldPass_, this);
  oldCheck_->onAnswer = [this](bool matches) {
    // An answer that comes after the old field was locked has nothing left to open.
    if (!matches || !oldPass_->isEnabled()) return;
    // PasswordCheck answers only for the text the field holds now, so this is the text that
    // matched. It must be accepted first: for a slow password OldPassChange looks only at
    // OldAccepted().
    change_.AcceptOld(FromQt(oldPass_->text()));
    OldPassChange();
  };
  connect(oldPass_, &QLineEdit::textChanged, this, [this] {
    if (change_.Slow())
      oldCheck_->FieldChanged();
    else
      OldPassChange();
  });
  connect(newPass1_, &QLineEdit::textChanged, this, &TPassChangeDialog::NewPassChange);
  connect(newPass2_, &QLineEdit::textChanged, this, &TPassChangeDialog::NewPassChange);
  connect(btnOk_, &QPushButton::clicked, this, &TPassChangeDialog::BtnOKClick);
  connect(cancel, &QPushButton::clicked, this, &TPassChangeDialog::reject);
}

void TPassChangeDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Without a password the empty field already matches: the new fields open at once.
  if (doc_.Text(Field::EditorPassword).empty()) OldPassChange();
  // OldPassChange may just have disabled the old field, which then cannot take the focus.
  focus_.Take(this, oldPass_->isEnabled() ? oldPass_ : newPass1_);
}

void TPassChangeDialog::done(int result) {
  QDialog::done(result);
  focus_.GiveBack();
}

// Opens the second step once the old password is accepted. This happens once: the old field is
// disabled here, and later calls return at the first test.
void TPassChangeDialog::OldPassChange() {
  if (!oldPass_->isEnabled()) return;
  // A slow password is accepted by its check (AcceptOld) only.
  if (change_.Slow() ? !change_.OldAccepted() : !change_.OldPassChange(FromQt(oldPass_->text())))
    return;
  for (QWidget* w : {static_cast<QWidget*>(newPass1_), static_cast<QWidget*>(newPass2_),
                     static_cast<QWidget*>(label3_), static_cast<QWidget*>(label2_),
                     static_cast<QWidget*>(btnOk_)})
    w->setEnabled(true);
  label1_->setEnabled(false);
  // The focus moves before the old field is disabled; otherwise Qt would choose the next widget
  // itself.
  newPass1_->setFocus();
  oldPass_->setEnabled(false);
  // The loop above enabled OK whatever the new fields hold; this sets it to what they allow.
  NewPassChange();
}

// Keeps OK and the line about differing passwords in step with both new fields. With an empty
// confirmation the line stays hidden even while OK is disabled.
void TPassChangeDialog::NewPassChange() {
  if (!change_.OldAccepted()) return;
  const bool same = change_.OkEnabled(FromQt(newPass1_->text()), FromQt(newPass2_->text()));
  btnOk_->setEnabled(same);
  // Said once the confirmation has been begun.
  differ_->setVisible(!same && !newPass2_->text().isEmpty());
}

// The outcome has two independent parts: a password to store, if there is one, and whether to
// close. The document is written under its PreviewLock, which is released before accept() runs.
void TPassChangeDialog::BtnOKClick() {
  const auto outcome = change_.BtnOKClick(FromQt(oldPass_->text()), FromQt(newPass1_->text()),
                                          FromQt(newPass2_->text()));
  if (outcome.newPassword) {
    std::lock_guard lock(doc_.PreviewLock());
    doc_.SetText(Field::EditorPassword, *outcome.newPassword);
  }
  if (outcome.close) accept();
}

}  // namespace corvane::ui
