// Windows metafiles: EMF and WMF (placeable, with the 0x9AC6CDD7 header, or plain). The
// drawing is done by the metafile module (src/metafile) in a helper process of our own,
// corvane-metafile-helper, started for each metafile: no program loads libemf2svg, librsvg,
// cairo and libwmf itself, and a file that makes them work for minutes or take gigabytes
// costs at most a few seconds of processor time and a gigabyte of address space, after which
// it fails to load like any damaged picture ("The picture is too complex to show."). Those
// libraries are old C code, so the record chain is walked here first: every record must lie
// inside the file and the chain must end in an end-of-file record; the module gets a copy
// that stops there, with header counts that match what is really there.
//
// Where the module and the helper are looked for: the file named by CORVANE_METAFILE_MODULE
// (CORVANE_METAFILE_HELPER) when that is set (and nowhere else); otherwise beside the running
// program, in the installed layout's library folder relative to the program, in the build
// tree, in the installed library folder. A module or helper that is missing or cannot be
// started makes every metafile fail to load with the reason as the error's detail.
//
// The picture's own size: EMF from the header's frame (0.01 mm) at 96 pixels an inch, else
// from its device bounds; placeable WMF from its bounding box and units per inch, at 96
// pixels an inch; plain WMF, which carries no unit, one logical unit a pixel over what it
// draws, reduced to fit 2048 pixels a side.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "articles/picture_internal.h"
#include "metafile/metafile_helper_protocol.h"
#include "metafile/metafile_module.h"

extern char** environ;

namespace corvane::picture_detail {
namespace {

constexpr double kScreenDpi = 96.0;
constexpr int kPlainWmfMaxSide = 2048;
constexpr std::uint32_t kEmrHeader = 1, kEmrEof = 14;
constexpr const char* kModuleVariable = "CORVANE_METAFILE_MODULE";
constexpr const char* kModuleFile = CORVANE_METAFILE_MODULE_FILE;
constexpr const char* kHelperVariable = "CORVANE_METAFILE_HELPER";
constexpr const char* kHelperFile = CORVANE_METAFILE_HELPER_FILE;
constexpr const char* kCouldNotDraw = "Invalid metafile: it could not be drawn";
constexpr const char* kTooComplex = "The picture is too complex to show.";

// The opened module's entry points, or why there are none.
struct MetafileModule {
  CorvaneMetafileDrawEmfFn drawEmf = nullptr;
  CorvaneMetafileDrawWmfFn drawWmf = nullptr;
  CorvaneMetafileFreeFn freeRaster = nullptr;
  std::string error;
};

std::atomic<bool> moduleLoaded{false};
std::atomic<bool> drawInProcess{false};

// The places a file of ours is looked for: the file the variable names when it is set (and
// nowhere else); otherwise beside the running program, in the installed layout's library
// folder relative to the program, in the build tree, in the installed library folder.
std::vector<std::filesystem::path> Candidates(const char* variable, const char* file,
                                              const char* buildPath) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (const char* chosen = std::getenv(variable); chosen && *chosen) {
    const fs::path whole = fs::absolute(chosen, ec);
    return {ec ? fs::path(chosen) : whole};
  }
  std::vector<fs::path> places;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && self.has_parent_path()) {
    places.push_back(self.parent_path() / file);
    places.push_back(
        (self.parent_path() / CORVANE_METAFILE_INSTALL_FROM_BIN / file).lexically_normal());
  }
  places.push_back(buildPath);
  places.push_back(fs::path(CORVANE_METAFILE_INSTALL_DIR) / file);
  return places;
}

// The first of the places that holds a file (an executable one if `program`), or "" with
// `error` naming what was not found where.
std::string Find(const char* what, const std::vector<std::filesystem::path>& places, bool program,
                 std::string& error) {
  for (const auto& place : places) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(place, ec) ||
        (!program && std::filesystem::exists(place, ec))) {
      if (!program || ::access(place.c_str(), X_OK) == 0) return place.string();
    }
  }
  error = std::string("the ") + what + " was not found (looked for";
  for (std::size_t i = 0; i < places.size(); ++i) error += (i ? ", " : " ") + places[i].string();
  error += ")";
  return {};
}

std::string FindModule(std::string& error) {
  return Find("metafile module",
              Candidates(kModuleVariable, kModuleFile, CORVANE_METAFILE_BUILD_PATH), false, error);
}

MetafileModule OpenModule() {
  MetafileModule m;
  const std::string path = FindModule(m.error);
  if (path.empty()) return m;
  // Kept open for the rest of the run: its libraries keep state of their own.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    m.error = "the metafile module " + path + " could not be opened: " + (why ? why : "?");
    return m;
  }
  auto abi = reinterpret_cast<CorvaneMetafileAbiFn>(dlsym(handle, "corvane_metafile_abi"));
  m.drawEmf =
      reinterpret_cast<CorvaneMetafileDrawEmfFn>(dlsym(handle, "corvane_metafile_draw_emf"));
  m.drawWmf =
      reinterpret_cast<CorvaneMetafileDrawWmfFn>(dlsym(handle, "corvane_metafile_draw_wmf"));
  m.freeRaster = reinterpret_cast<CorvaneMetafileFreeFn>(dlsym(handle, "corvane_metafile_free"));
  if (!abi || !m.drawEmf || !m.drawWmf || !m.freeRaster || abi() != CORVANE_METAFILE_ABI) {
    m = MetafileModule{};
    m.error = "the file " + path + " is not a metafile module of this version";
    dlclose(handle);
    return m;
  }
  return m;
}

const MetafileModule& Module() {
  static std::once_flag once;
  static MetafileModule module;
  std::call_once(once, [] {
    module = OpenModule();
    if (module.error.empty()) moduleLoaded.store(true);
  });
  return module;
}

// Checks a raster's size: a size asked for (not 0) must be the raster's; no side may exceed
// maxSide.
void CheckRaster(long long width, long long height, long long wantWidth, long long wantHeight,
                 int maxSide, const char* who) {
  if (width <= 0 || height <= 0 || width > maxSide || height > maxSide ||
      (wantWidth && width != wantWidth) || (wantHeight && height != wantHeight))
    Fail(kCouldNotDraw, std::string("the ") + who + " gave no usable picture");
}

// Takes the module's raster (or its error) and releases it.
Image TakeRaster(const MetafileModule& m, int ok, CorvaneMetafileRaster& raster,
                 long long wantWidth, long long wantHeight, int maxSide) {
  struct Release {
    const MetafileModule& m;
    CorvaneMetafileRaster& r;
    ~Release() { m.freeRaster(&r); }
  } release{m, raster};
  if (!ok)
    Fail(raster.message ? raster.message : kCouldNotDraw, raster.detail ? raster.detail : "");
  if (!raster.rgb) Fail(kCouldNotDraw, "the metafile module gave no usable picture");
  CheckRaster(raster.width, raster.height, wantWidth, wantHeight, maxSide, "metafile module");
  Image image = MakeImage(raster.width, raster.height, "metafile");
  std::memcpy(image.rgb.data(), raster.rgb, image.rgb.size());
  return image;
}

const MetafileModule& OpenedModule() {
  const MetafileModule& m = Module();
  if (!m.error.empty()) Fail(kCouldNotDraw, m.error);
  return m;
}

// ---- The helper process ---------------------------------------------------------------------

using Clock = std::chrono::steady_clock;

std::string ErrnoText(int error) {
  char buffer[256];
  return ::strerror_r(error, buffer, sizeof buffer);
}

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { Close(); }
  int Get() const { return fd_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Moves the descriptor above the standard ones, so that placing it on 0 and 1 in the child
  // never meets itself.
  bool LiftAboveStandard() {
    if (fd_ > STDERR_FILENO) return true;
    const int lifted = ::fcntl(fd_, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (lifted < 0) return false;
    Close();
    fd_ = lifted;
    return true;
  }

 private:
  int fd_;
};

// The started helper; ended and reaped when it is left behind (an error, a time-out).
class Helper {
 public:
  explicit Helper(pid_t pid) : pid_(pid) {}
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;
  ~Helper() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }
  // Waits until the deadline for the helper to end; its wait status, or nothing when it is
  // still running then (it is killed and reaped) or was reaped by someone else.
  std::optional<int> Wait(Clock::time_point deadline, bool& timedOut) {
    timedOut = false;
    for (auto pause = std::chrono::microseconds(50);;) {
      int status = 0;
      const pid_t got = ::waitpid(pid_, &status, WNOHANG);
      if (got == pid_) {
        pid_ = -1;
        return status;
      }
      if (got < 0 && errno != EINTR) {
        pid_ = -1;  // SIGCHLD ignored: the system reaped it
        return std::nullopt;
      }
      if (Clock::now() >= deadline) {
        timedOut = true;
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return std::nullopt;
      }
      std::this_thread::sleep_for(pause);
      pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(20));
    }
  }

 private:
  pid_t pid_;
};

enum class Io { Ok, Closed, TimedOut, Failed };

// Waits for the socket to be ready for `events` until the deadline.
Io Ready(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return Io::TimedOut;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left + 1, 1000)));
    if (n < 0 && errno != EINTR) return Io::Failed;
    if (n > 0) return Io::Ok;
  }
}

Io SendAll(int fd, const void* from, std::size_t size, Clock::time_point deadline) {
  const auto* p = static_cast<const char*>(from);
  while (size) {
    const ssize_t put = ::send(fd, p, std::min<std::size_t>(size, 1 << 20), MSG_NOSIGNAL);
    if (put > 0) {
      p += put;
      size -= static_cast<std::size_t>(put);
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (const Io r = Ready(fd, POLLOUT, deadline); r != Io::Ok) return r;
      continue;
    }
    return put < 0 && (errno == EPIPE || errno == ECONNRESET) ? Io::Closed : Io::Failed;
  }
  return Io::Ok;
}

Io ReceiveAll(int fd, void* to, std::size_t size, Clock::time_point deadline) {
  auto* p = static_cast<char*>(to);
  while (size) {
    const ssize_t got = ::recv(fd, p, size, 0);
    if (got > 0) {
      p += got;
      size -= static_cast<std::size_t>(got);
      continue;
    }
    if (got == 0) return Io::Closed;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (const Io r = Ready(fd, POLLIN, deadline); r != Io::Ok) return r;
      continue;
    }
    return errno == ECONNRESET ? Io::Closed : Io::Failed;
  }
  return Io::Ok;
}

// Reads on until the helper closes its end; Ok when nothing more came.
Io ReceiveEnd(int fd, Clock::time_point deadline) {
  char extra;
  const Io r = ReceiveAll(fd, &extra, 1, deadline);
  return r == Io::Closed ? Io::Ok : r == Io::Ok ? Io::Failed : r;
}

std::string SignalName(int signal) {
  std::string name = "signal " + std::to_string(signal);
  if (const char* abbrev = ::sigabbrev_np(signal)) name += std::string(" (SIG") + abbrev + ")";
  return name;
}

[[noreturn]] void TooComplex(const std::string& why) {
  Fail(kTooComplex, why);
}

// Draws a metafile in a helper process: the request's head and bytes go to the helper, its
// raster or error comes back.
Image DrawInHelper(metafile_helper::RequestHead head, const unsigned char* data, std::size_t size,
                   long long wantWidth, long long wantHeight, int maxSide) {
  namespace mh = metafile_helper;
  std::string error;
  const std::string module = FindModule(error);
  if (module.empty()) Fail(kCouldNotDraw, error);
  const std::string helperPath = Find(
      "metafile helper",
      Candidates(kHelperVariable, kHelperFile, CORVANE_METAFILE_HELPER_BUILD_PATH), true, error);
  if (helperPath.empty()) Fail(kCouldNotDraw, error);
  head.size = size;

  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
    Fail(kCouldNotDraw, "the metafile helper could not be started: " + ErrnoText(errno));
  Descriptor ours(pair[0]), theirs(pair[1]);
  if (!ours.LiftAboveStandard() || !theirs.LiftAboveStandard())
    Fail(kCouldNotDraw, "the metafile helper could not be started: " + ErrnoText(errno));

  // The helper gets the socket as its standard input and output, the program's standard
  // error, and no other descriptor; no blocked signals, and the usual actions of those that
  // end it.
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawnattr_init(&attributes);
  ::posix_spawn_file_actions_adddup2(&actions, theirs.Get(), STDIN_FILENO);
  ::posix_spawn_file_actions_adddup2(&actions, theirs.Get(), STDOUT_FILENO);
  ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  sigset_t none, usual;
  sigemptyset(&none);
  sigemptyset(&usual);
  for (int s : {SIGPIPE, SIGXCPU, SIGXFSZ, SIGTERM, SIGINT, SIGHUP, SIGSEGV, SIGBUS, SIGABRT})
    sigaddset(&usual, s);
  ::posix_spawnattr_setsigmask(&attributes, &none);
  ::posix_spawnattr_setsigdefault(&attributes, &usual);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::string arg0 = helperPath, arg1 = module;
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  pid_t pid = -1;
  const int started = ::posix_spawn(&pid, helperPath.c_str(), &actions, &attributes, argv, environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attributes);
  if (started != 0)
    Fail(kCouldNotDraw,
         "the metafile helper " + helperPath + " could not be started: " + ErrnoText(started));
  Helper helper(pid);
  theirs.Close();
  ::fcntl(ours.Get(), F_SETFL, ::fcntl(ours.Get(), F_GETFL) | O_NONBLOCK);

  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(mh::kWallSeconds);
  const std::string tookTooLong =
      "drawing it took longer than " + std::to_string(mh::kWallSeconds) + " seconds";
  // A helper that ends early closes its end; what it says then comes from its exit status.
  Io io = SendAll(ours.Get(), &head, sizeof head, deadline);
  if (io == Io::Ok) io = SendAll(ours.Get(), data, size, deadline);
  mh::ReplyHead reply;
  Image image;
  std::string message, detail;
  bool validReply = false;
  if (io == Io::Ok) io = ReceiveAll(ours.Get(), &reply, sizeof reply, deadline);
  if (io == Io::Ok && reply.magic == mh::kReplyMagic) {
    if (reply.ok == 1) {
      CheckRaster(reply.width, reply.height, wantWidth, wantHeight, maxSide, "metafile helper");
      image = MakeImage(reply.width, reply.height, "metafile");
      io = ReceiveAll(ours.Get(), image.rgb.data(), image.rgb.size(), deadline);
      validReply = io == Io::Ok;
    } else if (reply.ok == 0 && reply.messageSize <= mh::kMaxTextBytes &&
               reply.detailSize <= mh::kMaxTextBytes) {
      message.resize(reply.messageSize);
      detail.resize(reply.detailSize);
      io = ReceiveAll(ours.Get(), message.data(), message.size(), deadline);
      if (io == Io::Ok) io = ReceiveAll(ours.Get(), detail.data(), detail.size(), deadline);
      validReply = io == Io::Ok && !message.empty();
    }
    if (validReply) {
      io = ReceiveEnd(ours.Get(), deadline);
      validReply = io == Io::Ok;
    }
  }
  if (io == Io::TimedOut) TooComplex(tookTooLong);
  ours.Close();
  bool timedOut = false;
  const std::optional<int> status = helper.Wait(deadline, timedOut);
  if (timedOut) TooComplex(tookTooLong);
  if (status && WIFSIGNALED(*status)) {
    const int signal = WTERMSIG(*status);
    if (signal == SIGXCPU || signal == SIGKILL)
      TooComplex("drawing it took more than " + std::to_string(mh::kCpuSeconds) +
                 " seconds of processor time");
    Fail(kCouldNotDraw, "the metafile helper ended with " + SignalName(signal));
  }
  if (!validReply || (status && (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0))) {
    std::string why = "the metafile helper gave no valid reply";
    if (status && WIFEXITED(*status))
      why += " (exit status " + std::to_string(WEXITSTATUS(*status)) + ")";
    Fail(kCouldNotDraw, why);
  }
  if (reply.ok != 1) Fail(message, detail);
  return image;
}

// Draws a checked metafile: in the helper, or with the module opened here where that was
// asked for.
Image Draw(const metafile_helper::RequestHead& head, const unsigned char* data, std::size_t size,
           long long wantWidth, long long wantHeight, int maxSide) {
  if (!drawInProcess.load()) return DrawInHelper(head, data, size, wantWidth, wantHeight, maxSide);
  const MetafileModule& m = OpenedModule();
  CorvaneMetafileRaster raster{};
  const int ok = metafile_helper::DrawRequest(head, data, size, m.drawEmf, m.drawWmf, &raster);
  return TakeRaster(m, ok, raster, wantWidth, wantHeight, maxSide);
}

}  // namespace

bool MetafileModuleLoaded() {
  return moduleLoaded.load();
}

void DrawMetafilesInProcess(bool inProcess) {
  drawInProcess.store(inProcess);
}

Image DecodeEmf(BytesView data) {
  const unsigned char* p = UBytes(data);
  if (data.size() < 88 || LeU32(p) != kEmrHeader) Fail("Invalid metafile: the header is cut short");
  const std::uint32_t headerSize = LeU32(p + 4);
  if (headerSize < 88 || headerSize % 4 || headerSize > data.size())
    Fail("Invalid metafile: bad header size " + std::to_string(headerSize));
  // Walk the records up to and including EMR_EOF.
  std::size_t at = 0, records = 0, end = 0;
  while (at < data.size()) {
    if (data.size() - at < 8)
      Fail("Invalid metafile: a record is cut short at offset " + std::to_string(at));
    const std::uint32_t type = LeU32(p + at), size = LeU32(p + at + 4);
    if (size < 8 || size % 4 || size > data.size() - at)
      Fail("Invalid metafile: a record of " + std::to_string(size) + " bytes at offset " +
           std::to_string(at));
    if (at > 0 && type == kEmrHeader) Fail("Invalid metafile: a second header record");
    at += size;
    ++records;
    if (type == kEmrEof) {
      end = at;
      break;
    }
  }
  if (!end) Fail("Invalid metafile: the end-of-file record is missing (the file is cut short)");

  // The picture's size: the frame in 0.01 mm, else the device bounds (inclusive).
  const long long frameW = static_cast<long long>(LeS32(p + 32)) - LeS32(p + 24);
  const long long frameH = static_cast<long long>(LeS32(p + 36)) - LeS32(p + 28);
  long long width = std::llround(frameW * kScreenDpi / 2540.0);
  long long height = std::llround(frameH * kScreenDpi / 2540.0);
  if (width <= 0 || height <= 0) {
    width = static_cast<long long>(LeS32(p + 16)) - LeS32(p + 8) + 1;
    height = static_cast<long long>(LeS32(p + 20)) - LeS32(p + 12) + 1;
  }
  CheckDimensions(width, height, "metafile");

  Bytes copy(data.substr(0, end));
  auto* q = reinterpret_cast<unsigned char*>(copy.data());
  auto put32 = [q](std::size_t off, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) q[off + i] = static_cast<unsigned char>(v >> (8 * i));
  };
  put32(48, static_cast<std::uint32_t>(end));      // nBytes
  put32(52, static_cast<std::uint32_t>(records));  // nRecords
  // The description string must lie inside the header record.
  const std::uint32_t nDesc = LeU32(q + 64), offDesc = LeU32(q + 68);
  if (nDesc && (offDesc < 88 || offDesc > headerSize || (headerSize - offDesc) / 2 < nDesc))
    put32(64, 0), put32(68, 0);

  metafile_helper::RequestHead head;
  head.kind = metafile_helper::kEmf;
  head.width = static_cast<int>(width);
  head.height = static_cast<int>(height);
  return Draw(head, q, copy.size(), width, height, kMaxPictureSide);
}

namespace {

constexpr std::uint32_t kPlaceableKey = 0x9AC6CDD7;

}  // namespace

Image DecodeWmf(BytesView data) {
  const unsigned char* p = UBytes(data);
  std::size_t start = 0;
  CorvaneWmfFrame frame{};
  frame.max_side = kPlainWmfMaxSide;
  if (data.size() >= 4 && LeU32(p) == kPlaceableKey) {
    if (data.size() < 22 + 18) Fail("Invalid metafile: the header is cut short");
    frame.placeable = 1;
    start = 22;
    const int left = LeS16(p + 6), top = LeS16(p + 8), right = LeS16(p + 10),
              bottom = LeS16(p + 12);
    const int inch = LeU16(p + 14);
    if (inch == 0) Fail("Invalid metafile: zero units an inch");
    const long long width = std::llround((static_cast<double>(right) - left) * kScreenDpi / inch);
    const long long height = std::llround((static_cast<double>(bottom) - top) * kScreenDpi / inch);
    if (width <= 0 || height <= 0)
      Fail("Invalid metafile: empty bounding box " + std::to_string(right - left) + " x " +
           std::to_string(bottom - top));
    CheckDimensions(width, height, "metafile");
    frame.width = static_cast<int>(width);
    frame.height = static_cast<int>(height);
    // libwmf works in points for a placeable file.
    frame.box_right = (static_cast<double>(right) - left) * 72.0 / inch;
    frame.box_bottom = (static_cast<double>(bottom) - top) * 72.0 / inch;
  }
  if (data.size() - start < 18) Fail("Invalid metafile: the header is cut short");
  const unsigned char* h = p + start;
  if ((LeU16(h) != 1 && LeU16(h) != 2) || LeU16(h + 2) != 9)
    Fail("Invalid metafile: bad metafile header");
  // Walk the records: size in 16-bit words (at least 3: size and function), up to META_EOF.
  std::size_t at = start + 18, end = 0;
  std::uint32_t maxRecord = 0;
  while (at < data.size()) {
    if (data.size() - at < 6)
      Fail("Invalid metafile: a record is cut short at offset " + std::to_string(at));
    const std::uint32_t words = LeU32(p + at);
    const std::uint16_t function = LeU16(p + at + 4);
    if (words < 3 || words > (data.size() - at) / 2)
      Fail("Invalid metafile: a record of " + std::to_string(words) + " words at offset " +
           std::to_string(at));
    maxRecord = std::max(maxRecord, words);
    at += static_cast<std::size_t>(words) * 2;
    if (function == 0) {
      end = at;
      break;
    }
  }
  if (!end) Fail("Invalid metafile: the end-of-file record is missing (the file is cut short)");
  Bytes copy(data.substr(0, end));
  auto* q = reinterpret_cast<unsigned char*>(copy.data()) + start;
  auto put32 = [](unsigned char* d, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) d[i] = static_cast<unsigned char>(v >> (8 * i));
  };
  put32(q + 6, static_cast<std::uint32_t>((end - start) / 2));  // mtSize in words
  put32(q + 12, maxRecord);                                     // mtMaxRecord

  metafile_helper::RequestHead head;
  head.kind = metafile_helper::kWmf;
  head.placeable = frame.placeable;
  head.width = frame.width;
  head.height = frame.height;
  head.boxRight = frame.box_right;
  head.boxBottom = frame.box_bottom;
  head.maxSide = frame.max_side;
  return Draw(head, reinterpret_cast<const unsigned char*>(copy.data()), copy.size(), frame.width,
              frame.height, frame.placeable ? kMaxPictureSide : kPlainWmfMaxSide);
}

}  // namespace corvane::picture_detail

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVANE_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(CORVANE_ASAN)
// libemf2svg (in the metafile module) loses a few bytes on every conversion (a string it never
// frees); not ours to fix. The suppressions must come from the program itself, which asks for
// them at start, before the module is loaded.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:emf2svg\n";
}
#endif
