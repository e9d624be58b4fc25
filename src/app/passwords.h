// The rules of the two password dialogs. The password question closes the moment its field
// holds the password (no OK button, no count of attempts). The password change asks for the
// current editor password first, then twice for the new one; an empty pair removes it.
#pragma once

#include <optional>

#include "core/bytes.h"

namespace corvane {

// Whether a typed text opens: passwords are compared exactly, case and all.
inline bool PasswordMatches(BytesView typed, BytesView password) { return typed == password; }

class PasswordChange {
 public:
  explicit PasswordChange(Bytes current) : current_(std::move(current)) {}

  // The text of the current-password field changed: once it equals the password the
  // new-password fields open (and stay open). Without a password they are open at once.
  bool OldPassChange(BytesView typed);
  bool OldAccepted() const { return oldAccepted_; }
  // OK is enabled exactly while the two new passwords are equal (once the old one is given).
  bool OkEnabled(BytesView new1, BytesView new2) const;

  struct Outcome {
    bool close = false;                  // the dialog closes
    std::optional<Bytes> newPassword;    // set: the document's password becomes this
  };
  // OK: with the current password given and the two new ones equal the dialog closes, and a
  // new password that differs from the current one is set. Otherwise nothing happens.
  Outcome BtnOKClick(BytesView old, BytesView new1, BytesView new2) const;

 private:
  Bytes current_;
  bool oldAccepted_ = false;
};

}  // namespace corvane
