// The FTP client. Every network operation is started asynchronously and the io_context is
// run in short slices until it completes, so that each wait has a time limit and a cancel
// from another thread takes effect within a fraction of a second.
#include "upload/ftp_client.h"

#include <openssl/ssl.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <array>
#include <exception>
#include <optional>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>

#include "core/on_demand.h"
#include "core/text_utils.h"
#include "upload/remote_listing.h"
#include "upload/secret_mask.h"
#include "upload/stall_watch.h"
#include "upload/tls_trust.h"

namespace corvane::upload {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

namespace {

constexpr std::size_t kChunk = 64 * 1024;
// The most a download reserves up front for a file of a given size; a larger file grows
// its buffer as it arrives, so that a size a server claims costs nothing before the bytes.
constexpr std::int64_t kMaxReserve = std::int64_t{64} << 20;
// The longest answer of an HTTP proxy to CONNECT that is read.
constexpr std::size_t kMaxHttpHeader = 16 * 1024;
// QUIT is a courtesy: a server that does not answer it soon is closed on.
constexpr std::chrono::milliseconds kQuitLimit{5000};
// Closing a protected data connection sends TLS's end of data; the server's answer to it
// is waited for this long at most.
constexpr std::chrono::milliseconds kTlsCloseLimit{5000};

// The entries of the ProxyType list, as the person knows the kinds.
const char* const kProxyTexts[kProxyKindCount] = {
    "No Proxy", "HTTP Proxy with FTP Support", "Open", "Site", "Transparent", "User Pass",
    "User Site"};

using TlsStream = asio::ssl::stream<tcp::socket&>;

std::string Seconds(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + (ms == 1000 ? " second" : " seconds");
  return std::to_string(ms) + " ms";
}

// The shown form of a command: passwords are never shown.
std::string ShownCommand(BytesView line) {
  if (line.size() >= 4 && (line.substr(0, 4) == "PASS" || line.substr(0, 4) == "pass"))
    return "PASS ***";
  return std::string(line);
}

// The port of an EPSV reply: "229 Entering Extended Passive Mode (|||6446|)".
std::optional<int> ParseEpsvPort(BytesView text) {
  const auto open = text.find('(');
  if (open == BytesView::npos || open + 4 >= text.size()) return std::nullopt;
  const char d = text[open + 1];
  if (text[open + 2] != d || text[open + 3] != d) return std::nullopt;
  long port = 0;
  std::size_t i = open + 4, digits = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 6; ++i, ++digits)
    port = port * 10 + (text[i] - '0');
  if (digits == 0 || i >= text.size() || text[i] != d || port < 1 || port > 65535)
    return std::nullopt;
  return static_cast<int>(port);
}

// The port of a PASV reply: six numbers h1,h2,h3,h4,p1,p2 after the code. The address is
// not used: data connections go to the host the control connection reached, so a server
// cannot send the client to connect elsewhere.
std::optional<int> ParsePasvPort(BytesView text) {
  std::size_t i = 3;
  while (i < text.size() && !(text[i] >= '0' && text[i] <= '9')) ++i;
  std::array<int, 6> n{};
  for (int k = 0; k < 6; ++k) {
    int v = 0, digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4) {
      v = v * 10 + (text[i] - '0');
      ++i;
      ++digits;
    }
    if (digits == 0 || v > 255) return std::nullopt;
    n[static_cast<std::size_t>(k)] = v;
    if (k < 5) {
      if (i >= text.size() || text[i] != ',') return std::nullopt;
      ++i;
    }
  }
  const int port = n[4] * 256 + n[5];
  if (port < 1) return std::nullopt;
  return port;
}

// A whole number of bytes, or -1 when the text is not one.
std::int64_t ByteCount(BytesView digits) {
  if (digits.empty() || digits.size() > 15) return -1;
  std::int64_t size = 0;
  for (char d : digits) {
    if (d < '0' || d > '9') return -1;
    size = size * 10 + (d - '0');
  }
  return size;
}

// The size some servers announce in the reply to RETR: "150 ... (1234 bytes)"; -1 when
// the reply announces none.
std::int64_t AnnouncedSize(BytesView text) {
  const auto end = text.rfind(" bytes)");
  if (end == BytesView::npos) return -1;
  const auto open = text.rfind('(', end);
  if (open == BytesView::npos) return -1;
  return ByteCount(text.substr(open + 1, end - open - 1));
}

// The size in a reply to SIZE: "213 1234"; -1 when the reply is another one.
std::int64_t SizeOfReply(const FtpReply& reply) {
  if (reply.code != 213 || reply.lines.size() != 1) return -1;
  const Bytes last = reply.LastText();
  BytesView text = last;
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return ByteCount(text);
}

// The folder in a reply to PWD: the text between the first pair of double quotes, a
// doubled quote inside standing for one ("257 \"/www\" is the current directory").
Bytes QuotedPath(BytesView text) {
  const auto open = text.find('"');
  if (open == BytesView::npos) return {};
  Bytes path;
  for (std::size_t i = open + 1; i < text.size(); ++i) {
    if (text[i] != '"') {
      path += text[i];
    } else if (i + 1 < text.size() && text[i + 1] == '"') {
      path += '"';
      ++i;
    } else {
      return path;
    }
  }
  return {};  // no closing quote
}

std::string Mebibytes(std::int64_t bytes) {
  if (bytes % (1 << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace

struct FtpClient::Impl {
  explicit Impl(FtpClient& o) : owner(o) {}

  FtpClient& owner;
  asio::io_context ctx;
  tcp::resolver resolver{ctx};
  tcp::socket control{ctx};
  tcp::socket data{ctx};
  tcp::acceptor acceptor{ctx};
  // FTP over TLS: a context per connection, the protected control and data streams, and
  // the digest of the server's certificate, which every data connection must show again.
  std::unique_ptr<asio::ssl::context> tlsContext;
  std::optional<TlsStream> controlTls;
  std::optional<TlsStream> dataTls;
  Bytes certificateDigest;
  // The trust of the server's certificate, made with each context.
  std::optional<CertificateTrust> trust;
  // The key-exchange groups a data connection offers: the one the control connection
  // agreed on first, so that the server takes the first offer (no second hello, which costs
  // a round trip and a key pair for every file when the server does not take the default).
  std::vector<int> dataGroups;
  FtpReplyReader reader;
  std::array<char, kChunk> buffer{};
  bool connected = false;
  bool noEpsv = false;     // the server refused EPSV once: PASV from then on
  bool noEprt = false;     // the server refused EPRT once: PORT from then on
  bool featAsked = false;  // FEAT was asked in this session
  bool mlsd = false;       // FEAT offers MLST: folders are listed with MLSD
  bool tunnel = false;     // the HTTP proxy kind: every connection is a CONNECT tunnel
  Bytes proxyHostName;     // where tunnels are opened
  int proxyPortNumber = 0;
  tcp::endpoint proxyEndpoint;
  asio::ip::address peerAddress;  // the address the control connection reached
  Bytes dataLeftover;             // bytes of a data tunnel read with the proxy's answer

  const SessionSettings& S() const { return owner.settings; }
  const FtpOptions& O() const { return owner.settings.ftp; }

  // Server text for a message.
  Bytes Clean(BytesView serverText) const { return owner.Shown(serverText); }

  void Status(const Bytes& text) {
    if (owner.events.onStatus) owner.events.onStatus(text);
  }

  // ---- Waiting ----------------------------------------------------------------------

  // Drops every connection at once.
  void Abort() {
    error_code ignored;
    resolver.cancel();
    control.close(ignored);
    data.close(ignored);
    acceptor.close(ignored);
    connected = false;
  }

  // Runs the handlers until `done`. The limit is a deadline for this one operation.
  void Wait(const bool& done, Clock::time_point deadline, const std::string& what,
            bool connecting) {
    while (!done) {
      if (ctx.stopped()) ctx.restart();
      ctx.run_one_for(std::chrono::milliseconds(50));
      if (done) break;
      if (whileWaiting) whileWaiting();
      if (owner.cancelled_) {
        Abort();
        Drain(done);
        throw RemoteCancelled("The transfer was cancelled", what);
      }
      if (Clock::now() >= deadline) {
        Abort();
        Drain(done);
        if (connecting)
          throw RemoteTimeout(
              "Could not connect to the FTP server within " + Seconds(S().connectTimeout), what);
        throw RemoteTimeout(
            "The FTP server stopped answering (no answer within " + Seconds(S().idleTimeout) + ")",
            what);
      }
    }
  }

  // Runs the handlers of operations that were just aborted, which refer to our stack.
  void Drain(const bool& done) {
    while (!done) {
      if (ctx.stopped()) ctx.restart();
      ctx.run_one();
    }
  }

  Clock::time_point IdleDeadline() const { return Clock::now() + S().idleTimeout; }

  // ---- Single operations ------------------------------------------------------------

  tcp::resolver::results_type Resolve(const Bytes& host, int port, Clock::time_point deadline) {
    bool done = false;
    error_code ec;
    tcp::resolver::results_type results;
    resolver.async_resolve(host, std::to_string(port),
                           [&](const error_code& e, tcp::resolver::results_type r) {
                             ec = e;
                             results = std::move(r);
                             done = true;
                           });
    Wait(done, deadline, "resolving " + host, true);
    if (ec) throw RemoteConnectionError("Could not find the host " + host, ec.message());
    return results;
  }

  // Tries the addresses in turn; reports each attempt.
  void ConnectTo(tcp::socket& socket, const tcp::resolver::results_type& results,
                 Clock::time_point deadline, bool report) {
    error_code last = asio::error::host_not_found;
    for (const auto& entry : results) {
      const tcp::endpoint endpoint = entry.endpoint();
      if (report) Status("Connecting to " + endpoint.address().to_string() + ".");
      error_code ignored;
      socket.close(ignored);
      bool done = false;
      error_code ec;
      socket.async_connect(endpoint, [&](const error_code& e) {
        ec = e;
        done = true;
      });
      Wait(done, deadline, "connecting to " + endpoint.address().to_string(), true);
      if (!ec) return;
      last = ec;
    }
    error_code ignored;
    socket.close(ignored);
    throw RemoteConnectionError("Could not connect to the FTP server", last.message());
  }

  void ConnectEndpoint(tcp::socket& socket, const tcp::endpoint& endpoint,
                       Clock::time_point deadline) {
    error_code ignored;
    socket.close(ignored);
    bool done = false;
    error_code ec;
    socket.async_connect(endpoint, [&](const error_code& e) {
      ec = e;
      done = true;
    });
    Wait(done, deadline, "opening the data connection", true);
    if (ec)
      throw RemoteConnectionError("Could not open the data connection",
                                  endpoint.address().to_string() + ":" +
                                      std::to_string(endpoint.port()) + ": " + ec.message());
  }

  // The protected stream over a socket, when TLS runs on it.
  TlsStream* TlsOf(tcp::socket& socket) {
    auto& tls = &socket == &control ? controlTls : dataTls;
    return tls ? &*tls : nullptr;
  }

  // The end of a stream: TLS's end of data, or a connection closed without it (which many
  // servers do; the reply on the control connection and the sizes still vouch for a file).
  static bool EndOfStream(const error_code& ec) {
    return ec == asio::error::eof || ec == asio::ssl::error::stream_truncated;
  }

  std::size_t ReadSome(tcp::socket& socket, error_code& ec, const std::string& what,
                       Clock::time_point deadline) {
    bool done = false;
    std::size_t n = 0;
    auto handler = [&](const error_code& e, std::size_t k) {
      ec = e;
      n = k;
      done = true;
    };
    if (TlsStream* tls = TlsOf(socket))
      tls->async_read_some(asio::buffer(buffer), handler);
    else
      socket.async_read_some(asio::buffer(buffer), handler);
    Wait(done, deadline, what, false);
    return n;
  }

  void WriteAll(tcp::socket& socket, BytesView bytes, const std::string& what) {
    bool done = false;
    error_code ec;
    auto handler = [&](const error_code& e, std::size_t) {
      ec = e;
      done = true;
    };
    if (TlsStream* tls = TlsOf(socket))
      asio::async_write(*tls, asio::buffer(bytes.data(), bytes.size()), handler);
    else
      asio::async_write(socket, asio::buffer(bytes.data(), bytes.size()), handler);
    Wait(done, IdleDeadline(), what, false);
    if (ec) {
      const bool control_ = &socket == &control;
      if (control_) Abort();
      throw RemoteConnectionError(
          control_ ? "The connection to the FTP server broke" : "The data connection broke",
          what + ": " + ec.message());
    }
  }

  // Runs now and then while an operation waits (an upload follows its bytes with it).
  std::function<void()> whileWaiting;

  // Bytes written to the data connection that the server has not acknowledged yet: they
  // are still on their way (0 where the system does not tell).
  std::int64_t Unacknowledged() {
    int pending = 0;
    if (!data.is_open() || ::ioctl(data.native_handle(), TIOCOUTQ, &pending) != 0) return 0;
    return std::max(pending, 0);
  }

  // ---- The control connection -------------------------------------------------------

  // The next reply, complete by the deadline: a server cannot stretch a reply by sending
  // it a byte at a time.
  FtpReply ReadReply(const std::string& what, Clock::time_point deadline) {
    while (!reader.HasReply()) {
      error_code ec;
      const std::size_t n = ReadSome(control, ec, what, deadline);
      if (EndOfStream(ec)) {
        Abort();
        throw RemoteClosed("The FTP server closed the connection", what);
      }
      if (ec) {
        Abort();
        throw RemoteConnectionError("The connection to the FTP server broke",
                                    what + ": " + ec.message());
      }
      try {
        reader.Feed(BytesView(buffer.data(), n));
      } catch (const FtpProtocolError& e) {
        Abort();
        throw RemoteConnectionError(e.Message(), what + ": " + Clean(e.Detail()));
      }
    }
    return reader.TakeReply();
  }

  static void CheckArgument(BytesView line) {
    if (line.find_first_of(std::string_view("\r\n\0", 3)) != BytesView::npos)
      throw RemoteError("A name holds a line break and cannot be sent to the FTP server",
                        ShownCommand(line));
  }

  void Send(BytesView line) {
    CheckArgument(line);
    Bytes wire(line);
    wire += kCrLf;
    WriteAll(control, wire, ShownCommand(line));
  }

  // Sends a command and returns its first reply (a preliminary one included), due within
  // the idle time from the command.
  FtpReply Ask(BytesView line) {
    Send(line);
    return ReadReply(ShownCommand(line), IdleDeadline());
  }

  // Takes the preliminary replies that follow `reply`, a few at most, all by the deadline,
  // and returns the final one.
  FtpReply FinalReply(FtpReply reply, const std::string& what, Clock::time_point deadline) {
    for (int preliminary = 0; reply.Preliminary(); ++preliminary) {
      if (preliminary >= kMaxPreliminaryReplies) {
        Abort();
        throw RemoteConnectionError("The FTP server sent too many preliminary replies",
                                    what + ": " + Clean(reply.ShownText()));
      }
      reply = ReadReply(what, deadline);
    }
    return reply;
  }

  // Sends a command and returns its final reply, due within the idle time from the
  // command.
  FtpReply Exchange(BytesView line) {
    const auto deadline = IdleDeadline();
    Send(line);
    return FinalReply(ReadReply(ShownCommand(line), deadline), ShownCommand(line), deadline);
  }

  [[noreturn]] void Refuse(const FtpReply& reply, BytesView line) const {
    throw RemoteRefusal(reply.code, Clean(reply.ShownText()), "the reply to " + ShownCommand(line));
  }

  // ---- HTTP tunnels -----------------------------------------------------------------

  // Asks the HTTP proxy on a connected socket for a tunnel to host:port. Bytes read
  // beyond the proxy's answer belong to what comes through the tunnel.
  Bytes OpenTunnel(tcp::socket& socket, const Bytes& host, int port, Clock::time_point deadline) {
    const Bytes target = host + ":" + std::to_string(port);
    Bytes request = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
    if (!O().proxyUser.empty())
      request += "Proxy-Authorization: Basic " +
                 Base64Encode(O().proxyUser + ":" + O().proxyPassword) + "\r\n";
    request += "\r\n";
    CheckArgument(host);
    CheckArgument(O().proxyUser);
    WriteAll(socket, request, "CONNECT " + target);
    Bytes answer;
    std::size_t end;
    while ((end = answer.find("\r\n\r\n")) == Bytes::npos) {
      if (answer.size() > kMaxHttpHeader)
        throw RemoteConnectionError("The proxy sent an invalid answer", "CONNECT " + target);
      bool done = false;
      error_code ec;
      std::size_t n = 0;
      socket.async_read_some(asio::buffer(buffer), [&](const error_code& e, std::size_t k) {
        ec = e;
        n = k;
        done = true;
      });
      Wait(done, deadline, "CONNECT " + target, true);
      if (ec)
        throw RemoteConnectionError("The proxy closed the connection",
                                    "CONNECT " + target + ": " + ec.message());
      answer.append(buffer.data(), n);
    }
    const Bytes status = answer.substr(0, answer.find("\r\n"));
    const auto space = status.find(' ');
    if (status.compare(0, 5, "HTTP/") != 0 || space == Bytes::npos ||
        status.compare(space + 1, 3, "200") != 0)
      throw RemoteConnectionError(
          "The proxy refused the connection: " + Clean(status.substr(0, 200)), "CONNECT " + target);
    return answer.substr(end + 4);
  }

  // ---- TLS --------------------------------------------------------------------------

  void MakeTlsContext() {
    tlsContext = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
    SSL_CTX* native = tlsContext->native_handle();
    // TLS 1.2 at least, whatever the document's SSLVersion names.
    LimitTlsClient(native);
    trust.emplace(S().host, S().port, owner.events);
    trust->Install(native);
    // The chain and the host name are checked after the handshake (CheckCertificate), so
    // that a certificate that does not verify can be put to the person.
    tlsContext->set_verify_mode(asio::ssl::verify_none);
  }

  void Handshake(TlsStream& tls, const std::string& what) {
    bool done = false;
    error_code ec;
    tls.async_handshake(asio::ssl::stream_base::client, [&](const error_code& e) {
      ec = e;
      done = true;
    });
    Wait(done, Clock::now() + S().connectTimeout, what, true);
    if (ec) {
      if (&tls == &*controlTls) Abort();
      throw RemoteConnectionError("The TLS handshake with the FTP server failed",
                                  what + ": " + ec.message());
    }
  }

  // Protects the control connection after the server accepted AUTH TLS.
  void SecureControl() {
    controlTls.emplace(control, *tlsContext);
    SSL* ssl = controlTls->native_handle();
    ExpectServerName(ssl, S().host);
    Handshake(*controlTls, "the TLS handshake");
    CheckCertificate();
    dataGroups.clear();
    const long group = SSL_get_negotiated_group(ssl);
    if (group > 0 && (group & TLSEXT_nid_unknown) == 0) {
      dataGroups.push_back(static_cast<int>(group));
      for (const int other :
           {NID_X25519, NID_X9_62_prime256v1, NID_X448, NID_secp521r1, NID_secp384r1})
        if (other != group) dataGroups.push_back(other);
    }
    Status(Bytes("TLS established (") + SSL_get_version(ssl) + ", " +
           SSL_CIPHER_get_name(SSL_get_current_cipher(ssl)) + ")");
  }

  // The certificate of the control connection, taken or refused (tls_trust.h); a refused
  // one closes the connection.
  void CheckCertificate() {
    try {
      certificateDigest = trust->Check(controlTls->native_handle(), "FTP server");
    } catch (const RemoteConnectionError&) {
      Abort();
      throw;
    }
  }

  // Protects a data connection, resuming the control connection's session (servers such
  // as vsftpd refuse a data connection that does not), and checks that the other end is
  // the same server.
  void SecureData(const std::string& what) {
    if (!dataLeftover.empty())
      throw RemoteConnectionError("The FTP server sent data before the TLS handshake", what);
    dataTls.emplace(data, *tlsContext);
    SSL* ssl = dataTls->native_handle();
    if (SSL_SESSION* session = SSL_get1_session(controlTls->native_handle())) {
      SSL_set_session(ssl, session);
      SSL_SESSION_free(session);
    }
    const Bytes& host = S().host;
    error_code notAddress;
    asio::ip::make_address(host, notAddress);
    if (notAddress) SSL_set_tlsext_host_name(ssl, host.c_str());
    if (!dataGroups.empty())
      SSL_set1_groups(ssl, dataGroups.data(), static_cast<long>(dataGroups.size()));
    Handshake(*dataTls, what);
    const Bytes digest = PeerCertificateDigest(ssl);
    if (digest.empty() || digest != certificateDigest) {
      CloseData();
      throw RemoteConnectionError("The data connection does not come from the FTP server",
                                  what + ": another certificate");
    }
  }

  // Sends TLS's end of data on a protected data connection (the server learns that the
  // upload is whole), and takes the server's answer for a moment at most.
  void CloseDataTls() {
    if (!dataTls) return;
    bool done = false;
    dataTls->async_shutdown([&](const error_code&) { done = true; });
    const auto deadline = Clock::now() + std::min(S().idleTimeout, kTlsCloseLimit);
    while (!done) {
      if (ctx.stopped()) ctx.restart();
      ctx.run_one_for(std::chrono::milliseconds(50));
      if (done) break;
      if (whileWaiting) whileWaiting();
      if (owner.cancelled_) {
        Abort();
        Drain(done);
        throw RemoteCancelled("The transfer was cancelled", "closing the data connection");
      }
      if (Clock::now() >= deadline) {
        error_code ignored;
        data.close(ignored);
        Drain(done);
      }
    }
  }

  // ---- Data connections -------------------------------------------------------------

  // Passive: asks the server for a port and connects to it.
  void OpenPassive() {
    std::optional<int> port;
    if (!noEpsv) {
      const FtpReply r = Exchange("EPSV");
      if (r.code == 229) {
        port = ParseEpsvPort(r.Text());
        if (!port)
          throw RemoteConnectionError("The FTP server sent an invalid reply", Clean(r.ShownText()));
      } else if (r.code >= 500) {
        noEpsv = true;  // an older server: PASV for the rest of the session
      } else {
        Refuse(r, "EPSV");
      }
    }
    if (!port) {
      const FtpReply r = Exchange("PASV");
      if (r.code != 227) Refuse(r, "PASV");
      port = ParsePasvPort(r.Text());
      if (!port)
        throw RemoteConnectionError("The FTP server sent an invalid reply", Clean(r.ShownText()));
    }
    const auto deadline = Clock::now() + S().connectTimeout;
    dataLeftover.clear();
    if (tunnel) {
      ConnectEndpoint(data, proxyEndpoint, deadline);
      dataLeftover = OpenTunnel(data, S().host, *port, deadline);
    } else {
      ConnectEndpoint(data, tcp::endpoint(peerAddress, static_cast<unsigned short>(*port)),
                      deadline);
    }
  }

  // Active: listens next to the control connection and tells the server where.
  void OpenActive() {
    error_code ec;
    const tcp::endpoint local = control.local_endpoint(ec);
    if (ec) throw RemoteConnectionError("The connection to the FTP server broke", ec.message());
    acceptor.close(ec);
    acceptor.open(local.protocol(), ec);
    if (!ec) acceptor.bind(tcp::endpoint(local.address(), 0), ec);
    if (!ec) acceptor.listen(1, ec);
    if (ec)
      throw RemoteConnectionError("Could not open a port for the data connection", ec.message());
    const unsigned port = acceptor.local_endpoint().port();
    const asio::ip::address address = local.address();
    if (!noEprt) {
      const Bytes line = "EPRT |" + std::string(address.is_v6() ? "2" : "1") + "|" +
                         address.to_string() + "|" + std::to_string(port) + "|";
      const FtpReply r = Exchange(line);
      if (r.Completion()) return;
      if (r.code < 500) Refuse(r, line);
      noEprt = true;
    }
    if (!address.is_v4())
      throw RemoteConnectionError("The FTP server cannot make an active data connection over IPv6",
                                  "EPRT was refused");
    auto bytes = address.to_v4().to_bytes();
    Bytes line = "PORT ";
    for (unsigned char b : bytes) line += std::to_string(b) + ",";
    line += std::to_string(port >> 8) + "," + std::to_string(port & 255);
    const FtpReply r = Exchange(line);
    if (!r.Completion()) Refuse(r, line);
  }

  void OpenData() {
    if (tunnel || O().passive)
      OpenPassive();
    else
      OpenActive();
  }

  // Active mode: takes the server's connection, from the server's address only.
  void AcceptData(const std::string& what) {
    if (!acceptor.is_open()) return;
    const auto deadline = IdleDeadline();
    while (true) {
      bool done = false;
      error_code ec;
      error_code ignored;
      data.close(ignored);
      acceptor.async_accept(data, [&](const error_code& e) {
        ec = e;
        done = true;
      });
      Wait(done, deadline, what, false);
      if (ec)
        throw RemoteConnectionError("The FTP server did not open the data connection",
                                    what + ": " + ec.message());
      const tcp::endpoint remote = data.remote_endpoint(ec);
      if (!ec && remote.address() == peerAddress) break;
    }
    error_code ignored;
    acceptor.close(ignored);
  }

  void CloseData() {
    error_code ignored;
    data.close(ignored);
    acceptor.close(ignored);
    dataLeftover.clear();
    dataTls.reset();
  }

  // The transfer command, up to the data connection being ready. Returns the size the
  // server announced, -1 when it did not.
  std::int64_t StartTransfer(const Bytes& line) {
    dataTls.reset();
    OpenData();
    const FtpReply r = Ask(line);
    if (!r.Preliminary()) {
      CloseData();
      if (r.code >= 400) Refuse(r, line);
      throw RemoteConnectionError("The FTP server sent an unexpected reply", Clean(r.ShownText()));
    }
    AcceptData(ShownCommand(line));
    if (controlTls) {
      // The handshake and TLS's end of data are small writes that wait for an answer.
      error_code ignored;
      data.set_option(tcp::no_delay(true), ignored);
      try {
        SecureData(ShownCommand(line));
      } catch (const RemoteConnectionError&) {
        CloseData();
        if (!connected) throw;
        // The server may say why it would not take the connection (vsftpd: "522 SSL
        // connection failed: session reuse required").
        const FtpReply why = ReadReply(ShownCommand(line), IdleDeadline());
        if (!why.Completion()) Refuse(why, line);
        throw;
      }
    }
    return AnnouncedSize(r.Text());
  }

  void FinishTransfer(const Bytes& line) {
    const FtpReply r = ReadReply(ShownCommand(line), IdleDeadline());
    if (!r.Completion()) {
      Status("Transfer aborted");
      Refuse(r, line);
    }
    Status("Transfer complete");
  }
};

FtpClient::FtpClient() : impl_(std::make_unique<Impl>(*this)) {}
FtpClient::~FtpClient() {
  impl_->Abort();
}

bool FtpClient::Connected() const {
  return impl_->connected;
}

void FtpClient::Connect() {
  Impl& c = *impl_;
  c.Abort();
  // An empty name would be looked up as this machine.
  if (settings.host.empty())
    throw RemoteConnectionError("No FTP server is set: the host name (FtpHost) is empty");
  c.reader = FtpReplyReader();
  c.reader.SetSecrets({settings.password, settings.ftp.proxyPassword});
  c.noEpsv = c.noEprt = false;
  c.featAsked = c.mlsd = false;
  c.dataTls.reset();
  c.controlTls.reset();
  c.certificateDigest.clear();
  c.trust.reset();
  const bool viaProxy =
      settings.ftp.proxyKind != ProxyKind::fpcmNone && !settings.ftp.proxyHost.empty();
  c.tunnel = viaProxy && settings.ftp.proxyKind == ProxyKind::fpcmHttpProxyWithFtp;
  // The other proxy kinds read the login on the way: they cannot pass a protected one.
  if (settings.ftp.useTls && viaProxy && !c.tunnel)
    throw RemoteConnectionError(
        std::string("FTP over TLS does not work through the proxy kind \"") +
        kProxyTexts[static_cast<int>(settings.ftp.proxyKind)] +
        "\": choose \"No Proxy\" or \"HTTP Proxy with FTP Support\", or untick \"Use SSL\"");
  if (settings.ftp.useTls) {
    // The TLS libraries are loaded on first use: a missing one is a clear error here.
    for (const char* library : {"libcrypto.so.3", "libssl.so.3"})
      if (const std::string why = LoadOnDemandLibrary(library); !why.empty())
        throw RemoteConnectionError("FTP over TLS is not available on this system", why);
    c.MakeTlsContext();
  }
  const Bytes host = viaProxy ? settings.ftp.proxyHost : settings.host;
  const int port = viaProxy ? settings.ftp.proxyPort : settings.port;
  try {
    const auto deadline = Clock::now() + settings.connectTimeout;
    c.Status("Resolving hostname " + host + ".");
    const auto results = c.Resolve(host, port, deadline);
    c.ConnectTo(c.control, results, deadline, true);
    error_code ec;
    c.control.set_option(tcp::no_delay(true), ec);
    const tcp::endpoint peer = c.control.remote_endpoint(ec);
    if (ec) throw RemoteConnectionError("Could not connect to the FTP server", ec.message());
    c.peerAddress = peer.address();
    c.proxyEndpoint = peer;
    c.Status("Connected.");
    if (c.tunnel) c.reader.Feed(c.OpenTunnel(c.control, settings.host, settings.port, deadline));

    const auto greetingDeadline = c.IdleDeadline();
    const FtpReply greeting = c.FinalReply(c.ReadReply("the greeting", greetingDeadline),
                                           "the greeting", greetingDeadline);
    if (!greeting.Completion())
      throw RemoteRefusal(greeting.code, c.Clean(greeting.ShownText()), "the greeting");

    if (settings.ftp.useTls) {
      // Before the login, so that no password crosses the network in the clear.
      const FtpReply auth = c.Exchange("AUTH TLS");
      if (auth.code != 234)
        throw RemoteRefusal(
            auth.code, "The FTP server does not offer FTP over TLS: " + c.Clean(auth.ShownText()),
            "the reply to AUTH TLS; \"Use SSL\" is ticked, so the login is not sent "
            "unprotected");
      // Anything the server sent after its consent would be taken as protected.
      if (c.reader.HasReply() || c.reader.Pending())
        throw RemoteConnectionError("The FTP server sent more than its answer to AUTH TLS");
      c.SecureControl();
      for (const char* line : {"PBSZ 0", "PROT P"}) {
        const FtpReply r = c.Exchange(line);
        if (!r.Completion()) c.Refuse(r, line);
      }
    }

    LoginValues values{settings.user, settings.password,      settings.host,
                       settings.port, settings.ftp.proxyUser, settings.ftp.proxyPassword};
    const ProxyKind kind = viaProxy ? settings.ftp.proxyKind : ProxyKind::fpcmNone;
    bool skipPassword = false;
    for (const LoginCommand& command : LoginSequence(kind, values)) {
      using Verb = LoginCommand::Verb;
      if (command.verb == Verb::Pass && skipPassword) {
        skipPassword = false;
        continue;
      }
      const Bytes line = command.Line();
      const FtpReply r = c.Exchange(line);
      if (command.verb == Verb::User && r.code == 230) {
        skipPassword = true;  // no password needed
      } else if (command.verb == Verb::User ? !(r.code == 331 || r.code == 332) : !r.Completion()) {
        c.Refuse(r, line);
      }
    }
    const FtpReply type = c.Exchange("TYPE I");
    if (!type.Completion()) c.Refuse(type, "TYPE I");
    c.connected = true;
    c.Status("Connection established");
  } catch (...) {
    c.Abort();
    throw;
  }
}

namespace {
void RequireConnected(bool connected) {
  if (!connected) throw RemoteConnectionError("Not connected to the FTP server");
}
}  // namespace

FtpReply FtpClient::Command(BytesView line) {
  RequireConnected(impl_->connected);
  return impl_->Exchange(line);
}

void FtpClient::ChangeDir(BytesView dir) {
  RequireConnected(impl_->connected);
  const Bytes line = "CWD " + Bytes(dir);
  const FtpReply r = impl_->Exchange(line);
  if (r.code != 200 && r.code != 250) impl_->Refuse(r, line);
}

bool FtpClient::ChangeToParent() {
  const FtpReply r = Command("CDUP");
  return r.code == 200 || r.code == 250;
}

void FtpClient::MakeDir(BytesView dir) {
  RequireConnected(impl_->connected);
  const Bytes line = "MKD " + Bytes(dir);
  const FtpReply r = impl_->Exchange(line);
  if (r.code != 257) impl_->Refuse(r, line);
}

void FtpClient::Delete(BytesView name) {
  RequireConnected(impl_->connected);
  const Bytes line = "DELE " + Bytes(name);
  const FtpReply r = impl_->Exchange(line);
  if (r.code != 250) impl_->Refuse(r, line);
}

void FtpClient::Rename(BytesView from, BytesView to) {
  Impl& c = *impl_;
  RequireConnected(c.connected);
  const Bytes rnfr = "RNFR " + Bytes(from);
  const Bytes rnto = "RNTO " + Bytes(to);
  Impl::CheckArgument(rnto);
  const auto rename = [&] {
    const FtpReply r = c.Exchange(rnfr);
    if (r.code != 350) c.Refuse(r, rnfr);
    return c.Exchange(rnto);
  };
  const FtpReply first = rename();
  if (first.code == 250) return;
  // The server renames, but not onto a file that exists (Windows servers): without the
  // old file the rename goes through. Where that file cannot be deleted, the first
  // refusal says why. Between the two, the file is missing on the server.
  c.Status("The server does not rename over " + Bytes(to) + ": deleting the old file first");
  const auto gone = std::chrono::steady_clock::now();
  if (c.Exchange("DELE " + Bytes(to)).code != 250) c.Refuse(first, rnto);
  const FtpReply second = rename();
  if (second.code != 250) {
    c.Status(Bytes(to) + " is missing on the server: the new file could not be renamed");
    c.Refuse(second, rnto);
  }
  c.Status(MissingFor(to, std::chrono::steady_clock::now() - gone));
}

void FtpClient::Store(BytesView name, BytesView bytes) {
  Impl& c = *impl_;
  RequireConnected(c.connected);
  const Bytes line = "STOR " + Bytes(name);
  Impl::CheckArgument(line);
  c.StartTransfer(line);
  // The progress is what reached the server: the system takes a small file into its
  // buffers at once, long before it has gone out. The whole file counts once the server
  // has confirmed it.
  const auto size = static_cast<std::int64_t>(bytes.size());
  std::size_t sent = 0;
  std::int64_t reported = 0;
  const auto arrived = [&] {
    if (!c.data.is_open()) return;  // broken off: the server's reply tells
    const std::int64_t count = std::min(
        std::max<std::int64_t>(static_cast<std::int64_t>(sent) - c.Unacknowledged(), 0), size - 1);
    if (count <= reported) return;
    reported = count;
    if (events.onWork) events.onWork(WorkMode::Write, count);
  };
  // Also while a chunk waits for room and while the server takes the last bytes.
  struct Following {
    Impl& c;
    ~Following() {
      c.whileWaiting = nullptr;
      error_code ignored;
      c.data.close(ignored);
    }
  } following{c};
  c.whileWaiting = arrived;
  std::exception_ptr broken;
  try {
    c.Status("Starting FTP transfer");
    if (events.onWorkBegin) events.onWorkBegin(WorkMode::Write, size);
    while (sent < bytes.size()) {
      // A fast connection takes every chunk at once: the wait would never see a Cancel.
      if (cancelled_) {
        c.Abort();
        throw RemoteCancelled("The transfer was cancelled", line);
      }
      const std::size_t n = std::min(kChunk, bytes.size() - sent);
      c.WriteAll(c.data, bytes.substr(sent, n), line);
      sent += n;
      arrived();
    }
    // The end of the data connection is the end of the file: TLS's end of data, and the end
    // of the stream right behind the last bytes. The socket stays open, half closed, until
    // the server confirms the file, so that the bar can follow its acknowledgements.
    c.CloseDataTls();
    error_code ignored;
    c.data.shutdown(tcp::socket::shutdown_send, ignored);
  } catch (const RemoteConnectionError&) {
    c.Status("Transfer aborted");
    c.CloseData();
    if (!c.connected) throw;
    broken = std::current_exception();
  } catch (...) {
    c.Status("Transfer aborted");
    c.CloseData();
    throw;
  }
  if (broken) {
    // Only the data connection broke: the server's reply says why.
    const FtpReply r = c.ReadReply(line, c.IdleDeadline());
    if (r.Completion()) std::rethrow_exception(broken);
    c.Refuse(r, line);
  }
  try {
    c.FinishTransfer(line);
  } catch (const RemoteRefusal&) {
    throw;  // said so already
  } catch (...) {
    // Cancelled or cut off while the server still took the last bytes.
    c.Status("Transfer aborted");
    throw;
  }
  if (events.onWork && !bytes.empty())
    events.onWork(WorkMode::Write, static_cast<std::int64_t>(bytes.size()));
}

void FtpClient::Retrieve(BytesView name, Bytes& out) {
  Impl& c = *impl_;
  RequireConnected(c.connected);
  const Bytes line = "RETR " + Bytes(name);
  Impl::CheckArgument(line);
  const std::int64_t limit = settings.maxDownload;
  auto tooLarge = [&](std::int64_t size) {
    return RemoteError("The file " + ShownCommand(name) + " is larger than the limit of " +
                           Mebibytes(limit) + " for a download",
                       size >= 0 ? "the server gives its size as " + std::to_string(size) + " bytes"
                                 : std::string("more bytes arrived"));
  };
  // The size the server gives, where it offers SIZE: checked before the transfer starts,
  // and against the bytes that arrive.
  const std::int64_t size = SizeOfReply(c.Exchange("SIZE " + Bytes(name)));
  if (size > limit) throw tooLarge(size);
  const std::int64_t announced = c.StartTransfer(line);
  Bytes received;
  try {
    if (announced > limit) {
      c.Abort();
      throw tooLarge(announced);
    }
    c.Status("Starting FTP transfer");
    if (events.onWorkBegin)
      events.onWorkBegin(WorkMode::Read, size >= 0 ? size : std::max<std::int64_t>(announced, 0));
    received = std::move(c.dataLeftover);
    c.dataLeftover.clear();
    // The size the server gave, where it gave one, is where the file ends: one byte more
    // shows a server that sends on, and ends the download there. Without a size, the cap.
    std::int64_t expected = -1;
    for (const std::int64_t given : {size, announced})
      if (given >= 0) expected = expected < 0 ? given : std::min(expected, given);
    const std::int64_t stopAt = expected >= 0 ? std::min(expected, limit) : limit;
    auto sentOn = [&] {
      c.Abort();
      if (expected >= 0 && expected <= limit)
        return RemoteError("The FTP server sent more of " + ShownCommand(name) + " than the " +
                               std::to_string(expected) + " bytes it announced",
                           "the download was stopped there");
      return tooLarge(-1);
    };
    // Room for the file when its size is known (within a bound); otherwise the buffer grows
    // as the bytes arrive, so that the cap is never taken up front.
    if (expected >= 0)
      received.reserve(static_cast<std::size_t>(std::min(stopAt, kMaxReserve)) + 1);
    // A transfer must move kStallBytes within every idle time: a server that trickles a
    // byte now and then is as stuck as a silent one.
    StallWatch stall(settings.idleTimeout);
    while (true) {
      if (static_cast<std::int64_t>(received.size()) > stopAt) throw sentOn();
      error_code ec;
      const std::size_t n = c.ReadSome(c.data, ec, line, stall.Deadline());
      stall.Moved(n);
      received.append(c.buffer.data(), std::min<std::size_t>(n, static_cast<std::size_t>(stopAt) +
                                                                    1 - received.size()));
      if (n && events.onWork)
        events.onWork(WorkMode::Read, static_cast<std::int64_t>(received.size()));
      if (Impl::EndOfStream(ec)) break;
      if (ec) throw RemoteConnectionError("The data connection broke", line + ": " + ec.message());
    }
    if (static_cast<std::int64_t>(received.size()) > stopAt) throw sentOn();
    c.CloseData();
  } catch (...) {
    c.Status("Transfer aborted");
    c.CloseData();
    throw;
  }
  c.FinishTransfer(line);
  // A file cut short or padded is not the file: nothing of it is handed on.
  const auto got = static_cast<std::int64_t>(received.size());
  const std::pair<std::int64_t, const char*> expectations[] = {
      {size, "the size the server gave (SIZE)"}, {announced, "the size announced with RETR"}};
  for (const auto& [expected, source] : expectations) {
    if (expected >= 0 && expected != got)
      throw RemoteError("The download of " + ShownCommand(name) + " arrived with " +
                            std::to_string(got) + " bytes instead of " + std::to_string(expected),
                        std::string("the length differs from ") + source);
  }
  if (out.empty())
    out.swap(received);
  else
    out += received;
}

Bytes FtpClient::CurrentDir() {
  RequireConnected(impl_->connected);
  const FtpReply r = impl_->Exchange("PWD");
  if (r.code != 257) return {};
  const Bytes path = QuotedPath(r.Text());
  // A folder that could not be sent back in a command is no folder to go to.
  for (char ch : path)
    if (static_cast<unsigned char>(ch) < 32) return {};
  return path;
}

namespace {
// The largest folder listing taken: far beyond any site's folder.
constexpr std::size_t kMaxListing = std::size_t{16} << 20;
}  // namespace

FileSizes FtpClient::ListFiles(const std::vector<Bytes>& names) {
  Impl& c = *impl_;
  RequireConnected(c.connected);
  if (!c.featAsked) {
    c.featAsked = true;
    const FtpReply feat = c.Exchange("FEAT");
    if (feat.code == 211)
      for (const Bytes& line : feat.lines) {
        std::size_t start = line.find_first_not_of(' ');
        if (start == Bytes::npos) continue;
        Bytes word = line.substr(start, 4);
        for (char& ch : word) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        if (word == "MLST") c.mlsd = true;
      }
  }
  // The listing on a data connection, whole: its lines are read once it has ended.
  const auto fetch = [&](const Bytes& line) {
    c.StartTransfer(line);
    Bytes listing = std::move(c.dataLeftover);
    c.dataLeftover.clear();
    try {
      StallWatch stall(settings.idleTimeout);
      while (true) {
        error_code ec;
        const std::size_t n = c.ReadSome(c.data, ec, line, stall.Deadline());
        stall.Moved(n);
        listing.append(c.buffer.data(), n);
        if (listing.size() > kMaxListing) {
          c.Abort();
          throw RemoteError("The FTP server sent a folder listing larger than " +
                                Mebibytes(static_cast<std::int64_t>(kMaxListing)),
                            line);
        }
        if (Impl::EndOfStream(ec)) break;
        if (ec)
          throw RemoteConnectionError("The data connection broke", line + ": " + ec.message());
      }
      c.CloseData();
    } catch (...) {
      c.CloseData();
      throw;
    }
    c.FinishTransfer(line);
    return listing;
  };
  FileSizes files;
  if (c.mlsd) {
    try {
      if (ParseMlsdListing(fetch("MLSD"), files)) return files;
    } catch (const RemoteRefusal&) {
      // LIST may still work.
    }
    files.clear();
  }
  try {
    if (ParseListListing(fetch("LIST"), files)) return files;
  } catch (const RemoteRefusal&) {
    // Each file on its own, then.
  }
  files.clear();
  c.Status("The folder listing could not be read: asking for each file's size");
  for (const Bytes& name : names) {
    const Bytes line = "SIZE " + name;
    Impl::CheckArgument(line);
    const std::int64_t size = SizeOfReply(c.Exchange(line));
    if (size >= 0) files[name] = size;
  }
  return files;
}

std::unique_ptr<RemoteSession> OpenFtpSession(const SessionSettings& settings,
                                              const SessionEvents& events) {
  auto client = std::make_unique<FtpClient>();
  client->settings = settings;
  client->events = events;
  return client;
}

Bytes FtpClient::Shown(BytesView serverText) const {
  return VisibleText(MaskSessionSecrets(serverText, settings));
}

void FtpClient::Quit() {
  Impl& c = *impl_;
  if (!c.connected) {
    c.Abort();
    return;
  }
  c.Status("Disconnecting.");
  try {
    c.Send("QUIT");
    // Reads the answer to QUIT, but not for long.
    const auto deadline = Clock::now() + std::min(settings.idleTimeout, kQuitLimit);
    while (!c.reader.HasReply()) {
      error_code ec;
      const std::size_t n = c.ReadSome(c.control, ec, "QUIT", deadline);
      if (ec) break;
      c.reader.Feed(BytesView(c.buffer.data(), n));
    }
  } catch (...) {
    // Leaving anyway.
  }
  c.Abort();
  c.Status("Disconnected.");
}

}  // namespace corvane::upload
