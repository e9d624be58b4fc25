/*
 * Keeps one PEM file per host and port beside the preferences file. Reading and writing both
 * derive the file's path from the same host and port, so a certificate is found again only under
 * the port it was stored for. A reader gets nothing when the file is missing or unusable, while a
 * failed write throws.
 */
#include "upload/trust_store.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/errors.h"
#include "core/preferences.h"

namespace corvane::ftp {

namespace fs = std::filesystem;

namespace {
// A certificate file is small; anything much larger is no certificate of ours.
constexpr std::uintmax_t kMaxCertificateFile = 256 * 1024;
}  // namespace

std::string TrustStoreFolder() {
  return (fs::path(PreferencesPath()).parent_path() / "certificates").string();
}

// "_" is itself escaped, as %5F, so the one before the port is the only one in the name. Host
// "[::1]" with port 990 gives "%5B%3A%3A1%5D_990.pem".
std::string TrustStorePath(BytesView host, int port) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string name;
  for (char ch : host) {
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    if (c >= 'A' && c <= 'Z') {
      // A leading dot is escaped, so ".." becomes "%2E.".
      name += static_cast<char>(c - 'A' + 'a');  // host names know no case
    } else if (plain && !(c == '.' && name.empty())) {
      name += ch;
    } else {
      name += '%';
      name += kHex[c >> 4];
      name += kHex[c & 15];
    }
  }
  return (fs::path(TrustStoreFolder()) / (name + "_" + std::to_string(port) + ".pem")).string();
}

std::optional<Bytes> RememberedCertificate(BytesView host, int port) {
  const std::string path = TrustStorePath(host, port);
  std::error_code ec;
  // On failure file_size returns the largest uintmax_t, which also ends here.
  if (!fs::is_regular_file(path, ec) || fs::file_size(path, ec) > kMaxCertificateFile || ec)
    return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  Bytes pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (pem.empty()) return std::nullopt;
  return pem;
}

void RememberCertificate(BytesView host, int port, BytesView pem) {
  const fs::path path = TrustStorePath(host, port);
  std::error_code ec;
  // A failure here is not checked; it shows when the temporary file cannot be opened.
  fs::create_directories(path.parent_path(), ec);
  // Written beside and renamed: a remembered certificate is never left half written.
  const fs::path temp = path.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(pem.data(), static_cast<std::streamsize>(pem.size()));
    // Brings buffered write errors into the stream state before it is tested.
    out.flush();
    if (!out) {
      fs::remove(temp, ec);
      throw CorvaneError("Could not remember the certificate", "cannot write " + temp.string());
    }
  }
  fs::rename(temp, path, ec);
  if (ec) {
    fs::remove(temp, ec);
    throw CorvaneError("Could not remember the certificate", "cannot write " + path.string());
  }
}

}  // namespace corvane::ftp
