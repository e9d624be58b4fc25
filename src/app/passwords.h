// The rules of the two password dialogs. The password question closes the moment its field
// holds the password (no OK button, no count of attempts). The password change asks for the
// current editor password first, then twice for the new one; an empty pair removes it.
#pragma once

#include <optional>

#include "core/bytes.h"
#include "core/password_hash.h"
#include "document/site_document.h"

namespace corvane {

// Whether a typed text opens: passwords are compared exactly, case and all.
inline bool PasswordMatches(BytesView typed, BytesView password) {
  return typed == password;
}

// A password as the document holds it: its text, or, in a retrieved backup, the hash that
// the text stands for.
struct StoredPassword {
  StoredPassword(Bytes password = {}) : text(std::move(password)) {}  // NOLINT: a plain one
  StoredPassword(Bytes placeholder, std::optional<PasswordHash> hashed)
      : text(std::move(placeholder)), hash(std::move(hashed)) {}
  Bytes text;
  std::optional<PasswordHash> hash;

  bool Empty() const { return text.empty(); }
  // Checking takes a noticeable time (a slow hash): done away from the window's thread.
  bool Slow() const { return hash.has_value(); }
  // Whether the typed text opens. A hash is checked against the typed text, never the
  // placeholder compared; a placeholder without its hash opens with nothing.
  bool Matches(BytesView typed) const;
};

// The settings password (EditPass) or the editor password (EditorPassword) of the document.
StoredPassword StoredPasswordOf(const SiteDocument& doc, Field field);

class PasswordChange {
 public:
  explicit PasswordChange(StoredPassword current) : current_(std::move(current)) {}
  explicit PasswordChange(Bytes current) : current_(std::move(current)) {}

  // The text of the current-password field changed: once it equals the password the
  // new-password fields open (and stay open). Without a password they are open at once.
  // With a slow password the caller checks with OldMatches away from the window's thread
  // and gives an accepted text to AcceptOld.
  bool OldPassChange(BytesView typed);
  bool OldMatches(BytesView typed) const { return current_.Matches(typed); }
  bool Slow() const { return current_.Slow(); }
  void AcceptOld(BytesView typed);
  bool OldAccepted() const { return oldAccepted_; }
  // OK is enabled exactly while the two new passwords are equal (once the old one is given).
  bool OkEnabled(BytesView new1, BytesView new2) const;

  struct Outcome {
    bool close = false;                // the dialog closes
    std::optional<Bytes> newPassword;  // set: the document's password becomes this
  };
  // OK: with the current password given and the two new ones equal the dialog closes, and a
  // new password that differs from the current one is set. Otherwise nothing happens.
  Outcome BtnOKClick(BytesView old, BytesView new1, BytesView new2) const;

 private:
  StoredPassword current_;
  bool oldAccepted_ = false;
  Bytes acceptedText_;
};

}  // namespace corvane
