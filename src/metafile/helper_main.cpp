// corvane-metafile-helper: draws one metafile with the metafile module and ends (see
// metafile_helper_protocol.h). It limits itself first (processor time, address space, no core
// file), so that a hostile file costs at most a few seconds and a gigabyte, and whatever the
// libraries do to this process, the program that started it goes on.
//
// Usage: corvane-metafile-helper MODULE, with the request on standard input and the reply on
// standard output. Messages of the libraries go to standard error.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "metafile/metafile_helper_protocol.h"
#include "metafile/metafile_module.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVANE_HELPER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define CORVANE_HELPER_ASAN 1
#endif

namespace {

using namespace corvane::metafile_helper;

constexpr const char* kCouldNotDraw = "Invalid metafile: it could not be drawn";
constexpr const char* kTooComplex = "The picture is too complex to show.";
// The module's text when an allocation failed.
constexpr const char* kModuleOutOfMemory = "Not enough memory for the metafile's picture";

// Lowers a limit to soft / hard, never raising one that is lower already.
void Limit(int resource, rlim_t soft, rlim_t hard) {
  rlimit now{};
  if (getrlimit(resource, &now) == 0 && now.rlim_max != RLIM_INFINITY) {
    hard = std::min(hard, now.rlim_max);
    soft = std::min(soft, hard);
  }
  const rlimit want{soft, hard};
  setrlimit(resource, &want);
}

bool ReadAll(int fd, void* to, std::size_t size) {
  auto* p = static_cast<char*>(to);
  while (size) {
    const ssize_t got = read(fd, p, size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

bool WriteAll(int fd, const void* from, std::size_t size) {
  const auto* p = static_cast<const char*>(from);
  while (size) {
    const ssize_t put = write(fd, p, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    p += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

std::string FailureReply(const std::string& message, const std::string& detail) {
  ReplyHead head;
  head.ok = 0;
  head.messageSize =
      static_cast<std::uint32_t>(std::min<std::size_t>(message.size(), kMaxTextBytes));
  head.detailSize = static_cast<std::uint32_t>(std::min<std::size_t>(detail.size(), kMaxTextBytes));
  std::string reply(reinterpret_cast<const char*>(&head), sizeof head);
  reply.append(message, 0, head.messageSize);
  reply.append(detail, 0, head.detailSize);
  return reply;
}

// Where the reply goes: standard output until the module is opened, then a descriptor of its
// own, so that nothing a library prints can mix with it.
int replyFd = STDOUT_FILENO;

int Fail(const std::string& message, const std::string& detail) {
  const std::string reply = FailureReply(message, detail);
  return WriteAll(replyFd, reply.data(), reply.size()) ? 0 : 2;
}

std::string MemoryDetail() {
  return "drawing it needs more than " + std::to_string(kAddressSpaceBytes >> 20) +
         " MiB of memory";
}

// The highest address space this process has held, in bytes, from /proc/self/status; 0 when
// it cannot be read. Safe to call from a signal handler.
[[maybe_unused]] unsigned long long PeakAddressSpace() {
  const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[4096];
  ssize_t got = 0, n;
  while (got < static_cast<ssize_t>(sizeof text) - 1 &&
         (n = read(fd, text + got, sizeof text - 1 - static_cast<std::size_t>(got))) > 0)
    got += n;
  close(fd);
  text[got > 0 ? got : 0] = 0;
  const char* at = std::strstr(text, "VmPeak:");
  if (!at) return 0;
  at += 7;
  while (*at == ' ' || *at == '\t') ++at;
  unsigned long long kib = 0;
  while (*at >= '0' && *at <= '9') kib = kib * 10 + static_cast<unsigned>(*at++ - '0');
  return kib * 1024;
}

bool NearTheMemoryLimit() {
#ifdef CORVANE_HELPER_ASAN
  return false;
#else
  return PeakAddressSpace() >= kAddressSpaceBytes / 4 * 3;
#endif
}

// A library that crashes on an allocation it did not get (as a library may, at the address
// space limit) is reported as a picture too large to draw; any other crash ends the helper
// with its signal, which the library reports.
std::string memoryReply;

extern "C" void OnCrash(int signal) {
  if (NearTheMemoryLimit() && !memoryReply.empty()) {
    // Nothing of a reply has been written yet: crashes happen while drawing.
    const char* p = memoryReply.data();
    std::size_t left = memoryReply.size();
    while (left) {
      const ssize_t put = write(replyFd, p, left);
      if (put <= 0) break;
      p += put;
      left -= static_cast<std::size_t>(put);
    }
    _exit(0);
  }
  ::signal(signal, SIG_DFL);
  raise(signal);
}

}  // namespace

int main(int argc, char** argv) {
  Limit(RLIMIT_CORE, 0, 0);
  Limit(RLIMIT_CPU, kCpuSeconds, kCpuSeconds + 1);
#ifndef CORVANE_HELPER_ASAN
  // (AddressSanitizer reserves terabytes of address space for itself.)
  Limit(RLIMIT_AS, kAddressSpaceBytes, kAddressSpaceBytes);
#endif
  ::signal(SIGPIPE, SIG_IGN);
  if (argc != 2) {
    static const char usage[] =
        "corvane-metafile-helper MODULE: draws the metafile of the request on standard input; "
        "started by Corvane's programs\n";
    WriteAll(STDERR_FILENO, usage, sizeof usage - 1);
    return 2;
  }
  RequestHead request;
  if (!ReadAll(STDIN_FILENO, &request, sizeof request) || request.magic != kRequestMagic ||
      (request.kind != kEmf && request.kind != kWmf) || request.size > kMaxMetafileBytes)
    return Fail(kCouldNotDraw, "the metafile helper got no valid request");
  std::vector<unsigned char> data(request.size);
  if (!ReadAll(STDIN_FILENO, data.data(), data.size()))
    return Fail(kCouldNotDraw, "the metafile helper got the metafile cut short");

  // The libraries' own output goes to standard error; the request is read.
  if (const int fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1); fd >= 0) {
    replyFd = fd;
    dup2(STDERR_FILENO, STDOUT_FILENO);
    if (const int none = open("/dev/null", O_RDONLY | O_CLOEXEC); none >= 0) {
      dup2(none, STDIN_FILENO);
      close(none);
    }
  }

  const std::string module = argv[1];
  void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    return Fail(kCouldNotDraw,
                "the metafile module " + module + " could not be opened: " + (why ? why : "?"));
  }
  auto abi = reinterpret_cast<CorvaneMetafileAbiFn>(dlsym(handle, "corvane_metafile_abi"));
  auto drawEmf =
      reinterpret_cast<CorvaneMetafileDrawEmfFn>(dlsym(handle, "corvane_metafile_draw_emf"));
  auto drawWmf =
      reinterpret_cast<CorvaneMetafileDrawWmfFn>(dlsym(handle, "corvane_metafile_draw_wmf"));
  auto freeRaster = reinterpret_cast<CorvaneMetafileFreeFn>(dlsym(handle, "corvane_metafile_free"));
  if (!abi || !drawEmf || !drawWmf || !freeRaster || abi() != CORVANE_METAFILE_ABI)
    return Fail(kCouldNotDraw, "the file " + module + " is not a metafile module of this version");

  memoryReply = FailureReply(kTooComplex, MemoryDetail());
  for (int crash : {SIGSEGV, SIGBUS, SIGABRT, SIGILL, SIGFPE}) ::signal(crash, OnCrash);

  CorvaneMetafileRaster raster{};
  const int ok = DrawRequest(request, data.data(), data.size(), drawEmf, drawWmf, &raster);
  for (int crash : {SIGSEGV, SIGBUS, SIGABRT, SIGILL, SIGFPE}) ::signal(crash, SIG_DFL);
  data = {};

  int status = 0;
  if (!ok) {
    std::string message = raster.message ? raster.message : kCouldNotDraw;
    std::string detail = raster.detail ? raster.detail : "";
    if (message == kModuleOutOfMemory || NearTheMemoryLimit()) {
      message = kTooComplex;
      detail = MemoryDetail();
    }
    status = Fail(message, detail);
  } else if (!raster.rgb || raster.width <= 0 || raster.height <= 0 ||
             static_cast<std::uint64_t>(raster.width) * static_cast<std::uint64_t>(raster.height) *
                     3 >
                 kMaxRasterBytes) {
    status = Fail(kCouldNotDraw, "the metafile module gave no usable picture");
  } else {
    ReplyHead head;
    head.ok = 1;
    head.width = raster.width;
    head.height = raster.height;
    const std::size_t bytes = static_cast<std::size_t>(raster.width) * raster.height * 3;
    status = WriteAll(replyFd, &head, sizeof head) && WriteAll(replyFd, raster.rgb, bytes) ? 0 : 2;
  }
  freeRaster(&raster);
  // The libraries' own clean-up at exit is of no use to a process that ends now.
  _exit(status);
}
