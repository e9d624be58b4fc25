// Passwords kept as salted slow hashes: PBKDF2-HMAC-SHA256 through libcrypto, which is
// loaded the first time a hash is made or checked.
//
// The backup that a site update puts into the web space can be fetched by anyone, and the
// file's scrambling can be undone; people reuse passwords. In that copy the settings and the
// editor password are written as HashedPasswordText(), which nobody can type, and the hash
// of each goes into the extension record, where this program finds it to check a typed
// password.
#pragma once

#include <cstdint>
#include <optional>

#include "core/bytes.h"

namespace corvane {

inline constexpr std::uint32_t kPasswordHashIterations = 600000;
inline constexpr std::size_t kPasswordSaltSize = 16;
inline constexpr std::size_t kPasswordHashSize = 32;

struct PasswordHash {
  std::uint32_t iterations = kPasswordHashIterations;
  Bytes salt;
  Bytes hash;
  bool operator==(const PasswordHash&) const = default;
};

// PBKDF2 with HMAC-SHA256 (RFC 8018), `length` bytes. Throws CorvaneError when libcrypto
// cannot be loaded or refuses.
Bytes Pbkdf2HmacSha256(BytesView password, BytesView salt, std::uint32_t iterations,
                       std::size_t length);

// A new hash of the password with a random salt.
PasswordHash HashPassword(BytesView password);
// Whether the typed text is the password the hash was made of. Takes as long as the hash's
// iterations ask (about a quarter of a second): never call it on the window's thread.
bool PasswordHashMatches(BytesView typed, const PasswordHash& hash);

// "pbkdf2-sha256$ITERATIONS$SALT$HASH", salt and hash in lower-case hexadecimal.
Bytes ComposePasswordHash(const PasswordHash& hash);
// nullopt for any other text, and for a count of iterations a check could take minutes on
// (more than 10 000 000) or a salt or hash of an unusual size.
std::optional<PasswordHash> ParsePasswordHash(BytesView text);

// What a password field of the uploaded backup holds in place of the password: NUL bytes
// that no keyboard and no password field produces, so that a program that does not know the
// hash compares every typed text with it in vain and stays locked.
const Bytes& HashedPasswordText();

}  // namespace corvane
