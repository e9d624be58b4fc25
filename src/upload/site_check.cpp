/*
 * Fetches published files back over HTTP or HTTPS and compares them byte for byte with what was
 * sent, logging a warning for each one that differs or cannot be fetched. CheckPublishedFiles
 * drives it: FetchUrl splits each address with ParseUrl, runs one Exchange per address and follows
 * redirects in a loop. An Exchange connects, secures the socket for https, writes the request and
 * reads the answer, in that order, and its asynchronous steps all wait in Exchange::Wait, which
 * applies the time limits and the cancel flag. Failures inside an Exchange travel as exceptions,
 * and FetchUrl turns them into the text of the result's problem.
 */
#include "upload/site_check.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>

#include "core/codec.h"
#include "core/on_demand.h"
#include "core/program.h"
#include "core/text_utils.h"
#include "html/news_feed.h"
#include "html/page_assembly.h"
#include "upload/ftp_reply.h"
#include "upload/tls_trust.h"

namespace corvane {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;
using TlsStream = asio::ssl::stream<tcp::socket&>;

// The most bytes of a status line and headers taken.
constexpr std::size_t kMaxHead = 64 * 1024;

// Changes ASCII letters only and ignores the locale, which suits schemes and header names; other
// bytes pass through as they are.
std::string LowerText(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Uses MiB only for an exact multiple, so the text never rounds: 1048576 gives "1 MiB", 1572864
// gives "1572864 bytes".
std::string SizeText(std::size_t bytes) {
  if (bytes >= (std::size_t{1} << 20) && bytes % (std::size_t{1} << 20) == 0)
    return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

// The address as the log shows it: a user name and password written into it stay out.
std::string Shown(const std::string& address) {
  const std::size_t scheme = address.find("://");
  if (scheme == std::string::npos) return address;
  const std::size_t authorityEnd = address.find_first_of("/?#", scheme + 3);
  const std::size_t at =
      address.rfind('@', authorityEnd == std::string::npos ? address.size() - 1 : authorityEnd);
  if (at == std::string::npos || at < scheme + 3) return address;
  return address.substr(0, scheme + 3) + address.substr(at + 1);
}

// The parts of an address as Exchange needs them. ParseUrl appends to target, so it must be given
// a fresh Url each time.
struct Url {
  std::string scheme;  // "http" or "https"
  std::string host;    // without the brackets of an IPv6 address
  int port = 0;
  // The value of the Host header: the brackets of an IPv6 address are back, and the port is there
  // only when it is not the scheme's default, as in "[::1]:8080".
  std::string hostHeader;
  std::string target;  // path and query
};

// Splits an absolute http:// or https:// address; false with `problem` set otherwise.
bool ParseUrl(const std::string& text, Url& url, std::string& problem) {
  const std::size_t schemeEnd = text.find("://");
  if (schemeEnd == std::string::npos) {
    problem = "\"" + Shown(text) + "\" is not a web address";
    return false;
  }
  url.scheme = LowerText(std::string_view(text).substr(0, schemeEnd));
  if (url.scheme != "http" && url.scheme != "https") {
    problem = "\"" + Shown(text) + "\" is not an http:// or https:// address";
    return false;
  }
  std::string rest = text.substr(schemeEnd + 3);
  // The fragment is never sent to a server. It goes before the path is looked for, so that in
  // "host#a/b" the "/b" is not taken for a path.
  if (const std::size_t hash = rest.find('#'); hash != std::string::npos) rest.erase(hash);
  const std::size_t pathStart = rest.find_first_of("/?");
  std::string authority = rest.substr(0, pathStart);
  std::string target = pathStart == std::string::npos ? "/" : rest.substr(pathStart);
  if (target[0] == '?') target.insert(0, "/");
  // The user name and password are dropped, not sent. This must come before the port is split off,
  // because "user:password@host" has a colon of its own.
  if (const std::size_t at = authority.rfind('@'); at != std::string::npos)
    authority.erase(0, at + 1);
  std::string portText;
  if (!authority.empty() && authority[0] == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string::npos) {
      problem = "\"" + Shown(text) + "\" has a broken host";
      return false;
    }
    url.host = authority.substr(1, close - 1);
    if (close + 1 < authority.size() && authority[close + 1] == ':')
      portText = authority.substr(close + 2);
  } else {
    // Without brackets the first colon ends the host, so from here on a host that contains a colon
    // can only be a bracketed IPv6 address; hostHeader and Where rely on that to put the brackets
    // back.
    const std::size_t colon = authority.find(':');
    url.host = authority.substr(0, colon);
    if (colon != std::string::npos) portText = authority.substr(colon + 1);
  }
  if (url.host.empty()) {
    problem = "\"" + Shown(text) + "\" names no host";
    return false;
  }
  // The host goes into the Host header unescaped, so a blank or line break in it would damage the
  // request. Bytes from 0x7F up are refused too, which means that an international name must be
  // given in its ASCII form.
  for (char c : url.host) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7f) {
      problem = "\"" + Shown(text) + "\" has a host with characters a host cannot have";
      return false;
    }
  }
  const int defaultPort = url.scheme == "https" ? 443 : 80;
  url.port = defaultPort;
  if (!portText.empty()) {
    int port = 0;
    for (char c : portText) {
      // Looking at the size before each further digit keeps a long row of digits from overflowing
      // the int: 65536 is caught after the loop, and 655360 stops at its last digit.
      if (c < '0' || c > '9' || port > 65535) {
        port = -1;
        break;
      }
      port = port * 10 + (c - '0');
    }
    if (port <= 0 || port > 65535) {
      problem = "\"" + Shown(text) + "\" names no valid port";
      return false;
    }
    url.port = port;
  }
  const bool v6 = url.host.find(':') != std::string::npos;
  url.hostHeader = (v6 ? "[" + url.host + "]" : url.host) +
                   (url.port == defaultPort ? std::string() : ":" + std::to_string(url.port));
  // Blanks and control characters would end the request line: they go percent-encoded.
  static const char kHex[] = "0123456789ABCDEF";
  // A "%" passes unchanged, so escapes already in the address, such as those PublishedAddress
  // writes, are not encoded twice. A blank (0x20) becomes "%20", from its high and low four bits.
  for (char ch : target) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7f) {
      url.target += '%';
      url.target += kHex[c >> 4];
      url.target += kHex[c & 15];
    } else {
      url.target += ch;
    }
  }
  return true;
}

// One answer as far as it was read.
struct HttpAnswer {
  int status = 0;
  std::string location;
  // Filled only for status 200; ReadAnswer returns before the body for any other status.
  Bytes body;
};

// Not derived from std::exception, so FetchUrl catches it separately and takes over the problem
// word for word. A cancel is thrown as kFetchCancelled, and CheckPublishedFiles recognises it by
// that exact text.
struct FetchError {
  std::string problem;
};

// One request and its answer over one connection. The operations are asynchronous on a private
// io_context that runs only inside Wait, on the caller's thread, so the methods block like plain
// calls and yet can time out or be cancelled.
class Exchange {
 public:
  Exchange(const Url& url, const HttpFetchLimits& limits,
           const std::function<bool(const std::string&)>& trusted)
      : url_(url), limits_(limits), trusted_(trusted), socket_(ctx_) {}

  HttpAnswer Run() {
    // Finding the host, connecting and the TLS handshake share this one deadline; writing and
    // reading are held to totalDeadline_ and to the idle limit.
    const auto connectDeadline = Clock::now() + limits_.connectTimeout;
    totalDeadline_ = Clock::now() + limits_.totalTimeout;
    Connect(connectDeadline);
    if (url_.scheme == "https") SecureConnection(connectDeadline);
    // The body is compared byte for byte, so the request asks for it without compression.
    // "Connection: close" makes the server end the connection after the answer, which marks the
    // end of a body sent without a length.
    const std::string request = "GET " + url_.target + " HTTP/1.1\r\nHost: " + url_.hostHeader +
                                "\r\nUser-Agent: Corvane/" + VersionText() +
                                "\r\nAccept: */*\r\nAccept-Encoding: identity\r\n"
                                "Connection: close\r\n\r\n";
    Write(request);
    return ReadAnswer();
  }

  ~Exchange() {
    error_code ignored;
    socket_.close(ignored);
  }

 private:
  std::string Where() const {
    const bool v6 = url_.host.find(':') != std::string::npos;
    return (v6 ? "[" + url_.host + "]" : url_.host) + ":" + std::to_string(url_.port);
  }

  // Runs the context until `done`; at the deadline the socket is closed (which ends its
  // operations) and false is returned.
  bool Wait(bool& done, Clock::time_point deadline, const std::function<void()>& stop) {
    while (!done) {
      // An io_context that runs out of work counts as stopped and then returns at once without
      // running handlers, so it must be restarted before it serves the next operation.
      if (ctx_.stopped()) ctx_.restart();
      const auto now = Clock::now();
      const bool cancelled = limits_.cancelled && limits_.cancelled->load();
      if (now >= deadline || cancelled) {
        stop();
        // The handlers write to local variables of the calling method, done among them. Leaving
        // before the aborted operation's handler has run would let it write into a stack frame
        // that is gone, so the loop goes on until done is set, also before the cancel is thrown.
        while (!done) {
          if (ctx_.stopped()) ctx_.restart();
          ctx_.run_one_for(std::chrono::milliseconds(50));
        }
        if (cancelled) throw FetchError{kFetchCancelled};
        return false;
      }
      // Slices of at most 50 ms let the cancel flag be seen soon even while the deadline is far
      // away.
      ctx_.run_one_for(std::min<Clock::duration>(deadline - now, std::chrono::milliseconds(50)));
    }
    return true;
  }

  void CloseSocket() {
    error_code ignored;
    socket_.close(ignored);
  }

  void Connect(Clock::time_point deadline) {
    tcp::resolver resolver(ctx_);
    bool done = false;
    error_code ec;
    tcp::resolver::results_type results;
    resolver.async_resolve(url_.host, std::to_string(url_.port),
                           [&](const error_code& e, tcp::resolver::results_type r) {
                             ec = e;
                             results = std::move(r);
                             done = true;
                           });
    if (!Wait(done, deadline, [&] { resolver.cancel(); }))
      throw FetchError{"the host " + url_.host + " was not found in time"};
    if (ec) throw FetchError{"the host " + url_.host + " was not found (" + ec.message() + ")"};
    done = false;
    asio::async_connect(socket_, results, [&](const error_code& e, const tcp::endpoint&) {
      ec = e;
      done = true;
    });
    if (!Wait(done, deadline, [&] { CloseSocket(); }))
      throw FetchError{"no connection to " + Where() + " within " +
                       std::to_string(limits_.connectTimeout.count() / 1000) + " s"};
    if (ec) throw FetchError{"no connection to " + Where() + " (" + ec.message() + ")"};
  }

  void SecureConnection(Clock::time_point deadline) {
    // The OpenSSL libraries are loaded only when an https address is met, so this must come before
    // the first OpenSSL call. libcrypto goes first because libssl depends on it.
    for (const char* library : {"libcrypto.so.3", "libssl.so.3"})
      if (const std::string why = LoadOnDemandLibrary(library); !why.empty())
        throw FetchError{"HTTPS is not available on this system (" + why + ")"};
    tlsContext_ = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
    SSL_CTX* native = tlsContext_->native_handle();
    upload::LimitTlsClient(native);
    // The system's authorities (or those SSL_CERT_FILE and SSL_CERT_DIR name).
    SSL_CTX_set_default_verify_paths(native);
    // The chain and the host name are checked after the handshake, so that a certificate
    // the person named beforehand can be taken and any other is refused in plain words.
    tlsContext_->set_verify_mode(asio::ssl::verify_none);
    // The TLS stream works on a reference to socket_, so closing the socket also ends a handshake,
    // read or write that is waiting in it.
    tls_.emplace(socket_, *tlsContext_);
    SSL* ssl = tls_->native_handle();
    upload::ExpectServerName(ssl, url_.host);
    bool done = false;
    error_code ec;
    tls_->async_handshake(asio::ssl::stream_base::client, [&](const error_code& e) {
      ec = e;
      done = true;
    });
    if (!Wait(done, deadline, [&] { CloseSocket(); }))
      throw FetchError{"the TLS handshake with " + Where() + " did not finish in time"};
    if (ec)
      throw FetchError{"the TLS handshake with " + Where() + " failed (" + ec.message() + ")"};
    const Bytes digest = upload::PeerCertificateDigest(ssl);
    // This test must stay ahead of the verify result: OpenSSL reports X509_V_OK also when the peer
    // presented no certificate at all.
    if (digest.empty()) throw FetchError{"the web server " + Where() + " showed no certificate"};
    const std::string fingerprint = upload::FingerprintText(digest);
    const long result = SSL_get_verify_result(ssl);
    if (result == X509_V_OK) return;
    // The callback may be empty, and then a failed verification always refuses. It is asked only
    // after a failure, and it decides by the fingerprint alone, whatever the reason was.
    if (trusted_ && trusted_(fingerprint)) return;
    throw FetchError{"the certificate of " + Where() + " is not trusted (" +
                     X509_verify_cert_error_string(result) + "; " + fingerprint + ")"};
  }

  void Write(const std::string& bytes) {
    bool done = false;
    error_code ec;
    auto handler = [&](const error_code& e, std::size_t) {
      ec = e;
      done = true;
    };
    // Asio does not copy the bytes it is to send; the string stays alive because Wait does not
    // return before the handler has run.
    if (tls_)
      asio::async_write(*tls_, asio::buffer(bytes), handler);
    else
      asio::async_write(socket_, asio::buffer(bytes), handler);
    if (!Wait(done, std::min(Clock::now() + limits_.idleTimeout, totalDeadline_),
              [&] { CloseSocket(); }))
      throw FetchError{"the web server " + Where() + " took no request in time"};
    if (ec) throw FetchError{"the request to " + Where() + " failed (" + ec.message() + ")"};
  }

  // Reads more bytes into `into`; false at the end of the connection.
  bool ReadSome(Bytes& into) {
    char buffer[16384];
    bool done = false;
    error_code ec;
    std::size_t got = 0;
    auto handler = [&](const error_code& e, std::size_t n) {
      ec = e;
      got = n;
      done = true;
    };
    if (tls_)
      tls_->async_read_some(asio::buffer(buffer), handler);
    else
      socket_.async_read_some(asio::buffer(buffer), handler);
    const auto idleDeadline = Clock::now() + limits_.idleTimeout;
    if (!Wait(done, std::min(idleDeadline, totalDeadline_), [&] { CloseSocket(); })) {
      // Wait was given the earlier of two deadlines and does not say which one passed, so the
      // clock is read again to choose the message.
      if (Clock::now() >= totalDeadline_)
        throw FetchError{"the answer of " + Where() + " did not come whole within " +
                         std::to_string(limits_.totalTimeout.count() / 1000) + " s"};
      throw FetchError{"the web server " + Where() + " stopped answering for " +
                       std::to_string(limits_.idleTimeout.count() / 1000) + " s"};
    }
    // Bytes can be reported together with an error, so they are kept before the error is looked
    // at.
    into.append(buffer, got);
    if (!ec) return true;
    // Many servers drop the connection without TLS's closing message, which shows up as
    // stream_truncated. It counts as the end here, and ReadAnswer judges by the Content-Length or
    // the last chunk whether something is lacking.
    if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) return false;
    throw FetchError{"the connection to " + Where() + " broke (" + ec.message() + ")"};
  }

  HttpAnswer ReadAnswer() {
    Bytes raw;
    bool open = true;
    std::size_t headEnd = Bytes::npos;
    HttpAnswer answer;
    std::string head;
    // The head; preliminary answers (1xx) are passed over.
    for (;;) {
      while ((headEnd = raw.find("\r\n\r\n")) == Bytes::npos) {
        if (raw.size() > kMaxHead)
          throw FetchError{"the web server " + Where() + " sent a head of more than 64 KiB"};
        if (!open || !ReadSome(raw)) {
          open = false;
          if (raw.empty())
            throw FetchError{"the web server " + Where() +
                             " closed the connection without an answer"};
          throw FetchError{"the web server " + Where() + " sent no complete HTTP answer"};
        }
      }
      head = raw.substr(0, headEnd);
      // What follows the head stays in raw: it is the start of the body or, after a 1xx answer, of
      // the next head, which the next turn may then find without reading.
      raw.erase(0, headEnd + 4);
      // The checks rest on fixed places: in "HTTP/1.1 200 OK" the blank is at index 8, the status
      // at 9 to 11, and the reason starts at 12.
      if (head.rfind("HTTP/1.", 0) != 0 || head.size() < 12 || head[8] != ' ')
        throw FetchError{"the web server " + Where() + " did not answer in HTTP"};
      int status = 0;
      for (std::size_t i = 9; i < 12; ++i) {
        if (head[i] < '0' || head[i] > '9')
          throw FetchError{"the web server " + Where() + " sent a broken status line"};
        status = status * 10 + (head[i] - '0');
      }
      answer.status = status;
      reason_ = TrimBlanks(BytesView(head).substr(12, head.find("\r\n") - 12));
      if (status >= 200) break;
    }
    // The headers that matter here.
    long long contentLength = -1;
    bool chunked = false;
    std::string encoding;
    std::size_t lineStart = head.find("\r\n");
    // The first line is the status line, so the scan starts at its line break. lineStart moves on
    // before the colon test, so that a line without a colon is skipped and cannot loop forever; on
    // the last line lineEnd is npos, which ends the loop.
    while (lineStart != std::string::npos) {
      lineStart += 2;
      const std::size_t lineEnd = head.find("\r\n", lineStart);
      const std::string line = head.substr(lineStart, lineEnd - lineStart);
      lineStart = lineEnd;
      const std::size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      const std::string name = LowerText(TrimBlanks(BytesView(line).substr(0, colon)));
      const std::string value = TrimBlanks(BytesView(line).substr(colon + 1));
      if (name == "content-length") {
        long long n = 0;
        bool valid = !value.empty();
        for (char c : value) {
          // The limit is tested before the multiplication, so n stays near 10 times 2^50 at most
          // and cannot overflow a long long. A sign, a blank or a list such as "5, 5" makes the
          // value invalid.
          if (c < '0' || c > '9' || n > (1LL << 50))
            valid = false;
          else
            n = n * 10 + (c - '0');
        }
        if (!valid) throw FetchError{"the web server " + Where() + " sent a broken Content-Length"};
        contentLength = n;
      } else if (name == "transfer-encoding") {
        chunked = LowerText(value).find("chunked") != std::string::npos;
      } else if (name == "location") {
        answer.location = value;
      } else if (name == "content-encoding") {
        encoding = LowerText(value);
      }
    }
    // Only a 200 answer's body is compared.
    if (answer.status != 200) return answer;
    if (!encoding.empty() && encoding != "identity")
      throw FetchError{"the web server " + Where() + " sent the file encoded (" + encoding +
                       ") although it was asked for it as it is"};
    Bytes& body = answer.body;
    // Chunked framing goes before a Content-Length if a server sends both.
    if (chunked) {
      // With raw "4\\r\\nWiki\\r\\n0\\r\\n\\r\\n" the first size line ends at 1 and gives size 4,
      // so 1+2+4+2 = 9 bytes must be there; "Wiki" is taken from offset 3 and at becomes 9, where
      // the size 0 ends the body.
      std::size_t at = 0;  // the start of the next chunk in raw
      for (;;) {
        const std::size_t lineEnd = raw.find("\r\n", at);
        if (lineEnd != Bytes::npos) {
          std::size_t size = 0;
          std::size_t i = at;
          for (; i < lineEnd; ++i) {
            const int d = HexDigit(raw[i]);
            // The size ends at the first character that is no hex digit, so a chunk extension is
            // passed over: "1a;x" means 26 bytes. A line that starts without a digit is refused
            // below.
            if (d < 0) break;
            // Tested before each further digit, this keeps the size below about 2^44, so the sums
            // of offsets below cannot wrap around.
            if (size > (std::size_t{1} << 40))
              throw FetchError{"the web server " + Where() + " sent a broken chunk"};
            size = size * 16 + static_cast<std::size_t>(d);
          }
          if (i == at) throw FetchError{"the web server " + Where() + " sent a broken chunk"};
          if (size == 0) return answer;  // the last chunk; trailers do not matter
          if (raw.size() >= lineEnd + 2 + size + 2) {
            body.append(raw, lineEnd + 2, size);
            at = lineEnd + 2 + size + 2;
            if (body.size() > limits_.maxBody) CutAtCap(body);
            // Used bytes are removed only after 64 KiB of them have gathered; erasing after each
            // small chunk would move the rest of the buffer every time.
            if (at > kMaxHead) {
              raw.erase(0, at);
              at = 0;
            }
            continue;
          }
          // A chunk larger than the cap is cut as it comes.
          if (body.size() + (raw.size() - lineEnd - 2) > limits_.maxBody) {
            body.append(raw, lineEnd + 2, std::string::npos);
            CutAtCap(body);
          }
        } else if (raw.size() - at > kMaxHead) {
          throw FetchError{"the web server " + Where() + " sent a broken chunk"};
        }
        // The size line or its chunk is still incomplete. Nothing of that chunk has gone into the
        // body, so after reading more the loop parses the same size line again from at without
        // doubling any bytes.
        if (!open || !ReadSome(raw)) {
          open = false;
          throw FetchError{"the connection to " + Where() + " closed before the whole answer came"};
        }
      }
    }
    // The bytes that came along with the head are the start of the body, and ReadSome appends the
    // rest directly to it.
    body = std::move(raw);
    for (;;) {
      // Tested before any read, so a complete body, an empty one included, returns without waiting
      // for the server to close. Bytes beyond the announced length are dropped.
      if (contentLength >= 0 && body.size() >= static_cast<std::size_t>(contentLength)) {
        body.resize(static_cast<std::size_t>(contentLength));
        if (body.size() > limits_.maxBody) CutAtCap(body);
        return answer;
      }
      // A body of exactly maxBody bytes is allowed; one byte more ends the fetch, which keeps an
      // endless answer from filling the memory.
      if (body.size() > limits_.maxBody) CutAtCap(body);
      if (!open || !ReadSome(body)) break;
    }
    if (contentLength >= 0)
      throw FetchError{"the connection to " + Where() + " closed after " +
                       std::to_string(body.size()) + " of " + std::to_string(contentLength) +
                       " bytes"};
    return answer;
  }

  // The exception leaves the cut body behind in ReadAnswer, so FetchUrl returns the problem text
  // and no body.
  [[noreturn]] void CutAtCap(Bytes& body) {
    body.resize(limits_.maxBody);
    throw FetchError{"the answer of " + Where() + " is longer than " + SizeText(limits_.maxBody) +
                     "; it was cut there"};
  }

  static int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

 public:
  // The words after the status code, set by ReadAnswer and empty if the server sent none. FetchUrl
  // reads them after Run for its message.
  std::string reason_;

 private:
  // These are references, so the address, the limits and the callback must outlive the Exchange;
  // FetchUrl declares its Url outside the try block for that.
  const Url& url_;
  const HttpFetchLimits& limits_;
  const std::function<bool(const std::string&)>& trusted_;
  // The order of these members matters: socket_ is built from ctx_, and tls_ refers to socket_ and
  // tlsContext_. Members are destroyed in reverse, so each goes before what it depends on.
  asio::io_context ctx_;
  tcp::socket socket_;
  std::unique_ptr<asio::ssl::context> tlsContext_;
  std::optional<TlsStream> tls_;
  Clock::time_point totalDeadline_;
};

}  // namespace

// Reports failures in the result instead of throwing its own errors; ok is set only after a 200
// answer was read whole. The url in the result is the last address tried, so messages name the
// place where a chain of redirects failed.
HttpFetchResult FetchUrl(const std::string& address, const HttpFetchLimits& limits,
                         const std::function<bool(const std::string&)>& trustedBeforehand) {
  HttpFetchResult result;
  result.url = address;
  for (int redirects = 0;; ++redirects) {
    Url url;
    if (!ParseUrl(result.url, url, result.problem)) return result;
    HttpAnswer answer;
    std::string reason;
    try {
      // Each redirect gets a new Exchange and with it a new connection and new deadlines, so the
      // total time limit holds for one address and not for the whole chain.
      Exchange exchange(url, limits, trustedBeforehand);
      answer = exchange.Run();
      reason = exchange.reason_;
    } catch (const FetchError& e) {
      result.problem = e.problem;
      return result;
    } catch (const std::exception& e) {
      result.problem = std::string("the fetch failed (") + e.what() + ")";
      return result;
    }
    // This stays from the last answer received: if a 302 leads to a host that cannot be reached,
    // the status is still 302 beside the problem text.
    result.status = answer.status;
    const bool redirect = answer.status == 301 || answer.status == 302 || answer.status == 303 ||
                          answer.status == 307 || answer.status == 308;
    // A redirect without a Location falls through and is reported as a status other than 200.
    if (redirect && !answer.location.empty()) {
      // With maxRedirects 2, two redirects are followed and the third is refused; with 0 the first
      // one is.
      if (redirects >= limits.maxRedirects) {
        result.problem = "the web server redirected more than " +
                         std::to_string(limits.maxRedirects) + " times (last to " +
                         Shown(answer.location) + ")";
        return result;
      }
      // The Location may be relative, so it is resolved against the address that sent it, not the
      // one first asked for.
      result.url = ResolveUrl(answer.location, result.url);
      result.redirects.push_back(result.url);
      continue;
    }
    if (answer.status != 200) {
      result.problem = "the web server answered " + std::to_string(answer.status) +
                       (reason.empty() ? std::string() : " " + upload::VisibleText(reason));
      return result;
    }
    result.body = std::move(answer.body);
    result.ok = true;
    return result;
  }
}

// Gives npos for equal inputs: "abcd" and "abXd" differ at 2, while "abc" and "abcde" differ at 3,
// the length of the shorter. Comparing only the common length keeps std::mismatch from reading
// past the end of b.
std::size_t FirstDifference(BytesView a, BytesView b) {
  const std::size_t n = std::min(a.size(), b.size());
  const auto at = std::mismatch(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n), b.begin());
  const auto offset = static_cast<std::size_t>(at.first - a.begin());
  if (offset < n) return offset;
  return a.size() == b.size() ? BytesView::npos : n;
}

// Shows up to 8 bytes before the offset and 12 from it on, so offset 20 of 100 bytes shows 12 to
// 31 with dots on both sides. An offset at the end, as when one copy is cut short, shows the last
// bytes and "(the end)".
std::string BytesAround(BytesView bytes, std::size_t offset) {
  constexpr std::size_t kBefore = 8, kAfter = 12;
  const std::size_t end = std::min(offset, bytes.size());
  const std::size_t from = end > kBefore ? end - kBefore : 0;
  const std::size_t to = std::min(bytes.size(), end + kAfter);
  std::string out = from > 0 ? "\"..." : "\"";
  for (std::size_t i = from; i < to; ++i) {
    // Without the unsigned type a byte such as 0xE4 could be negative and print as more than two
    // hex digits, too long for the buffer.
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  out += to < bytes.size() ? "...\"" : "\" (the end)";
  return out;
}

// Returns an empty text when the site has no base address. Escaping works on the UTF-8 bytes, so
// "ü" becomes "%C3%BC"; "%" itself is escaped because a file name is literal text, while "/" stays
// as the separator of folders.
std::string PublishedAddress(const SiteDocument& doc, BytesView fileName) {
  const std::string base = SiteBaseUrl(doc);
  if (base.empty()) return base;
  static const char kHex[] = "0123456789ABCDEF";
  std::string path;
  for (char ch : BytesToUtf8(NormalizeRemoteDir(fileName), doc.CodePage)) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7f || ch == '"' || ch == '<' || ch == '>' || ch == '%' || ch == '#' ||
        ch == '?') {
      path += '%';
      path += kHex[c >> 4];
      path += kHex[c & 15];
    } else {
      path += ch;
    }
  }
  return base + path;
}

// Returns the number of files with a warning, at most one per file. A failed fetch does not stop
// the check of the files after it.
int CheckPublishedFiles(const std::vector<SiteCheckFile>& files, const HttpFetchLimits& limits,
                        const std::function<bool(const std::string&)>& trustedBeforehand,
                        const std::function<void(const std::string&)>& log) {
  int warnings = 0;
  for (const SiteCheckFile& file : files) {
    log("Checking the " + file.what + " on the site: " + Shown(file.url));
    const HttpFetchResult got = FetchUrl(file.url, limits, trustedBeforehand);
    for (const std::string& to : got.redirects) log("Redirected to " + Shown(to));
    // Must come before the test of ok: a cancelled fetch is not ok either and would be counted as
    // a warning, and the loop would go on to the next file.
    if (got.problem == kFetchCancelled) {
      log("The site check was cancelled.");
      break;
    }
    if (!got.ok) {
      ++warnings;
      log(std::string(kSiteCheckWarning) + "Could not check the " + file.what + " at " +
          Shown(got.url) + ": " + got.problem + ".");
      continue;
    }
    const std::size_t at = FirstDifference(file.sent, got.body);
    if (at == BytesView::npos) {
      log("The site shows the " + file.what + " as it was sent (" +
          std::to_string(got.body.size()) + " bytes).");
      continue;
    }
    ++warnings;
    log(std::string(kSiteCheckWarning) + "The " + file.what + " at " + Shown(got.url) +
        " is not the one that was sent: they first differ at offset " + std::to_string(at) +
        " (sent " + BytesAround(file.sent, at) + ", the site shows " + BytesAround(got.body, at) +
        "; sent " + std::to_string(file.sent.size()) + " bytes, the site shows " +
        std::to_string(got.body.size()) +
        "). The web server may show another folder than the one the files went to (see \"Base "
        "Dir:\" and \"URL dest:\" on the Settings page), or a cache may still hold an older copy.");
  }
  return warnings;
}

}  // namespace corvane
