/*
 * Turns a password into a salted PBKDF2 hash, writes that hash as one line of text, reads it back
 * and checks a typed password against it. HashPassword and ComposePasswordHash are the way out,
 * ParsePasswordHash and PasswordHashMatches the way back in. Salt, iteration count and hash travel
 * together, because a check has to repeat the derivation with exactly the stored values.
 */
#include "core/password_hash.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <limits>
#include <string>

#include "core/errors.h"
#include "core/on_demand.h"

namespace corvane {

namespace {

// Must equal an entry of the on-demand library list, or LoadOnDemandLibrary refuses the name.
constexpr const char* kCrypto = "libcrypto.so.3";
constexpr std::string_view kScheme = "pbkdf2-sha256";
constexpr std::uint32_t kMostIterations = 10000000;

// Has to run before the first OpenSSL call: a stub that cannot open its library ends the program,
// whereas here the caller gets an exception.
void NeedCrypto() {
  const std::string reason = LoadOnDemandLibrary(kCrypto);
  if (!reason.empty())
    throw CorvaneError("Passwords cannot be hashed: the cryptography library is missing", reason);
}

// The unsigned loop variable keeps both indexes within 0 to 15; byte 0xAB gives "ab".
Bytes Hex(BytesView bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  Bytes out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// Accepts just what Hex writes, so upper-case digits and odd lengths give nullopt. Empty text
// gives empty bytes, which the size limits in ParsePasswordHash then refuse.
std::optional<Bytes> FromHex(BytesView text) {
  if (text.size() % 2 != 0) return std::nullopt;
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  Bytes out;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = digit(text[i]), low = digit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
  }
  return out;
}

}  // namespace

Bytes Pbkdf2HmacSha256(BytesView password, BytesView salt, std::uint32_t iterations,
                       std::size_t length) {
  NeedCrypto();
  // The library takes these values as int, so they are checked before the casts below.
  if (iterations < 1 || iterations > static_cast<std::uint32_t>(std::numeric_limits<int>::max()) ||
      password.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
      salt.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
      length > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    throw CorvaneError("A password cannot be hashed", "a size outside what the library takes");
  Bytes out(length, '\0');
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()),
                        static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                        static_cast<int>(length),
                        reinterpret_cast<unsigned char*>(out.data())) != 1)
    throw CorvaneError("A password cannot be hashed", "PKCS5_PBKDF2_HMAC failed");
  return out;
}

PasswordHash HashPassword(BytesView password) {
  // RAND_bytes comes before the check inside Pbkdf2HmacSha256, so the library is needed already
  // here.
  NeedCrypto();
  PasswordHash made;
  made.salt.assign(kPasswordSaltSize, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(made.salt.data()),
                 static_cast<int>(made.salt.size())) != 1)
    throw CorvaneError("A password cannot be hashed", "no random bytes for the salt");
  // The count is stored with the hash, so hashes made earlier still match after the default
  // changes.
  made.hash = Pbkdf2HmacSha256(password, made.salt, made.iterations, kPasswordHashSize);
  return made;
}

// Derives as many bytes as the stored hash has, so the loop can index both alike.
bool PasswordHashMatches(BytesView typed, const PasswordHash& hash) {
  const Bytes derived = Pbkdf2HmacSha256(typed, hash.salt, hash.iterations, hash.hash.size());
  // Every byte is compared, whatever the first difference.
  unsigned char difference = 0;
  for (std::size_t i = 0; i < derived.size(); ++i)
    difference |= static_cast<unsigned char>(derived[i] ^ hash.hash[i]);
  return difference == 0;
}

Bytes ComposePasswordHash(const PasswordHash& hash) {
  return Bytes(kScheme) + "$" + std::to_string(hash.iterations) + "$" + Hex(hash.salt) + "$" +
         Hex(hash.hash);
}

std::optional<PasswordHash> ParsePasswordHash(BytesView text) {
  // scheme $ iterations $ salt $ hash
  BytesView parts[4];
  // Three cuts give four fields. A further "$" stays in the last one, where FromHex rejects it.
  for (int i = 0; i < 3; ++i) {
    const auto cut = text.find('$');
    if (cut == BytesView::npos) return std::nullopt;
    parts[i] = text.substr(0, cut);
    text.remove_prefix(cut + 1);
  }
  parts[3] = text;
  if (parts[0] != kScheme) return std::nullopt;
  // Eight digits reach at most 99999999, so the sum below cannot overflow. Refusing a leading zero
  // also rules out a count of 0.
  if (parts[1].empty() || parts[1].size() > 8 || parts[1][0] == '0') return std::nullopt;
  std::uint32_t iterations = 0;
  for (char c : parts[1]) {
    if (c < '0' || c > '9') return std::nullopt;
    iterations = iterations * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (iterations > kMostIterations) return std::nullopt;
  auto salt = FromHex(parts[2]);
  auto hash = FromHex(parts[3]);
  // Sizes are in bytes, after decoding; the 16 and 32 that HashPassword uses lie within them.
  if (!salt || !hash || salt->size() < 8 || salt->size() > 64 || hash->size() < 16 ||
      hash->size() > 64)
    return std::nullopt;
  return PasswordHash{iterations, std::move(*salt), std::move(*hash)};
}

// The explicit length, 2 + 6 + 2 = 10, is needed because the text would otherwise end at its first
// NUL.
const Bytes& HashedPasswordText() {
  static const Bytes text("\0\0hashed\0\0", 10);
  return text;
}

}  // namespace corvane
