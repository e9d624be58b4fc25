// The certificates the person chose to trust for a server although they did not verify:
// one file per host and port in the preferences folder ($XDG_CONFIG_HOME/Corvane/
// certificates/HOST_PORT.pem), holding that server's certificate in PEM form.
#pragma once

#include <optional>
#include <string>

#include "core/bytes.h"

namespace corvane::upload {

// The folder of the remembered certificates.
std::string TrustStoreFolder();
// The file of one host and port. Characters of the host outside letters, digits, "." and
// "-" are written as %XX, so no host name can lead outside the folder.
std::string TrustStorePath(BytesView host, int port);

// The folder (made with its parents where missing) becomes readable by its owner only
// (0700): the files of trusted certificates and host keys are nobody else's to read or
// change. False when it cannot be made.
bool MakePrivateFolder(const std::string& folder);
// An empty file of the owner's only (0600) where there is none, in a private folder, so that
// what is appended to it later stays private; an existing one is made 0600.
void MakePrivateFile(const std::string& path);

// The remembered certificate (PEM) of the host and port, empty when there is none.
std::optional<Bytes> RememberedCertificate(BytesView host, int port);
// Remembers the certificate for the host and port, replacing the one before. Throws
// CorvaneError when the file cannot be written.
void RememberCertificate(BytesView host, int port, BytesView pem);

}  // namespace corvane::upload
