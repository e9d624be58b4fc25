// The two password dialogs: the question for a password (the settings password before the
// Template and Settings pages show, or the editor password before an opened document shows),
// and "Set / Change password" for the editor password.
#pragma once

#include <QDialog>

#include "app/passwords.h"
#include "core/site_document.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace corvane::ui {

// "Enter Password": no OK button; it closes (accepted) the moment its field holds the
// password, or (rejected) with Cancel. It cannot be closed otherwise.
class TEnterPass : public QDialog {
  Q_OBJECT
 public:
  TEnterPass(Bytes password, bool forSettings, QWidget* parent);
  bool ForSettings() const { return forSettings_; }
  QLineEdit* EPass() const { return ePass_; }

 protected:
  void reject() override;  // Escape counts as Cancel, the close button is not there

 private:
  Bytes password_;
  bool forSettings_;
  QLineEdit* ePass_ = nullptr;
};

// "Change Password": not modal; the current editor password first, then the new one twice.
class TPassChangeDialog : public QDialog {
  Q_OBJECT
 public:
  TPassChangeDialog(SiteDocument& doc, QWidget* parent);
  QLineEdit* OldPass() const { return oldPass_; }
  QLineEdit* NewPass1() const { return newPass1_; }
  QLineEdit* NewPass2() const { return newPass2_; }
  QPushButton* BtnOK() const { return btnOk_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void OldPassChange();
  void NewPassChange();
  void BtnOKClick();

  SiteDocument& doc_;
  PasswordChange change_;
  QLabel* label1_ = nullptr;
  QLabel* label2_ = nullptr;
  QLabel* label3_ = nullptr;
  QLineEdit* oldPass_ = nullptr;
  QLineEdit* newPass1_ = nullptr;
  QLineEdit* newPass2_ = nullptr;
  QPushButton* btnOk_ = nullptr;
};

}  // namespace corvane::ui
