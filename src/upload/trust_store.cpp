/*
 * Keeps one certificate file per host and port, and makes the folders and files that hold such
 * data accessible to their owner only. Reading and remembering both get the file's name from
 * TrustStorePath, so a host and port lead to the same file either way. Remembering makes the
 * folder private, writes a temporary file beside the target and renames it over the old one.
 * Failures there are thrown, while a file that is missing, empty, too large or cannot be opened
 * counts as no certificate.
 */
#include "upload/trust_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/errors.h"
#include "core/preferences.h"

namespace corvane::upload {

namespace fs = std::filesystem;

namespace {
// A certificate file is small; anything much larger is no certificate of ours.
constexpr std::uintmax_t kMaxCertificateFile = 256 * 1024;
}  // namespace

std::string TrustStoreFolder() {
  return (fs::path(PreferencesPath()).parent_path() / "certificates").string();
}

// Host "Example.com" with port 443 gives "example.com_443.pem"; a ":" in a host becomes "%3A". A
// dot at the start becomes "%2E", so ".." cannot stand as a name.
std::string TrustStorePath(BytesView host, int port) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string name;
  for (char ch : host) {
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    if (c >= 'A' && c <= 'Z') {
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

bool MakePrivateFolder(const std::string& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  return !ec && ::chmod(folder.c_str(), 0700) == 0;
}

void MakePrivateFile(const std::string& path) {
  MakePrivateFolder(fs::path(path).parent_path().string());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  ::fchmod(fd, 0600);
  ::close(fd);
}

std::optional<Bytes> RememberedCertificate(BytesView host, int port) {
  const std::string path = TrustStorePath(host, port);
  std::error_code ec;
  // When the size cannot be read, file_size returns the largest uintmax_t, which the limit refuses
  // as well.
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
  MakePrivateFolder(path.parent_path().string());
  // Written beside and renamed: a remembered certificate is never left half written. The
  // file is its owner's only from the start.
  const fs::path temp = path.string() + ".tmp";
  {
    // O_EXCL below refuses an existing file, so a temporary file left by an interrupted run has to
    // go first.
    fs::remove(temp, ec);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    bool written = fd >= 0;
    if (written) {
      ::fchmod(fd, 0600);
      BytesView rest = pem;
      while (written && !rest.empty()) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        written = n > 0;
        if (written) rest.remove_prefix(static_cast<std::size_t>(n));
      }
      // Some write errors are reported only on closing; without this check a failed file would be
      // renamed over a good one.
      if (::close(fd) != 0) written = false;
    }
    if (!written) {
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

}  // namespace corvane::upload
