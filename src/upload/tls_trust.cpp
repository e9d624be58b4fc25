#include "upload/tls_trust.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

#include <boost/asio/ip/address.hpp>

#include "core/text_utils.h"
#include "upload/ftp_reply.h"
#include "upload/trust_store.h"

namespace corvane::upload {

namespace {

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

Bytes BioText(BIO* bio) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  return n > 0 ? Bytes(data, static_cast<std::size_t>(n)) : Bytes();
}

// The SHA-256 digest of the certificate's DER form.
Bytes CertificateDigest(X509* cert) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!X509_digest(cert, EVP_sha256(), md, &len)) return {};
  return Bytes(reinterpret_cast<const char*>(md), len);
}

std::string NameText(const X509_NAME* name) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
  return VisibleText(BioText(bio.get()));
}

std::string TimeText(const ASN1_TIME* time) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  ASN1_TIME_print(bio.get(), time);
  return BioText(bio.get());
}

Bytes PemOf(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(bio.get(), cert);
  return BioText(bio.get());
}

X509Ptr CertificateOfPem(BytesView pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return X509Ptr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

}  // namespace

std::string FingerprintText(BytesView digest) {
  std::string text = Base64Encode(digest);
  while (!text.empty() && text.back() == '=') text.pop_back();
  return "SHA256:" + text;
}

Bytes PeerCertificateDigest(SSL* ssl) {
  X509Ptr cert(SSL_get1_peer_certificate(ssl));
  return cert ? CertificateDigest(cert.get()) : Bytes();
}

void LimitTlsClient(SSL_CTX* context) {
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  SSL_CTX_set_options(context, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
}

void ExpectServerName(SSL* ssl, const std::string& host) {
  boost::system::error_code notAddress;
  boost::asio::ip::make_address(host, notAddress);
  if (notAddress) {
    SSL_set_tlsext_host_name(ssl, host.c_str());
    SSL_set1_host(ssl, host.c_str());
  } else {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
  }
}

CertificateTrust::CertificateTrust(Bytes host, int port, SessionEvents events)
    : host_(std::move(host)), port_(port), events_(std::move(events)) {}

void CertificateTrust::Status(const Bytes& text) const {
  if (events_.onStatus) events_.onStatus(text);
}

void CertificateTrust::Install(SSL_CTX* context) {
  SSL_CTX_set_cert_verify_callback(context, &CertificateTrust::VerifyChain, this);
}

// The chain check of a handshake. A certificate the person trusts already (remembered
// for this host and port, or named beforehand) is taken as it is, without the system's
// trust store, which takes tens of milliseconds to parse. For any other the store is
// loaded, once per context, and the chain and the host name are checked against it.
int CertificateTrust::VerifyChain(X509_STORE_CTX* store, void* arg) {
  CertificateTrust& self = *static_cast<CertificateTrust*>(arg);
  if (X509* leaf = X509_STORE_CTX_get0_cert(store)) {
    self.trustedAlready_ = self.TrustedAlready(CertificateDigest(leaf));
    if (self.trustedAlready_ != Trusted::No) {
      X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
      return 1;
    }
  }
  if (!self.trustStoreLoaded_) {
    ERR_set_mark();
    X509_STORE_set_default_paths(X509_STORE_CTX_get0_store(store));
    ERR_pop_to_mark();  // a missing file or folder only means fewer authorities
    self.trustStoreLoaded_ = true;
  }
  return X509_verify_cert(store);
}

std::optional<Bytes> CertificateTrust::RememberedDigest() const {
  const auto pem = RememberedCertificate(host_, port_);
  if (!pem) return std::nullopt;
  const X509Ptr remembered = CertificateOfPem(*pem);
  return remembered ? CertificateDigest(remembered.get()) : Bytes();
}

CertificateTrust::Trusted CertificateTrust::TrustedAlready(const Bytes& digest) const {
  if (const auto remembered = RememberedDigest(); remembered && *remembered == digest)
    return Trusted::Remembered;
  const auto& beforehand = events_.trustedBeforehand;
  if (beforehand && beforehand(FingerprintText(digest))) return Trusted::Named;
  return Trusted::No;
}

// A certificate the chain check found trusted already (remembered for this host and port,
// or named beforehand) is taken, and so is one that verifies against the system's trust
// store and names the host. Otherwise a certificate remembered for this host and port has
// changed and is refused; without one, the person is asked.
Bytes CertificateTrust::Check(SSL* ssl, const std::string& server) {
  X509Ptr cert(SSL_get1_peer_certificate(ssl));
  if (!cert) throw RemoteConnectionError("The " + server + " showed no certificate");
  Bytes certificateDigest = CertificateDigest(cert.get());
  const Bytes& host = host_;
  const int port = port_;
  const std::string where = host + ":" + std::to_string(port);
  const std::string fingerprint = FingerprintText(certificateDigest);
  if (trustedAlready_ == Trusted::Remembered) {
    Status("Certificate trusted for " + where + " earlier.");
    return certificateDigest;
  }
  if (trustedAlready_ == Trusted::Named) {
    Status("Certificate " + fingerprint + " trusted by the user.");
    return certificateDigest;
  }
  const long result = SSL_get_verify_result(ssl);
  if (result == X509_V_OK) {
    Status("Certificate verified.");
    return certificateDigest;
  }
  // A remembered certificate that is the same one was taken by the chain check.
  if (const auto rememberedDigest = RememberedDigest()) {
    throw RemoteConnectionError(
        "The certificate of " + where + " has changed since it was trusted: it was " +
            (rememberedDigest->empty() ? std::string("unreadable")
                                       : FingerprintText(*rememberedDigest)) +
            ", it is now " + fingerprint,
        "remembered in " + TrustStorePath(host, port));
  }
  TrustQuestion question;
  question.host = VisibleText(host);
  question.port = port;
  question.reason = X509_verify_cert_error_string(result);
  question.subject = NameText(X509_get_subject_name(cert.get()));
  question.issuer = NameText(X509_get_issuer_name(cert.get()));
  question.validFrom = TimeText(X509_get0_notBefore(cert.get()));
  question.validUntil = TimeText(X509_get0_notAfter(cert.get()));
  question.fingerprint = fingerprint;
  const auto& ask = events_.askTrust;
  const TrustAnswer answer = ask ? ask(question) : TrustAnswer::Cancel;
  if (answer == TrustAnswer::Cancel) {
    throw RemoteConnectionError("The certificate of " + where + " is not trusted (" +
                                    question.reason + "; " + fingerprint + ")",
                                "subject " + question.subject + ", issuer " + question.issuer);
  }
  if (answer == TrustAnswer::AlwaysTrust) RememberCertificate(host, port, PemOf(cert.get()));
  Status("Certificate " + fingerprint + " trusted by the user.");
  return certificateDigest;
}

}  // namespace corvane::upload
