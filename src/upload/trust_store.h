// The certificates the person chose to trust for a server although they did not verify:
// one file per host and port in the preferences folder ($XDG_CONFIG_HOME/Corvane/
// certificates/HOST_PORT.pem), holding that server's certificate in PEM form.
#pragma once

#include <optional>
#include <string>

#include "core/bytes.h"

namespace corvane::ftp {

// The folder of the remembered certificates.
std::string TrustStoreFolder();
// The file of one host and port. Characters of the host outside letters, digits, "." and
// "-" are written as %XX, so no host name can lead outside the folder.
std::string TrustStorePath(BytesView host, int port);

// The remembered certificate (PEM) of the host and port, empty when there is none.
std::optional<Bytes> RememberedCertificate(BytesView host, int port);
// Remembers the certificate for the host and port, replacing the one before. Throws
// CorvaneError when the file cannot be written.
void RememberCertificate(BytesView host, int port, BytesView pem);

}  // namespace corvane::ftp
