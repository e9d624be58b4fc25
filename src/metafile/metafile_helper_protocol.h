// What the library and the metafile helper (corvane-metafile-helper) say to each other. The
// helper is a program of our own that draws one metafile with the metafile module and ends:
// libwmf and libemf2svg can work for minutes on a small hostile file, and nothing stops a
// library call from outside, so the drawing runs in a process with limits of its own.
//
// The library starts the helper with the module's path as its only argument, its standard
// input and output joined to one socket. It writes a request (RequestHead, then the metafile's
// bytes); the helper sets its limits, draws and writes a reply (ReplyHead, then the raster
// width × height × 3 bytes on success, or the message and the detail on failure), then ends.
// Both ends are built together, so the heads are in the machine's own layout.
#pragma once

#include <cstddef>
#include <cstdint>

#include "metafile/metafile_module.h"

namespace corvane::metafile_helper {

inline constexpr std::uint32_t kRequestMagic = 0x51464d43;  // "CMFQ"
inline constexpr std::uint32_t kReplyMagic = 0x52464d43;    // "CMFR"

enum Kind : std::uint32_t { kEmf = 1, kWmf = 2 };

// The limits the helper sets itself before it reads anything: processor time (SIGXCPU at the
// soft limit, SIGKILL a second later), address space, and no core file.
inline constexpr int kCpuSeconds = 5;
inline constexpr unsigned long long kAddressSpaceBytes = 1ULL << 30;
// The library waits no longer than this for a reply, however the helper spends its time.
inline constexpr int kWallSeconds = 20;
// No metafile the library hands over is larger (pictures are refused above 256 MiB).
inline constexpr std::uint64_t kMaxMetafileBytes = 256ULL * 1024 * 1024;
// Nor is a raster larger than this, nor a text longer.
inline constexpr std::uint64_t kMaxRasterBytes = 3ULL * 50'000'000;
inline constexpr std::uint32_t kMaxTextBytes = 64 * 1024;

struct RequestHead {
  std::uint32_t magic = kRequestMagic;
  std::uint32_t kind = 0;
  // EMF: the raster's size. WMF: the frame as the module takes it.
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t placeable = 0;
  std::int32_t maxSide = 0;
  double boxRight = 0;
  double boxBottom = 0;
  std::uint64_t size = 0;  // the metafile's bytes that follow
};

struct ReplyHead {
  std::uint32_t magic = kReplyMagic;
  std::uint32_t ok = 0;
  std::int32_t width = 0;  // on success
  std::int32_t height = 0;
  std::uint32_t messageSize = 0;  // on failure
  std::uint32_t detailSize = 0;
};

// Draws the metafile of a request with the module's functions: the one way the helper and a
// program that draws in its own process (the fuzz target) call the module.
inline int DrawRequest(const RequestHead& head, const unsigned char* data, std::size_t size,
                       CorvaneMetafileDrawEmfFn drawEmf, CorvaneMetafileDrawWmfFn drawWmf,
                       CorvaneMetafileRaster* raster) {
  if (head.kind == kEmf) return drawEmf(data, size, head.width, head.height, raster);
  CorvaneWmfFrame frame{};
  frame.placeable = head.placeable;
  frame.width = head.width;
  frame.height = head.height;
  frame.box_right = head.boxRight;
  frame.box_bottom = head.boxBottom;
  frame.max_side = head.maxSide;
  return drawWmf(data, size, &frame, raster);
}

}  // namespace corvane::metafile_helper
