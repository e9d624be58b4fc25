/*
 * Carries files to and from a server over SFTP through libssh, behind the RemoteSession interface.
 * Connect runs in a fixed order: load the library, open a TCP socket, shake hands, check the host
 * key, log in, open the SFTP channel and ask for the login folder. After that, an operation turns
 * its name into an absolute path, arms a deadline, makes blocking libssh calls and disarms. A
 * watchdog thread shuts the socket down when the deadline passes, and Cancel does the same from
 * any thread, so the blocked call returns with an error. Fail then turns that error into a
 * refusal, which keeps the session, or into a broken connection, which drops it. The mutex guards
 * the socket number and the deadline flags these threads share; the libssh handles are left to the
 * thread that runs the operations.
 */
#include "upload/sftp_client.h"

#include <fcntl.h>
#include <libssh/libssh.h>
#include <libssh/sftp.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <vector>

#include "core/errors.h"
#include "core/on_demand.h"
#include "core/preferences.h"
#include "upload/secret_mask.h"
#include "upload/stall_watch.h"
#include "upload/trust_store.h"

namespace corvane::upload {

namespace {

using Clock = std::chrono::steady_clock;

// Large enough to keep a loopback link busy, small enough for every server (OpenSSH takes
// messages up to 256 KiB).
constexpr std::size_t kChunk = 64 * 1024;
// The most a download reserves up front for a file of a given size.
constexpr std::int64_t kMaxReserve = std::int64_t{64} << 20;

// "%g" drops trailing zeros, so 10000 ms reads "10 s" and 1500 ms reads "1.5 s".
std::string Seconds(std::chrono::milliseconds ms) {
  const auto s = ms.count() / 1000.0;
  char text[32];
  std::snprintf(text, sizeof text, "%g s", s);
  return text;
}

// The default download limit of 256 << 20 bytes reads "256 MiB".
std::string Mebibytes(std::int64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%g MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return text;
}

// An empty HOME counts as unset. The user database is asked next, and "." is the last resort, so
// callers can append "/.ssh" to a non-empty path.
std::string HomeDir() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return ".";
}

// What an SFTP status code means, in the person's words.
std::string StatusText(int code) {
  // Codes without a case here keep their number in the text, so that an unusual refusal can still
  // be told apart.
  switch (code) {
    case SSH_FX_EOF: return "End of file";
    case SSH_FX_NO_SUCH_FILE: return "No such file or folder";
    case SSH_FX_PERMISSION_DENIED: return "Permission denied";
    case SSH_FX_FAILURE: return "The server could not do it";
    case SSH_FX_BAD_MESSAGE: return "The server did not understand the request";
    case SSH_FX_OP_UNSUPPORTED: return "The server does not support this";
    case SSH_FX_INVALID_HANDLE: return "Invalid handle";
    case SSH_FX_NO_SUCH_PATH: return "No such folder";
    case SSH_FX_FILE_ALREADY_EXISTS: return "Already exists";
    case SSH_FX_WRITE_PROTECT: return "Write protected";
    case SSH_FX_NO_MEDIA: return "No medium";
    default: return "Refused (SFTP status " + std::to_string(code) + ")";
  }
}

// A path as the server is given it: no NUL byte can pass through the C interface.
void CheckName(BytesView name) {
  if (name.find('\0') != BytesView::npos)
    throw RemoteError("A name holds a NUL byte and cannot be sent to the SFTP server");
}

// Joins a folder and a relative name and resolves "." and ".." as far as the text allows.
Bytes Normalize(const Bytes& path) {
  // "/home/u/../www/./" gives home and u, drops u at "..", then adds www and skips the dot and the
  // empty end: "/home/www". Only text is looked at, so ".." after a symbolic link leads to the
  // folder that holds the link, not to the parent of its target.
  const bool absolute = !path.empty() && path.front() == '/';
  std::vector<Bytes> parts;
  std::size_t start = 0;
  // The <= lets a last part that is empty be handled like the others. When no slash is left, end
  // is the size and start becomes size + 1, which ends the loop.
  while (start <= path.size()) {
    const auto end = std::min(path.find('/', start), path.size());
    Bytes part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    // A ".." that has nothing to cancel stays in a relative path: "a/../../b" becomes "../b".
    // Without the check of parts.back(), a second leading ".." would wrongly remove the first.
    if (part == ".." && !parts.empty() && parts.back() != "..") {
      parts.pop_back();
      continue;
    }
    if (part == ".." && absolute) continue;  // above the root is the root
    parts.push_back(std::move(part));
  }
  Bytes out = absolute ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? "/" : "") + parts[i];
  // A relative path whose parts all cancel out, such as "a/..", becomes "." because an empty
  // string would name no folder.
  return out.empty() ? "." : out;
}

// Both fields are kept as the known-hosts line writes them: the key type's name and the key itself
// in base64.
struct KnownKey {
  std::string type, blob;
};

// The keys a known-hosts file holds for a host in plain (not hashed) lines, to name the
// known key when the server offers another.
std::vector<KnownKey> KnownKeys(const std::string& file, const std::string& host, int port) {
  std::vector<KnownKey> keys;
  std::ifstream in(file);
  // Known-hosts files write a host bare for port 22 and bracketed otherwise, as in
  // "[example.org]:2222".
  const std::string name = port == 22 ? host : "[" + host + "]:" + std::to_string(port);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string names, type, blob;
    // Lines starting with "@" carry a marker before the names, which would shift the fields, so
    // they are passed over along with comments and lines of fewer than three words. A file that
    // cannot be opened gives no lines and so an empty result.
    if (!(words >> names >> type >> blob) || names.empty() || names[0] == '#' || names[0] == '@')
      continue;
    std::istringstream list(names);
    for (std::string one; std::getline(list, one, ',');)
      if (one == name) {
        keys.push_back({type, blob});
        break;
      }
  }
  return keys;
}

// call_once lets several clients connect from different threads while ssh_init runs a single time.
// It must come after the library has been loaded.
void InitLibssh() {
  static std::once_flag once;
  std::call_once(once, [] { ssh_init(); });
}

}  // namespace

bool IsSftpHost(BytesView ftpHost, Bytes* host) {
  constexpr BytesView scheme = "sftp://";
  if (ftpHost.size() < scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(ftpHost[i])) != scheme[i]) return false;
  BytesView rest = ftpHost.substr(scheme.size());
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  if (host) *host = Bytes(rest);
  return true;
}

// 21 is the default of SessionSettings and stands for "no port chosen" here, so 21, 0 and negative
// values become 22, while 2222 stays 2222.
int SftpPort(int ftpPort) {
  return ftpPort == 21 || ftpPort <= 0 ? 22 : ftpPort;
}

// Returns null for a host without the sftp scheme, so the caller can tell that this client is not
// the one to use. The settings are copied first and then adjusted: the host loses its scheme and
// the port is mapped. The proxy choice lives in the FTP options, so it is carried over as a flag
// that makes Connect refuse.
std::unique_ptr<RemoteSession> OpenSftpSession(const SessionSettings& settings,
                                               const SessionEvents& events) {
  Bytes host;
  if (!IsSftpHost(settings.host, &host)) return nullptr;
  auto client = std::make_unique<SftpClient>();
  client->settings = settings;
  client->settings.host = std::move(host);
  client->settings.port = SftpPort(settings.port);
  client->settings.sftp.proxyChosen = settings.ftp.proxyKind != ProxyKind::fpcmNone;
  client->events = events;
  return client;
}

std::string UserKnownHostsPath() {
  return HomeDir() + "/.ssh/known_hosts";
}

// The file sits beside the preferences file, apart from the person's own ~/.ssh/known_hosts, which
// this client reads but does not choose for writing.
std::string ProgramKnownHostsPath() {
  return (std::filesystem::path(PreferencesPath()).parent_path() / "known_hosts").string();
}

// Holds the libssh handles and the watchdog. The destructor only stops the thread; the handles
// must already have been released by Drop, which SftpClient's destructor calls first.
struct SftpClient::Impl {
  explicit Impl(SftpClient& o) : owner(o), watchdog([this] { Watch(); }) {}
  ~Impl() {
    {
      // stop is set under the mutex so that the watchdog cannot miss it between testing the flag
      // and starting to wait. The join must follow before the members the thread uses are
      // destroyed.
      std::lock_guard lock(mutex);
      stop = true;
    }
    wake.notify_all();
    watchdog.join();
  }

  SftpClient& owner;
  ssh_session ssh = nullptr;
  sftp_session sftp = nullptr;
  bool connected = false;
  // The absolute path the server gives for the folder of the login; "~" stands for it in Resolve.
  Bytes loginDir;
  // Kept on this side alone, because SFTP has no current folder: requests carry full paths built
  // from it.
  Bytes cwd;
  // Folders seen in this connection: going back into one costs no round trip (a folder
  // removed meanwhile makes the next request in it fail all the same).
  std::set<Bytes> folders;

  // The watchdog: the socket while libssh uses it, and the deadline of the running wait.
  std::mutex mutex;
  std::condition_variable wake;
  // -1 while there is no socket to cut. Connect sets it once libssh has the socket, and Drop
  // clears it before the socket is closed.
  int fd = -1;
  bool armed = false;
  // Set by the watchdog and cleared only at the start of Connect, so Fail can still tell a
  // time-out from a connection that broke by itself.
  bool timedOut = false;
  // True while the handshake runs. It makes Fail name the connect time-out instead of the idle
  // time-out.
  bool connecting = false;
  bool stop = false;
  Clock::time_point deadline;
  // Declared last because members are initialised in order of declaration: the thread starts at
  // once in Watch and needs the mutex, the condition variable and the flags to exist already.
  std::thread watchdog;

  void Status(const Bytes& text) {
    if (owner.events.onStatus) owner.events.onStatus(text);
  }

  // Closes the socket under whatever libssh waits for; libssh then fails the operation.
  void CutLocked() {
    // The caller holds the mutex, so fd cannot be cleared in between. shutdown wakes a blocked
    // read or write but leaves the descriptor open, so its number cannot be reused while libssh
    // still holds it.
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  }

  // Replaces any earlier deadline, so calling it again before each request gives that request the
  // full limit. The watchdog must be woken: it may be waiting without a deadline or for an older
  // one.
  void Arm(std::chrono::milliseconds limit, bool whileConnecting = false) {
    {
      std::lock_guard lock(mutex);
      armed = true;
      connecting = whileConnecting;
      deadline = Clock::now() + limit;
    }
    wake.notify_all();
  }
  // The watchdog is not woken. It runs on to the old deadline, finds armed false there and goes
  // back to waiting.
  void Disarm() {
    std::lock_guard lock(mutex);
    armed = false;
  }

  void Watch() {
    std::unique_lock lock(mutex);
    while (!stop) {
      if (!armed) {
        wake.wait(lock);
        continue;
      }
      const auto due = deadline;
      // The deadline may move while the thread waits. If it was set for second 60 and Arm moved it
      // to second 110 meanwhile, a wait that runs out at 60 finds deadline != due and starts over
      // instead of cutting a healthy connection.
      if (wake.wait_until(lock, due) == std::cv_status::timeout && armed && deadline == due) {
        timedOut = true;
        armed = false;
        CutLocked();
      }
    }
  }

  std::chrono::milliseconds Idle() const { return owner.settings.idleTimeout; }

  // The error for an operation that failed: cancelled, timed out, a broken connection, or
  // a refusal by the server. An open file is closed first (its handle freed); a broken
  // connection is dropped.
  [[noreturn]] void Fail(const std::string& what, const Bytes& path = {},
                         sftp_file file = nullptr) {
    bool late;
    bool whileConnecting;
    {
      std::lock_guard lock(mutex);
      late = timedOut;
      whileConnecting = connecting;
    }
    // Both errors are read before sftp_close and Drop: closing the file is a request of its own
    // that may change the status, and dropping frees the session that holds the text.
    const std::string sshError = ssh ? ssh_get_error(ssh) : "";
    const int code = sftp ? sftp_get_error(sftp) : 0;
    // A refusal needs a live connection and a real SFTP status. Before the SFTP channel exists
    // code is 0, the value of SSH_FX_OK, so failures of the handshake or the login count as
    // broken. An OK status after a failed call likewise means that the server did not decline it.
    const bool broken = owner.cancelled_ || late || !ssh || !ssh_is_connected(ssh) ||
                        ssh_get_error_code(ssh) == SSH_FATAL || code == SSH_FX_OK ||
                        code == SSH_FX_CONNECTION_LOST || code == SSH_FX_NO_CONNECTION ||
                        code == SSH_FX_BAD_MESSAGE;
    if (file) sftp_close(file);
    // The session stays usable after a refusal, so only the deadline is taken back. 550 is the
    // reply code an FTP server gives for the same case, which lets callers treat both protocols
    // alike.
    if (!broken) {
      Disarm();
      throw RemoteRefusal(550, StatusText(code) + (path.empty() ? "" : ": " + path), what);
    }
    Drop();
    // Cancelling is tested before the time-out and the broken connection, because the cut it makes
    // looks like a broken connection to libssh.
    if (owner.cancelled_) throw RemoteCancelled("The transfer was cancelled", what);
    if (late && whileConnecting)
      throw RemoteTimeout(
          "Could not connect to the SFTP server within " + Seconds(owner.settings.connectTimeout),
          what);
    if (late)
      throw RemoteTimeout(
          "The SFTP server stopped answering (no answer within " + Seconds(Idle()) + ")", what);
    throw RemoteConnectionError("The connection to the SFTP server broke",
                                what + (sshError.empty() ? "" : ": " + sshError));
  }

  // The request "posix-rename@openssh.com", written on the channel and its status reply read
  // from it: libssh has no call for it. The session asks one thing at a time, so the next
  // packet on the channel is the reply. Returns the reply's status code.
  std::uint32_t PosixRename(const Bytes& source, const Bytes& target, const std::string& what) {
    // The request is a type byte, a 4-byte id and three strings, each behind its 4-byte length,
    // with the length of it all in front. The extension's name has 24 characters, so its length is
    // sent as 00 00 00 18. For "/a" to "/b" the packet counts 1 + 4 + 28 + 6 + 6 = 45 bytes.
    std::string body;
    const auto u32 = [&](std::uint32_t v) {
      for (int shift = 24; shift >= 0; shift -= 8)
        body.push_back(static_cast<char>((v >> shift) & 0xff));
    };
    const auto text = [&](BytesView t) {
      u32(static_cast<std::uint32_t>(t.size()));
      body.append(t.data(), t.size());
    };
    // Taken from libssh's own counter so that this id does not clash with those libssh gives its
    // requests before and after.
    const std::uint32_t id = ++sftp->id_counter;
    body.push_back(static_cast<char>(SSH_FXP_EXTENDED));
    u32(id);
    text("posix-rename@openssh.com");
    text(source);
    text(target);
    std::string packet;
    // The length goes in front but is known only now. The swap empties body, u32 writes the length
    // into it, and the packet follows.
    std::swap(packet, body);
    u32(static_cast<std::uint32_t>(packet.size()));
    body += packet;
    const auto broken = [&]() {
      // Marks the session as lost so that Fail drops it. After a partial write or an odd reply
      // nobody knows where the next packet begins, and a later request could read the wrong bytes.
      sftp->errnum = SSH_FX_CONNECTION_LOST;
      Fail(what, target);
    };
    // The channel may take fewer bytes than offered, so the rest is offered again until all are
    // sent.
    for (std::size_t sent = 0; sent < body.size();) {
      const int n = ssh_channel_write(sftp->channel, body.data() + sent,
                                      static_cast<std::uint32_t>(body.size() - sent));
      if (n <= 0) broken();
      sent += static_cast<std::size_t>(n);
    }
    const auto readAll = [&](unsigned char* into, std::uint32_t count) {
      for (std::uint32_t got = 0; got < count;) {
        const int n = ssh_channel_read(sftp->channel, into + got, count - got, 0);
        if (n <= 0) broken();
        got += static_cast<std::uint32_t>(n);
      }
    };
    const auto number = [](const unsigned char* p) {
      return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
             (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
    };
    unsigned char head[4];
    readAll(head, 4);
    const std::uint32_t length = number(head);
    // A status reply has at least 9 bytes: type 1, id 4 and code 4. The upper bound keeps a
    // garbled length from asking for a huge buffer.
    if (length < 9 || length > 65536) broken();
    std::vector<unsigned char> reply(length);
    readAll(reply.data(), length);
    if (reply[0] != SSH_FXP_STATUS || number(&reply[1]) != id) broken();
    // The code begins at offset 5, behind the type byte and the id. The message text that may
    // follow is read off the channel with the rest but not used.
    return number(&reply[5]);
  }

  // A request on an open file failed: Fail closes the file, which the transfer forgets.
  [[noreturn]] void FailOn(sftp_file& file, const std::string& what, const Bytes& path) {
    // The caller's handle is cleared before Fail throws, since Transfer's catch block closes
    // whatever handle it still finds.
    sftp_file open = file;
    file = nullptr;
    Fail(what, path, open);
  }

  // One transfer of a file's bytes: the file opened with `flags`, `move` run over it (it
  // fails through FailOn), the file closed. A failure anywhere shows "Transfer aborted" and
  // closes the file once, while the session stands. A written file whose close the server
  // refuses may not be whole: the store has failed.
  template <class Move>
  void Transfer(const Bytes& path, const std::string& what, int flags, WorkMode mode,
                std::int64_t total, Move&& move) {
    Arm(Idle());
    // The permissions matter only when the open may create the file; the server may narrow 0644 by
    // its own mask.
    sftp_file file = sftp_open(sftp, path.c_str(), flags, (flags & O_CREAT) ? 0644 : 0);
    if (!file) Fail(what, path);
    try {
      Status("Starting SFTP transfer");
      if (owner.events.onWorkBegin) owner.events.onWorkBegin(mode, total);
      move(file);
      // Closing waits for a reply too, so it gets a fresh deadline instead of what the last block
      // left over.
      Arm(Idle());
      const int closed = sftp_close(file);
      file = nullptr;
      if (closed != SSH_OK && mode == WorkMode::Write) Fail(what, path);
    } catch (...) {
      Status("Transfer aborted");
      // Reached with an open file when move or a callback throws by itself. sftp is null if Fail
      // has dropped the session, and the handle must not be used then.
      if (file && sftp) sftp_close(file);
      throw;
    }
    Disarm();
    Status("Transfer complete");
  }

  void RequireConnected() const {
    if (!connected) throw RemoteConnectionError("Not connected to the SFTP server");
  }

  // A name as a path on the server, from the current folder.
  Bytes Resolve(BytesView name) const {
    // The checks run from special to general. With "/home/u" as the current and the login folder,
    // "~/www" gives "/home/u/www", "../x" gives "/home/x" and "/srv" stays as it is. A name like
    // "~bob" has no special meaning and lands in the current folder.
    CheckName(name);
    if (name.empty()) return cwd;
    if (name == "~") return loginDir;
    if (name.substr(0, 2) == "~/") return Normalize(loginDir + Bytes(name.substr(1)));
    if (name.front() == '/') return Normalize(Bytes(name));
    return Normalize(cwd + "/" + Bytes(name));
  }

  // A TCP connection to the host within the connect time-out; cancel ends the wait.
  int ConnectSocket(const Bytes& host, int port) {
    // One point in time for all addresses of the host: what a silent first address uses up is gone
    // for the next.
    const auto limit = Clock::now() + owner.settings.connectTimeout;
    Status("Resolving hostname " + host + ".");
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
        rc != 0)
      throw RemoteConnectionError("Could not find the host " + host, gai_strerror(rc));
    // Frees the address list on each way out, including the throws inside the loop.
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(found, &freeaddrinfo);
    std::string last = "no address";
    for (const addrinfo* a = found; a; a = a->ai_next) {
      char text[NI_MAXHOST] = "";
      getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST);
      Status(Bytes("Connecting to ") + text + ".");
      // Non-blocking, so that connect returns at once with EINPROGRESS and the wait can be split
      // up below.
      const int s = socket(a->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (s < 0) {
        last = std::strerror(errno);
        continue;
      }
      int rc = ::connect(s, a->ai_addr, a->ai_addrlen);
      if (rc != 0 && errno == EINPROGRESS) {
        while (true) {
          if (owner.cancelled_) {
            ::close(s);
            throw RemoteCancelled("The transfer was cancelled", "connecting");
          }
          const auto left =
              std::chrono::duration_cast<std::chrono::milliseconds>(limit - Clock::now());
          if (left.count() <= 0) {
            ::close(s);
            throw RemoteTimeout("Could not connect to the SFTP server within " +
                                    Seconds(owner.settings.connectTimeout),
                                host + " port " + std::to_string(port));
          }
          pollfd p{s, POLLOUT, 0};
          // Waits in slices of at most 100 ms to look at the cancel flag in between. Cancel cannot
          // cut this socket, because fd is set only after this method has returned.
          const int n = poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
          if (n < 0 && errno == EINTR) continue;
          if (n == 0) continue;
          int error = 0;
          socklen_t len = sizeof error;
          // poll also reports a socket as writable when the connection failed; SO_ERROR tells
          // which it was. The value goes into errno for the message below.
          getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &len);
          rc = error == 0 ? 0 : -1;
          errno = error;
          break;
        }
      }
      if (rc != 0) {
        last = std::strerror(errno);
        ::close(s);
        continue;
      }
      // The non-blocking mode served only the wait above.
      fcntl(s, F_SETFL, fcntl(s, F_GETFL) & ~O_NONBLOCK);
      const int one = 1;
      // SFTP sends many small requests and waits for their replies; without this the system might
      // hold one back to join it with later data.
      setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      Status("Connected.");
      return s;
    }
    throw RemoteConnectionError("Could not connect to the SFTP server",
                                host + " port " + std::to_string(port) + ": " + last);
  }

  // Must run between the handshake and the login, so that no password goes out before the key is
  // accepted. A known key returns at once, a changed one throws, and an unknown one is put to
  // askTrust. Throwing is enough to refuse, since Connect drops the session for any exception.
  void CheckHostKey(const Bytes& host, int port) {
    ssh_key key = nullptr;
    if (ssh_get_server_publickey(ssh, &key) != SSH_OK) Fail("the server's host key");
    std::unique_ptr<ssh_key_struct, decltype(&ssh_key_free)> keyHolder(key, &ssh_key_free);
    // Gives the SHA-256 fingerprint, or "(unknown)" when it cannot be computed. The hash and the
    // text are allocated by libssh and must go back through its own functions.
    auto fingerprintOf = [](ssh_key k) {
      unsigned char* hash = nullptr;
      std::size_t length = 0;
      if (ssh_get_publickey_hash(k, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) != 0)
        return std::string("(unknown)");
      char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length);
      std::string out = text ? text : "(unknown)";
      ssh_string_free_char(text);
      ssh_clean_pubkey_hash(&hash);
      return out;
    };
    const std::string fingerprint = fingerprintOf(key);
    const char* typeName = ssh_key_type_to_char(ssh_key_type(key));
    const std::string keyType = typeName ? typeName : "unknown";
    // Stored before the verdict, so it stays available after a refusal as well; the next Connect
    // clears it.
    owner.fingerprint_ = fingerprint;
    const std::string where = "sftp://" + host + (port == 22 ? "" : ":" + std::to_string(port));

    // libssh compares the key with the two files Connect set as its known-hosts options, the
    // program's and the person's.
    switch (ssh_session_is_known_server(ssh)) {
      case SSH_KNOWN_HOSTS_OK: Status("Host key known: " + keyType + " " + fingerprint); return;
      case SSH_KNOWN_HOSTS_CHANGED:
      // A known host that offers a key of another type is treated like a changed key: it is
      // refused without a question.
      case SSH_KNOWN_HOSTS_OTHER: {
        // Gathers the remembered keys for the message alone; the refusal is already decided. Keys
        // that cannot be parsed are left out, and if none remains, as with hashed host names, the
        // text says "another key".
        std::string old;
        for (const std::string& file : {UserFile(), ProgramFile()})
          for (const KnownKey& known : KnownKeys(file, host, port)) {
            ssh_key k = nullptr;
            if (ssh_pki_import_pubkey_base64(
                    known.blob.c_str(), ssh_key_type_from_name(known.type.c_str()), &k) != SSH_OK)
              continue;
            old += (old.empty() ? "" : ", ") + known.type + " " + fingerprintOf(k);
            ssh_key_free(k);
          }
        if (old.empty()) old = "another key";
        throw RemoteConnectionError(
            "The host key of " + where +
                " has changed: connection refused. Someone may be listening in, or the server "
                "was set up anew; if the change is expected, remove the old key from the "
                "known-hosts file",
            "known: " + old + "; offered now: " + keyType + " " + fingerprint + " (files " +
                UserFile() + ", " + ProgramFile() + ")");
      }
      // NOT_FOUND means that there is no known-hosts file yet, which is normal before the first
      // key is remembered.
      case SSH_KNOWN_HOSTS_UNKNOWN:
      case SSH_KNOWN_HOSTS_NOT_FOUND: break;
      case SSH_KNOWN_HOSTS_ERROR:
      default: Fail("the known-hosts files");
    }

    TrustQuestion question;
    question.host = host;
    question.port = port;
    question.hostKey = true;
    question.reason = "The host key of " + where + " is not known on this computer.";
    question.keyType = keyType;
    question.fingerprint = fingerprint;
    // The person may take their time.
    Disarm();
    const auto& ask = owner.events.askTrust;
    const TrustAnswer answer = ask ? ask(question) : TrustAnswer::Cancel;
    // The transfer may have been cancelled while the question stood open; Fail then reports the
    // cancelling, whatever the answer was.
    if (owner.cancelled_) Fail("the question about the host key");
    // The deadline was off during the question and has to run again for the login that follows.
    Arm(Idle());
    if (answer == TrustAnswer::Cancel)
      throw RemoteConnectionError(
          "The host key of " + where + " is not trusted: connection refused",
          keyType + " " + fingerprint);
    if (answer == TrustAnswer::AlwaysTrust) {
      // The program's known-hosts file is its owner's only, in a folder of theirs only.
      MakePrivateFile(ProgramFile());
      // Writes to the file set as SSH_OPTIONS_KNOWNHOSTS, which is ProgramFile. A failure does not
      // end the connection, since the person has accepted the key; the question will come up again
      // next time.
      const bool remembered = ssh_session_update_known_hosts(ssh) == SSH_OK;
      ::chmod(ProgramFile().c_str(), 0600);
      if (remembered)
        Status("Host key trusted from now on: " + keyType + " " + fingerprint);
      else
        Status("Host key trusted this time; it could not be remembered: " +
               std::string(ssh_get_error(ssh)));
    } else {
      Status("Host key trusted this time: " + keyType + " " + fingerprint);
    }
  }

  std::string ProgramFile() const {
    const std::string& file = owner.settings.sftp.knownHostsFile;
    return file.empty() ? ProgramKnownHostsPath() : file;
  }
  std::string UserFile() const {
    const std::string& file = owner.settings.sftp.userKnownHostsFile;
    return file.empty() ? UserKnownHostsPath() : file;
  }

  void Login() {
    const SessionSettings& s = owner.settings;
    // Asking with no credentials comes first because the server's answer carries the list of
    // methods that ssh_userauth_list returns. A server that needs no login accepts right here.
    int rc = ssh_userauth_none(ssh, nullptr);
    if (rc == SSH_AUTH_SUCCESS) return;
    if (rc == SSH_AUTH_ERROR) Fail("the login");
    const int methods = ssh_userauth_list(ssh, nullptr);
    // A password that is set decides the way: keys are not tried when it is refused.
    if (!s.password.empty()) {
      // Stands for "not accepted yet" when the server offers no plain password method, so that the
      // keyboard-interactive way is still tried.
      rc = SSH_AUTH_DENIED;
      if (methods & SSH_AUTH_METHOD_PASSWORD)
        rc = ssh_userauth_password(ssh, nullptr, s.password.c_str());
      if (rc == SSH_AUTH_ERROR) Fail("the login");
      if (rc != SSH_AUTH_SUCCESS && (methods & SSH_AUTH_METHOD_INTERACTIVE)) rc = KeyboardLogin();
      if (rc == SSH_AUTH_SUCCESS) return;
      throw RemoteRefusal(
          530, "Login refused: the server did not accept the user name and password", "the login");
    }
    // Without a password, libssh tries the keys of the agent and of the ssh folder set in Connect.
    // 530 is FTP's code for a refused login.
    rc = SSH_AUTH_DENIED;
    if (methods & SSH_AUTH_METHOD_PUBLICKEY)
      rc = ssh_userauth_publickey_auto(ssh, nullptr, nullptr);
    if (rc == SSH_AUTH_ERROR) Fail("the login");
    if (rc == SSH_AUTH_SUCCESS) return;
    throw RemoteRefusal(530,
                        "Login refused: no key of the ssh-agent or of ~/.ssh was accepted (without "
                        "a password the login needs a key)",
                        "the login");
  }

  // Keyboard-interactive login: the password answers the questions that hide the answer.
  int KeyboardLogin() {
    int rc = ssh_userauth_kbdint(ssh, nullptr, nullptr);
    // The server may ask in several rounds, and a round may hold no question at all. After four
    // rounds the result is still SSH_AUTH_INFO, which Login treats as refused, so a server cannot
    // keep asking forever.
    for (int round = 0; rc == SSH_AUTH_INFO && round < 4; ++round) {
      const int prompts = ssh_userauth_kbdint_getnprompts(ssh);
      for (int i = 0; i < prompts; ++i) {
        char echo = 0;
        ssh_userauth_kbdint_getprompt(ssh, static_cast<unsigned>(i), &echo);
        // A question that shows its answer is not asking for a password, so it gets an empty one
        // and the password is not sent there.
        ssh_userauth_kbdint_setanswer(ssh, static_cast<unsigned>(i),
                                      echo ? "" : owner.settings.password.c_str());
      }
      rc = ssh_userauth_kbdint(ssh, nullptr, nullptr);
    }
    if (rc == SSH_AUTH_ERROR) Fail("the login");
    return rc;
  }

  // Frees the session; the socket goes with it.
  void Drop() {
    {
      // fd is cleared first and under the mutex: once libssh closes the socket, its number may be
      // given to another file, which Cancel or the watchdog would then shut down.
      std::lock_guard lock(mutex);
      fd = -1;
      armed = false;
    }
    // The SFTP session uses a channel of the SSH session and must be freed before it. The null
    // checks let Drop run twice, as happens when Fail has dropped the session and Connect's catch
    // block calls it again.
    if (sftp) sftp_free(sftp);
    sftp = nullptr;
    if (ssh) {
      ssh_disconnect(ssh);
      ssh_free(ssh);
    }
    ssh = nullptr;
    connected = false;
    folders.clear();
  }
};

SftpClient::SftpClient() : impl_(std::make_unique<Impl>(*this)) {}

// Runs while the watchdog is still alive; Impl's destructor stops the thread afterwards.
SftpClient::~SftpClient() {
  impl_->Drop();
}

void SftpClient::Cancel() {
  // The flag is set before the socket is cut, so that the operation woken by the cut finds it in
  // Fail and reports a cancelled transfer.
  cancelled_ = true;
  std::lock_guard lock(impl_->mutex);
  impl_->CutLocked();
}

bool SftpClient::Connected() const {
  return impl_->connected;
}

void SftpClient::Connect() {
  // This has to come before any call into libssh, because the library is loaded only when an SFTP
  // connection is wanted.
  if (const std::string why = LoadOnDemandLibrary("libssh.so.4"); !why.empty())
    throw RemoteConnectionError("SFTP needs libssh, which cannot be loaded", why);
  InitLibssh();
  Impl& c = *impl_;
  if (c.ssh) Quit();
  fingerprint_.clear();
  {
    std::lock_guard lock(c.mutex);
    // A time-out of the previous connection would otherwise make the next failure look like one.
    c.timedOut = false;
  }
  const Bytes& host = settings.host;
  if (host.empty())
    throw RemoteConnectionError("No SFTP server is set: the host name after sftp:// is empty");
  // Blanks, control characters, "@" and "/" are refused, so "user@host" or "host/folder" gives a
  // clear message instead of a failed name lookup. The user name has its own setting.
  for (unsigned char ch : host)
    if (ch <= ' ' || ch == '@' || ch == '/' || ch == 127)
      throw RemoteConnectionError("The SFTP host name \"" + Shown(host) + "\" is not a host name");
  if (settings.sftp.proxyChosen)
    throw RemoteConnectionError(
        "SFTP cannot go through a proxy: choose \"No Proxy\" in the proxy settings");
  const int port = settings.port;

  const int sock = c.ConnectSocket(host, port);
  c.ssh = ssh_new();
  if (!c.ssh) {
    ::close(sock);
    throw RemoteConnectionError("Could not start an SSH session");
  }
  // From here libssh owns the socket and closes it.
  socket_t fd = sock;
  ssh_options_set(c.ssh, SSH_OPTIONS_FD, &fd);
  {
    std::lock_guard lock(c.mutex);
    // From here on Cancel and the watchdog can reach the socket.
    c.fd = sock;
  }
  try {
    // The person's ssh configuration is not read: the document says where to connect.
    int no = 0;
    ssh_options_set(c.ssh, SSH_OPTIONS_PROCESS_CONFIG, &no);
    // The socket is connected already; libssh needs the host and the port to look up the right
    // known-hosts entry.
    ssh_options_set(c.ssh, SSH_OPTIONS_HOST, host.c_str());
    unsigned int sshPort = static_cast<unsigned int>(port);
    ssh_options_set(c.ssh, SSH_OPTIONS_PORT, &sshPort);
    // With no user set, libssh falls back to the name of the local user.
    if (!settings.user.empty()) ssh_options_set(c.ssh, SSH_OPTIONS_USER, settings.user.c_str());
    const std::string& ownSshDir = settings.sftp.sshDir;
    const std::string sshDirectory = ownSshDir.empty() ? HomeDir() + "/.ssh" : ownSshDir;
    ssh_options_set(c.ssh, SSH_OPTIONS_SSH_DIR, sshDirectory.c_str());
    // The program's file is the one "Always trust" writes; the person's is read as well.
    ssh_options_set(c.ssh, SSH_OPTIONS_KNOWNHOSTS, c.ProgramFile().c_str());
    ssh_options_set(c.ssh, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, c.UserFile().c_str());
    // libssh counts in whole seconds: 60000 ms gives 60, and 500 ms would give 0, so it is raised
    // to 1. The watchdog keeps the exact time.
    long timeout = static_cast<long>(std::max<long long>(1, settings.idleTimeout.count() / 1000));
    ssh_options_set(c.ssh, SSH_OPTIONS_TIMEOUT, &timeout);

    c.Arm(settings.connectTimeout, true);
    if (ssh_connect(c.ssh) != SSH_OK) c.Fail("the SSH handshake");
    c.Arm(settings.idleTimeout);
    c.CheckHostKey(host, port);
    c.Login();
    c.sftp = sftp_new(c.ssh);
    if (!c.sftp) c.Fail("opening the SFTP channel");
    if (sftp_init(c.sftp) != SSH_OK) {
      // No SFTP status on a live connection means that the server did not start its SFTP service,
      // although the login worked. That deserves a message of its own rather than that of a broken
      // connection.
      if (sftp_get_error(c.sftp) == SSH_FX_OK && ssh_is_connected(c.ssh) && !cancelled_) {
        c.Disarm();
        throw RemoteConnectionError("The server offers no SFTP", ssh_get_error(c.ssh));
      }
      c.Fail("starting SFTP");
    }
    // Resolving "." right after the login gives the absolute path of the login folder, from which
    // cwd and "~" start.
    char* home = sftp_canonicalize_path(c.sftp, ".");
    if (!home) c.Fail("the folder of the login");
    c.loginDir = home;
    ssh_string_free_char(home);
    c.cwd = c.loginDir;
    c.folders = {c.loginDir};
    c.Disarm();
    // Set last, so that RequireConnected lets no operation through before the login folder is
    // known.
    c.connected = true;
    c.Status("Connection established");
  } catch (...) {
    c.Drop();
    throw;
  }
}

void SftpClient::ChangeDir(BytesView dir) {
  Impl& c = *impl_;
  c.RequireConnected();
  const Bytes path = c.Resolve(dir);
  // Changing folders sends nothing but this check. cwd is set after it has passed, so a refusal
  // leaves the current folder as it was.
  if (!c.folders.count(path)) {
    c.Arm(c.Idle());
    sftp_attributes a = sftp_stat(c.sftp, path.c_str());
    if (!a) c.Fail("changing to " + path, path);
    const bool folder = a->type == SSH_FILEXFER_TYPE_DIRECTORY;
    sftp_attributes_free(a);
    c.Disarm();
    if (!folder) throw RemoteRefusal(550, "Not a folder: " + path, "changing to " + path);
    c.folders.insert(path);
  }
  c.cwd = path;
}

// Only a refusal gives false; a broken, cancelled or late connection still throws. In the root
// ".." resolves to "/" again.
bool SftpClient::ChangeToParent() {
  try {
    ChangeDir("..");
    return true;
  } catch (const RemoteRefusal&) {
    return false;
  }
}

void SftpClient::MakeDir(BytesView dir) {
  Impl& c = *impl_;
  c.RequireConnected();
  const Bytes path = c.Resolve(dir);
  c.Arm(c.Idle());
  if (sftp_mkdir(c.sftp, path.c_str(), 0755) != 0) c.Fail("creating " + path, path);
  c.Disarm();
  // Spares the check when the caller changes into the new folder next.
  c.folders.insert(path);
}

void SftpClient::Store(BytesView name, BytesView data) {
  Impl& c = *impl_;
  c.RequireConnected();
  const Bytes path = c.Resolve(name);
  const std::string what = "storing " + path;
  // O_TRUNC empties an existing file as soon as it is opened, so a store that fails midway leaves
  // a partial file under this name.
  c.Transfer(path, what, O_WRONLY | O_CREAT | O_TRUNC, WorkMode::Write,
             static_cast<std::int64_t>(data.size()), [&](sftp_file& file) {
               for (std::size_t done = 0; done < data.size();) {
                 // 150000 bytes go out as 65536, 65536 and 18928. onWork then reports 65536 and
                 // 131072 here, and 150000 only after the file has been closed.
                 const std::size_t n = std::min(kChunk, data.size() - done);
                 // The idle time applies to each block, not to the file, so a large file may take
                 // as long as it needs. A block written only in part counts as a failure.
                 c.Arm(c.Idle());
                 if (sftp_write(file, data.data() + done, n) != static_cast<ssize_t>(n))
                   c.FailOn(file, what, path);
                 done += n;
                 // The whole file counts once the server has closed it.
                 if (events.onWork && done < data.size())
                   events.onWork(WorkMode::Write, static_cast<std::int64_t>(done));
               }
             });
  if (events.onWork && !data.empty())
    events.onWork(WorkMode::Write, static_cast<std::int64_t>(data.size()));
}

void SftpClient::Retrieve(BytesView name, Bytes& out) {
  Impl& c = *impl_;
  c.RequireConnected();
  const Bytes path = c.Resolve(name);
  const std::int64_t limit = settings.maxDownload;
  // Builds the error for the caller to throw. -1 stands for a limit passed during the transfer,
  // with no size from the server to quote.
  auto tooLarge = [&](std::int64_t size) {
    c.Disarm();
    return RemoteError(
        "The file " + path + " is larger than the limit of " + Mebibytes(limit) + " for a download",
        size >= 0 ? "the server gives its size as " + std::to_string(size) + " bytes"
                  : std::string("more bytes arrived"));
  };
  c.Arm(c.Idle());
  sftp_attributes a = sftp_stat(c.sftp, path.c_str());
  if (!a) c.Fail("fetching " + path, path);
  const bool regular = a->type == SSH_FILEXFER_TYPE_REGULAR;
  // -1 when the server gives no size; the limit alone then bounds the download, and the final
  // length check is skipped.
  const std::int64_t size =
      (a->flags & SSH_FILEXFER_ATTR_SIZE) ? static_cast<std::int64_t>(a->size) : -1;
  sftp_attributes_free(a);
  if (!regular) {
    c.Disarm();
    throw RemoteRefusal(550, "Not a file: " + path, "fetching " + path);
  }
  if (size > limit) throw tooLarge(size);
  const std::string what = "fetching " + path;
  Bytes received;
  c.Transfer(path, what, O_RDONLY, WorkMode::Read, std::max<std::int64_t>(size, 0),
             [&](sftp_file& file) {
               // The size the server gave is where the file ends: a byte more shows a
               // server that sends on, and ends the download there. Room for the file is
               // taken up front within a bound; beyond it the buffer grows as bytes arrive.
               const std::int64_t stopAt = size >= 0 ? std::min(size, limit) : limit;
               received.reserve(static_cast<std::size_t>(std::min(stopAt, kMaxReserve)) + 1);
               std::vector<char> buffer(kChunk);
               // A transfer must move some bytes within every idle time: a server that
               // trickles a byte now and then is as stuck as a silent one.
               StallWatch stall(c.Idle());
               while (true) {
                 c.Arm(stall.Left());
                 const ssize_t n = sftp_read(file, buffer.data(), buffer.size());
                 if (n < 0) c.FailOn(file, what, path);
                 if (n == 0) break;
                 stall.Moved(static_cast<std::size_t>(n));
                 // Tested before appending, so received never grows past stopAt. For a file given
                 // as 100 bytes, 100 pass and the next read returns 0; if a 101st byte arrives,
                 // the download ends here.
                 if (static_cast<std::int64_t>(received.size()) + n > stopAt) {
                   // Closed and cleared by hand because the errors below are thrown without Fail,
                   // and Transfer's catch block would otherwise close the file again.
                   sftp_close(file);
                   file = nullptr;
                   if (size >= 0) {
                     c.Disarm();
                     throw RemoteError("The SFTP server sent more of " + path + " than the " +
                                           std::to_string(size) + " bytes it gave as its size",
                                       "the download was stopped there");
                   }
                   throw tooLarge(-1);
                 }
                 received.append(buffer.data(), static_cast<std::size_t>(n));
                 if (events.onWork)
                   events.onWork(WorkMode::Read, static_cast<std::int64_t>(received.size()));
               }
             });
  // A file cut short or padded is not the file: nothing of it is handed on.
  const auto got = static_cast<std::int64_t>(received.size());
  // Catches the file that ends early; one that is too long was stopped in the loop.
  if (size >= 0 && got != size)
    throw RemoteError("The download of " + path + " arrived with " + std::to_string(got) +
                          " bytes instead of " + std::to_string(size),
                      "the length differs from the size the server gave");
  // The bytes are added to what out already holds, and out is untouched by any failure above.
  // Swapping into an empty out saves a copy.
  if (out.empty())
    out.swap(received);
  else
    out += received;
}

void SftpClient::Delete(BytesView name) {
  Impl& c = *impl_;
  c.RequireConnected();
  const Bytes path = c.Resolve(name);
  c.Arm(c.Idle());
  if (sftp_unlink(c.sftp, path.c_str()) != 0) c.Fail("deleting " + path, path);
  c.Disarm();
}

void SftpClient::Rename(BytesView from, BytesView to) {
  Impl& c = *impl_;
  c.RequireConnected();
  const Bytes source = c.Resolve(from);
  const Bytes target = c.Resolve(to);
  const std::string what = "renaming " + source + " to " + target;
  c.Arm(c.Idle());
  // OpenSSH's server replaces the file of the new name in one step when asked by its
  // extension; the protocol's own rename (version 3) only renames onto a free name.
  if (sftp_extension_supported(c.sftp, "posix-rename@openssh.com", "1")) {
    const std::uint32_t status = c.PosixRename(source, target, what);
    c.Disarm();
    if (status == SSH_FX_OK) return;
    // These two codes can mean that the extension could not replace the target, so the ordinary
    // rename gets its turn. Any other refusal, such as a denied permission, is final.
    if (status != SSH_FX_FAILURE && status != SSH_FX_FILE_ALREADY_EXISTS)
      throw RemoteRefusal(550, StatusText(static_cast<int>(status)) + ": " + target, what);
    c.Arm(c.Idle());
  }
  if (sftp_rename(c.sftp, source.c_str(), target.c_str()) == 0) {
    c.Disarm();
    return;
  }
  // Kept now, because the look at the target overwrites the status in the session.
  const int code = sftp_get_error(c.sftp);
  if (code == SSH_FX_FAILURE || code == SSH_FX_FILE_ALREADY_EXISTS) {
    // Version 3 of the protocol renames only onto a free name.
    sftp_attributes a = sftp_stat(c.sftp, target.c_str());
    if (a) {
      sftp_attributes_free(a);
      // Between the two, the file is missing on the server.
      c.Status("The server does not rename over " + target + ": deleting the old file first");
      // Starts the clock for how long the name is missing, which MissingFor puts into the log
      // after the second rename.
      const auto gone = std::chrono::steady_clock::now();
      if (sftp_unlink(c.sftp, target.c_str()) != 0) c.Fail(what, target);
      if (sftp_rename(c.sftp, source.c_str(), target.c_str()) != 0) {
        c.Status(target + " is missing on the server: the new file could not be renamed");
        c.Fail(what, target);
      }
      c.Status(MissingFor(target, std::chrono::steady_clock::now() - gone));
      c.Disarm();
      return;
    }
    // The status is now that of the look at the target. The error uses the code kept from the
    // rename, since "No such file" about the new name would mislead.
    if (ssh_is_connected(c.ssh) && !cancelled_ && sftp_get_error(c.sftp) == SSH_FX_NO_SUCH_FILE) {
      // Nothing stands in the way: the rename was refused for a reason of its own.
      c.Disarm();
      throw RemoteRefusal(550, StatusText(code) + ": " + target, what);
    }
  }
  // Other refusals of the rename end here, as do a look at the target that failed for another
  // reason and a lost connection; Fail tells them apart.
  c.Fail(what, target);
}

FileSizes SftpClient::ListFiles(const std::vector<Bytes>& names) {
  Impl& c = *impl_;
  c.RequireConnected();
  const Bytes path = c.cwd;
  const std::string what = "listing " + path;
  FileSizes files;
  c.Arm(c.Idle());
  sftp_dir dir = sftp_opendir(c.sftp, path.c_str());
  if (!dir) {
    // Fail is used to sort the error: a lost connection, a time-out or a cancel passes through,
    // while a refusal is caught and leaves the session usable for the single requests below. names
    // matters only on this path.
    try {
      c.Fail(what, path);
    } catch (const RemoteRefusal&) {
      // A server that reads no folders: each file on its own.
    }
    for (const Bytes& name : names) {
      const Bytes file = c.Resolve(name);
      c.Arm(c.Idle());
      sftp_attributes a = sftp_stat(c.sftp, file.c_str());
      if (!a) {
        try {
          c.Fail("looking at " + file, file);
        } catch (const RemoteRefusal&) {
          // A refused file is left out of the result, which callers read as not being in the
          // folder.
          continue;  // not there
        }
      }
      if (a->type == SSH_FILEXFER_TYPE_REGULAR)
        files[name] = (a->flags & SSH_FILEXFER_ATTR_SIZE) ? static_cast<std::int64_t>(a->size) : -1;
      sftp_attributes_free(a);
    }
    c.Disarm();
    return files;
  }
  while (true) {
    c.Arm(c.Idle());
    sftp_attributes a = sftp_readdir(c.sftp, dir);
    // Null means either the end of the folder or an error; sftp_dir_eof below tells which.
    if (!a) break;
    if (a->type == SSH_FILEXFER_TYPE_REGULAR && a->name)
      files[Bytes(a->name)] =
          (a->flags & SSH_FILEXFER_ATTR_SIZE) ? static_cast<std::int64_t>(a->size) : -1;
    sftp_attributes_free(a);
  }
  // Asked before sftp_closedir, which frees dir. A listing that broke off must not be returned,
  // because a name missing from it would be taken for a file that does not exist.
  const bool whole = sftp_dir_eof(dir) == 1;
  sftp_closedir(dir);
  if (!whole) c.Fail(what, path);
  c.Disarm();
  return files;
}

Bytes SftpClient::CurrentDir() {
  impl_->RequireConnected();
  return impl_->cwd;
}

Bytes SftpClient::Shown(BytesView serverText) const {
  // Masking comes first: a password holding a control character would no longer be found once that
  // is rewritten.
  const Bytes masked = MaskSessionSecrets(serverText, settings);
  Bytes out;
  for (unsigned char ch : masked) {
    // Control bytes become caret notation: 10 gives "^J", 27 gives "^[" and 127 gives "^?". Bytes
    // from 128 up pass unchanged, so UTF-8 text stays readable; the unsigned type keeps them from
    // counting as below 32.
    if (ch < 32 || ch == 127) {
      out += '^';
      out += static_cast<char>(ch == 127 ? '?' : ch + 64);
    } else {
      out += static_cast<char>(ch);
    }
  }
  return out;
}

void SftpClient::Quit() {
  Impl& c = *impl_;
  // Without a session there is nothing to end and no status is shown, so Quit may be called at any
  // time and more than once.
  if (!c.ssh) return;
  c.Status("Disconnecting.");
  c.Drop();
  c.Status("Disconnected.");
}

}  // namespace corvane::upload
