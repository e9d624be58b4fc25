// The two password dialogs: the question for a password (the settings password before the
// Template and Settings pages show, or the editor password before an opened document shows),
// and "Set / Change password" for the editor password.
#pragma once

#include <QDialog>
#include <QPointer>
#include <functional>
#include <optional>

#include "app/passwords.h"
#include "document/site_document.h"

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

// Checks the texts of a password field as they are typed. A plain password is compared at
// once. A hash is derived on a worker thread, so that typing never waits: one derivation at
// a time, then the field's newest text; an answer counts only while the field still holds
// the text it was for. Nothing is said while a check runs.
class PasswordCheck : public QObject {
  Q_OBJECT
 public:
  PasswordCheck(StoredPassword stored, QLineEdit* field, QObject* parent);
  // The field's text changed: check it (at once, or on the worker).
  void FieldChanged();
  // Whether the check of the field's present text is still to come.
  bool Checking() const;
  // The answer for the field's present text: it matches, or it does not.
  std::function<void(bool matches)> onAnswer;

 private:
  void Start(const QString& text);
  void Finished(const QString& text, bool matches);

  StoredPassword stored_;
  QPointer<QLineEdit> field_;
  bool running_ = false;
  std::optional<QString> answered_;  // the text the last answer was for
  bool lastMatches_ = false;
};

// "Enter Password": no OK button; it closes (accepted) the moment its field holds the
// password, or (rejected) with Cancel. It cannot be closed otherwise.
class TEnterPass : public QDialog {
  Q_OBJECT
 public:
  TEnterPass(StoredPassword password, bool forSettings, QWidget* parent);
  // Whether a check of the typed text is running (a password kept as a hash).
  bool Checking() const { return check_->Checking(); }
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
  bool forSettings_;
  PasswordCheck* check_ = nullptr;
  bool wrongWanted_ = false;  // Enter was pressed while the text was being checked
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
  // Whether a check of the current-password field's text is running (a password kept as a
  // hash).
  bool OldChecking() const { return change_.Slow() && oldCheck_->Checking(); }

 protected:
  void showEvent(QShowEvent* event) override;
  void done(int result) override;

 private:
  void OldPassChange();
  void NewPassChange();
  void BtnOKClick();

  SiteDocument& doc_;
  PasswordChange change_;
  PasswordCheck* oldCheck_ = nullptr;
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
