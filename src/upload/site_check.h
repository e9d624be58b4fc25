// The look at the live site after an update: the news page and the style sheet are fetched
// from the site's address (URLlink) over HTTP or HTTPS, as a reader's browser would fetch
// them, and compared byte for byte with what the update sent. A difference (the files went
// to another folder than the one the web server shows, a cache holds an older copy), an
// unreachable site, an error answer or a certificate that does not verify is a warning in
// the log, never a failure of the update.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "document/site_document.h"

namespace corvane {

struct HttpFetchLimits {
  // Resolving and connecting (and the TLS handshake) must finish within this.
  std::chrono::milliseconds connectTimeout{10000};
  // A server that sends nothing for this long has stopped answering.
  std::chrono::milliseconds idleTimeout{15000};
  // The whole answer, however slowly it trickles, must have come within this.
  std::chrono::milliseconds totalTimeout{30000};
  // The most bytes of a body taken; a longer answer is cut there.
  std::size_t maxBody = std::size_t{8} << 20;
  // Redirects followed before the fetch gives up.
  int maxRedirects = 5;
  // Set from another thread: the fetch ends at once (problem kFetchCancelled).
  const std::atomic<bool>* cancelled = nullptr;
};

inline constexpr const char* kFetchCancelled = "cancelled by the user";

struct HttpFetchResult {
  bool ok = false;                     // a 200 answer, whole, within the limits
  int status = 0;                      // the HTTP status of the last answer, 0 when none came
  std::string url;                     // the address of the last request (after redirects)
  std::vector<std::string> redirects;  // the addresses redirected to, in order
  Bytes body;                          // the body of the last answer (up to maxBody)
  std::string problem;                 // when not ok: what went wrong, in plain words
};

// Fetches one address (http:// or https://) with GET. Over HTTPS the certificate must verify
// against the system's trust store (SSL_CERT_FILE and SSL_CERT_DIR name other ones) and name
// the host (or its address), unless `trustedBeforehand` says yes to its fingerprint
// (FingerprintText's form). Never throws for what the server or the network does.
HttpFetchResult FetchUrl(const std::string& url, const HttpFetchLimits& limits,
                         const std::function<bool(const std::string&)>& trustedBeforehand = {});

// The offset of the first byte where the two differ (the shorter one's length when one is
// the start of the other); npos when they are equal.
std::size_t FirstDifference(BytesView a, BytesView b);
// A few bytes of `bytes` around `offset`, quoted, with bytes outside printable ASCII as \xNN.
std::string BytesAround(BytesView bytes, std::size_t offset);

// The address a file published under `fileName` (HTMFileName, CssName: relative to the base
// folder, "/" or backslashes between folders) has on the site: the site's address (URLlink,
// "http://" in front when it names no scheme) followed by the name. Empty without URLlink.
std::string PublishedAddress(const SiteDocument& doc, BytesView fileName);

// One file to look at: what it is ("news page"), its address, the bytes sent.
struct SiteCheckFile {
  std::string what;
  std::string url;
  Bytes sent;
};

// Fetches each file and compares it with what was sent; every step and every warning goes
// to `log` (warnings begin with kSiteCheckWarning). Returns the number of warnings. A cancel
// ends the look there, with a line that says so.
int CheckPublishedFiles(const std::vector<SiteCheckFile>& files, const HttpFetchLimits& limits,
                        const std::function<bool(const std::string&)>& trustedBeforehand,
                        const std::function<void(const std::string&)>& log);

inline constexpr const char* kSiteCheckWarning = "[Warning]: ";

}  // namespace corvane
