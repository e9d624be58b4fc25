// Trusting a server's certificate on a TLS connection, for every protocol that runs over TLS:
// the chain and the host name are checked against the system's trust store; a certificate
// the person trusts already (remembered for this host and port in trust_store.h, or named
// beforehand) is taken without it; a remembered one that changed is refused; about any
// other the person is asked, and "Always trust" remembers it.
#pragma once

#include <openssl/ssl.h>

#include <optional>
#include <string>

#include "core/bytes.h"
#include "upload/remote_session.h"

namespace corvane::upload {

// "SHA256:" and the unpadded base64 of a SHA-256 digest, the form fingerprints are shown in.
std::string FingerprintText(BytesView digest);
// The SHA-256 digest of the certificate the other end of `ssl` showed; empty when none.
Bytes PeerCertificateDigest(SSL* ssl);

// A client context's limits: TLS 1.2 at least (SSL 2, SSL 3 and the early TLS versions are
// broken), no compression, no renegotiation.
void LimitTlsClient(SSL_CTX* context);
// The host for the handshake: a name is sent (SNI) and must be named by the certificate; an
// address must be the certificate's.
void ExpectServerName(SSL* ssl, const std::string& host);

// The trust of one server's certificate, for the connections of one TLS context.
class CertificateTrust {
 public:
  // `host` and `port` name the server as the person wrote it: where its certificate is
  // remembered, and what the question names. The events give the log lines, the question
  // and the fingerprints trusted beforehand.
  CertificateTrust(Bytes host, int port, SessionEvents events);
  CertificateTrust(const CertificateTrust&) = delete;
  CertificateTrust& operator=(const CertificateTrust&) = delete;

  // Has the context's handshakes check the chain through this object, which outlives them.
  // The system's trust store is loaded only for a certificate not trusted already, once.
  void Install(SSL_CTX* context);
  // After the handshake on `ssl`: takes the certificate, or throws RemoteConnectionError
  // (`server` names the other end: "The FTP server showed no certificate"). Returns the
  // certificate's digest, which later connections to the same server must show again.
  Bytes Check(SSL* ssl, const std::string& server);

 private:
  enum class Trusted { No, Remembered, Named };
  static int VerifyChain(X509_STORE_CTX* store, void* arg);
  // The digest of the certificate remembered for this host and port: none when nothing is
  // remembered, empty when the remembered file does not read as a certificate.
  std::optional<Bytes> RememberedDigest() const;
  Trusted TrustedAlready(const Bytes& digest) const;
  void Status(const Bytes& text) const;

  Bytes host_;
  int port_;
  SessionEvents events_;
  // How the last chain check found the certificate trusted already, if it did.
  Trusted trustedAlready_ = Trusted::No;
  bool trustStoreLoaded_ = false;
};

}  // namespace corvane::upload
