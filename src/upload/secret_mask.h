// Passwords in what a server says. A server may echo a password it was sent (in a refused
// login, or when it quotes a command it did not understand); that echo is shown as "***".
// Nothing else is touched: a password is never looked for inside other words, so a short
// one such as "p" leaves "Uploading" as it is.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <utility>
#include <vector>

#include "core/bytes.h"
#include "upload/remote_session.h"

namespace corvane::upload {

// Passwords shorter than this are masked only where the server echoes the command or the
// argument that carried them; longer ones also wherever they stand as a whole token.
inline constexpr std::size_t kTokenMaskLength = 4;

// `serverText` with each echo of one of `secrets` replaced by "***". An echo is the secret
// as the argument of a PASS command the server quotes ("PASS p", "'PASS p'", the parts of
// "PASS p@gate"), the secret right after the word "password" ("password p", "password: p",
// "password 'p'"), or, for a secret of kTokenMaskLength characters or more, the secret as a
// whole token anywhere: with no letter, digit or underscore joined to it on either side.
// Empty secrets are ignored.
Bytes MaskSecrets(BytesView serverText, std::initializer_list<BytesView> secrets);

// Where MaskSecrets finds echoes in `serverText`: [first, second) ranges, in order of their
// start; ranges may overlap.
std::vector<std::pair<std::size_t, std::size_t>> SecretSpans(BytesView serverText,
                                                             const std::vector<BytesView>& secrets);

// MaskSecrets with the passwords of a session's settings (the login's, the FTP proxy's):
// what every session's Shown starts from.
Bytes MaskSessionSecrets(BytesView serverText, const SessionSettings& settings);

}  // namespace corvane::upload
