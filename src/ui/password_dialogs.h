// The two password dialogs: the question for a password (the settings password before the
// Template and Settings pages show, or the editor password before an opened document shows),
// and "Set / Change password" for the editor password.
#pragma once

#include <QDialog>
#include <QPointer>

#include "app/passwords.h"
#include "core/site_document.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace corvane::ui {

// Every dialog of the program takes the keyboard focus when it shows (its window raised and
// activated, its first field focused) and gives it back to the widget that had it when it
// closes.
class FocusKeeper {
 public:
  // Call when the dialog shows; `field` takes the focus.
  void Take(QDialog* dialog, QWidget* field);
  // Call when the dialog closes.
  void GiveBack();

 private:
  QPointer<QWidget> previous_;
};

// "Enter Password": no OK button; it closes (accepted) the moment its field holds the
// password, or (rejected) with Cancel. It cannot be closed otherwise.
class TEnterPass : public QDialog {
  Q_OBJECT
 public:
  TEnterPass(Bytes password, bool forSettings, QWidget* parent);
  bool ForSettings() const { return forSettings_; }
  QLineEdit* EPass() const { return ePass_; }
  // The line that names the password asked for, and the one that says a typed text is wrong.
  QLabel* Question() const { return question_; }
  QLabel* WrongLine() const { return wrong_; }

 protected:
  void reject() override;  // Escape counts as Cancel, the close button is not there
  void showEvent(QShowEvent* event) override;
  void done(int result) override;

 private:
  Bytes password_;
  bool forSettings_;
  QLineEdit* ePass_ = nullptr;
  QLabel* question_ = nullptr;
  QLabel* wrong_ = nullptr;
  FocusKeeper focus_;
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
  // The line that says the two new passwords differ.
  QLabel* DifferLine() const { return differ_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void done(int result) override;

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
  QLabel* differ_ = nullptr;
  FocusKeeper focus_;
};

}  // namespace corvane::ui
