/*
 * Decides the steps of a password change from the field texts passed in; only oldAccepted_ changes
 * between calls.
 */
#include "app/passwords.h"

namespace corvane {

bool PasswordChange::OldPassChange(BytesView typed) {
  if (PasswordMatches(typed, current_)) oldAccepted_ = true;
  return oldAccepted_;
}

bool PasswordChange::OkEnabled(BytesView new1, BytesView new2) const {
  return oldAccepted_ && new1 == new2;
}

PasswordChange::Outcome PasswordChange::BtnOKClick(BytesView old, BytesView new1,
                                                   BytesView new2) const {
  Outcome outcome;
  // The old text is compared afresh, because oldAccepted_ stays true even after that field is
  // edited to something else.
  if (!PasswordMatches(old, current_) || new1 != new2) return outcome;
  outcome.close = true;
  // Retyping the current password closes the dialog with newPassword left unset.
  if (new1 != old) outcome.newPassword = Bytes(new1);
  return outcome;
}

}  // namespace corvane
