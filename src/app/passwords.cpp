/*
 * Checks typed text against a stored password and carries a password change from the accepted
 * current one to the outcome of OK. PasswordChange keeps the first accepted text, so that OK can
 * compare with it instead of hashing again.
 */
#include "app/passwords.h"

namespace corvane {

bool StoredPassword::Matches(BytesView typed) const {
  if (hash) return PasswordHashMatches(typed, *hash);
  if (text == HashedPasswordText()) return false;
  return PasswordMatches(typed, text);
}

StoredPassword StoredPasswordOf(const SiteDocument& doc, Field field) {
  return StoredPassword(doc.Text(field), doc.PasswordHashOf(field));
}

bool PasswordChange::OldPassChange(BytesView typed) {
  // Once accepted, later texts are not checked, so a slow hash is not run again.
  if (!oldAccepted_ && current_.Matches(typed)) AcceptOld(typed);
  return oldAccepted_;
}

void PasswordChange::AcceptOld(BytesView typed) {
  if (oldAccepted_) return;
  oldAccepted_ = true;
  acceptedText_ = Bytes(typed);
}

bool PasswordChange::OkEnabled(BytesView new1, BytesView new2) const {
  return oldAccepted_ && new1 == new2;
}

PasswordChange::Outcome PasswordChange::BtnOKClick(BytesView old, BytesView new1,
                                                   BytesView new2) const {
  Outcome outcome;
  // A slow password was checked once, for the text the current-password field then held
  // (and holds since: it is disabled once accepted).
  const bool oldGiven =
      current_.Slow() ? oldAccepted_ && old == acceptedText_ : current_.Matches(old);
  if (!oldGiven || new1 != new2) return outcome;
  outcome.close = true;
  // Two empty new fields give a set but empty newPassword, which removes the password; an unset
  // one leaves it unchanged.
  if (new1 != old) outcome.newPassword = Bytes(new1);
  return outcome;
}

}  // namespace corvane
