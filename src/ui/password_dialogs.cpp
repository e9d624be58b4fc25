#include "ui/password_dialogs.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/messages.h"
#include "ui/text.h"

namespace corvane::ui {

namespace {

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

}  // namespace

// ---- TEnterPass ------------------------------------------------------------------------

TEnterPass::TEnterPass(Bytes password, bool forSettings, QWidget* parent)
    : QDialog(parent, kToolWindow), password_(std::move(password)), forSettings_(forSettings) {
  setObjectName(QStringLiteral("EnterPass"));
  setWindowTitle(QStringLiteral("Enter Password"));
  auto* v = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  QLabel* label20 = NamedLabel(QStringLiteral("Password:"), "Label20");
  row->addWidget(label20);
  ePass_ = MaskedEdit("EPass");
  label20->setBuddy(ePass_);  // names the field for screen readers
  row->addWidget(ePass_, 1);
  v->addLayout(row);
  auto* bottom = new QHBoxLayout;
  auto* note = new QVBoxLayout;
  note->setSpacing(0);
  note->addWidget(NamedLabel(QStringLiteral("Passwords are"), "Label5"));
  note->addWidget(NamedLabel(QStringLiteral("case sensitive."), "Label4"));
  bottom->addLayout(note, 1);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"));
  cancel->setObjectName(QStringLiteral("Cancel"));
  cancel->setAutoDefault(false);
  bottom->addWidget(cancel, 0, Qt::AlignBottom);
  v->addLayout(bottom);
  connect(ePass_, &QLineEdit::textChanged, this, [this](const QString& text) {
    if (PasswordMatches(FromQt(text), password_)) accept();
  });
  connect(cancel, &QPushButton::clicked, this, &TEnterPass::reject);
}

void TEnterPass::reject() { QDialog::reject(); }

// ---- TPassChangeDialog -----------------------------------------------------------------

TPassChangeDialog::TPassChangeDialog(SiteDocument& doc, QWidget* parent)
    : QDialog(parent, kToolWindow), doc_(doc), change_(doc.Text(Field::EditorPassword)) {
  setObjectName(QStringLiteral("TPassChangeDialog"));
  setModal(false);
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(ToQt(Msg(MsgChangePassword)));
  auto* grid = new QGridLayout(this);
  label1_ = NamedLabel(ToQt(Msg(MsgCurrentPassword)), "Label1");
  label2_ = NamedLabel(ToQt(Msg(MsgNewPassword)), "Label2");
  label3_ = NamedLabel(ToQt(Msg(MsgNewPassword)), "Label3");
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
  auto* warning = NamedLabel(ToQt(Msg(MsgPasswordWarning)), "Label4");
  warning->setWordWrap(true);
  grid->addWidget(warning, 3, 0, 1, 2);
  grid->addWidget(NamedLabel(ToQt(Msg(MsgCaseSensitive)), "Label5"), 4, 0, 1, 2);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* cancel = new QPushButton(ToQt(Msg(MsgCancel)));
  cancel->setObjectName(QStringLiteral("Cancel"));
  btnOk_ = new QPushButton(ToQt(Msg(MsgOK)));
  btnOk_->setObjectName(QStringLiteral("BtnOK"));
  btnOk_->setDefault(true);
  buttons->addWidget(cancel);
  buttons->addWidget(btnOk_);
  grid->addLayout(buttons, 5, 0, 1, 2);
  for (QWidget* w : {static_cast<QWidget*>(label2_), static_cast<QWidget*>(label3_),
                     static_cast<QWidget*>(newPass1_), static_cast<QWidget*>(newPass2_),
                     static_cast<QWidget*>(btnOk_)})
    w->setEnabled(false);
  connect(oldPass_, &QLineEdit::textChanged, this, &TPassChangeDialog::OldPassChange);
  connect(newPass1_, &QLineEdit::textChanged, this, &TPassChangeDialog::NewPassChange);
  connect(newPass2_, &QLineEdit::textChanged, this, &TPassChangeDialog::NewPassChange);
  connect(btnOk_, &QPushButton::clicked, this, &TPassChangeDialog::BtnOKClick);
  connect(cancel, &QPushButton::clicked, this, &TPassChangeDialog::reject);
}

void TPassChangeDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Without a password the empty field already matches: the new fields open at once.
  if (doc_.Text(Field::EditorPassword).empty()) OldPassChange();
}

void TPassChangeDialog::OldPassChange() {
  if (!oldPass_->isEnabled() || !change_.OldPassChange(FromQt(oldPass_->text()))) return;
  for (QWidget* w : {static_cast<QWidget*>(newPass1_), static_cast<QWidget*>(newPass2_),
                     static_cast<QWidget*>(label3_), static_cast<QWidget*>(label2_),
                     static_cast<QWidget*>(btnOk_)})
    w->setEnabled(true);
  label1_->setEnabled(false);
  newPass1_->setFocus();
  oldPass_->setEnabled(false);
  NewPassChange();
}

void TPassChangeDialog::NewPassChange() {
  if (!change_.OldAccepted()) return;
  btnOk_->setEnabled(change_.OkEnabled(FromQt(newPass1_->text()), FromQt(newPass2_->text())));
}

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
