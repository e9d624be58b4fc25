// Windows metafiles: EMF and WMF (placeable, with the 0x9AC6CDD7 header, or plain). The
// drawing is done by the metafile module (src/metafile), which the library opens the first
// time a metafile is drawn, so that no program loads libemf2svg, librsvg, cairo and libwmf at
// start. Those libraries are old C code, so the record chain is walked here first: every
// record must lie inside the file and the chain must end in an end-of-file record; the module
// gets a copy that stops there, with header counts that match what is really there.
//
// Where the module is looked for: the file named by CORVANE_METAFILE_MODULE when that is set
// (and nowhere else); otherwise beside the running program, in the installed layout's
// library folder relative to the program, in the build tree, in the installed library folder.
// A module that is missing or cannot be opened makes every metafile fail to load with the
// reason as the error's detail.
//
// The picture's own size: EMF from the header's frame (0.01 mm) at 96 pixels an inch, else
// from its device bounds; placeable WMF from its bounding box and units per inch, at 96
// pixels an inch; plain WMF, which carries no unit, one logical unit a pixel over what it
// draws, reduced to fit 2048 pixels a side.
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include "articles/picture_internal.h"
#include "metafile/metafile_module.h"

namespace corvane::picture_detail {
namespace {

constexpr double kScreenDpi = 96.0;
constexpr int kPlainWmfMaxSide = 2048;
constexpr std::uint32_t kEmrHeader = 1, kEmrEof = 14;
constexpr const char* kModuleVariable = "CORVANE_METAFILE_MODULE";
constexpr const char* kModuleFile = CORVANE_METAFILE_MODULE_FILE;

// The opened module's entry points, or why there are none.
struct MetafileModule {
  CorvaneMetafileDrawEmfFn drawEmf = nullptr;
  CorvaneMetafileDrawWmfFn drawWmf = nullptr;
  CorvaneMetafileFreeFn freeRaster = nullptr;
  std::string error;
};

std::atomic<bool> moduleLoaded{false};

std::vector<std::filesystem::path> ModuleCandidates() {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (const char* chosen = std::getenv(kModuleVariable); chosen && *chosen) {
    const fs::path whole = fs::absolute(chosen, ec);
    return {ec ? fs::path(chosen) : whole};
  }
  std::vector<fs::path> places;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && self.has_parent_path()) {
    places.push_back(self.parent_path() / kModuleFile);
    places.push_back((self.parent_path() / CORVANE_METAFILE_INSTALL_FROM_BIN / kModuleFile)
                         .lexically_normal());
  }
  places.push_back(CORVANE_METAFILE_BUILD_PATH);
  places.push_back(fs::path(CORVANE_METAFILE_INSTALL_DIR) / kModuleFile);
  return places;
}

MetafileModule OpenModule() {
  MetafileModule m;
  const std::vector<std::filesystem::path> places = ModuleCandidates();
  std::string path;
  for (const auto& place : places) {
    std::error_code ec;
    if (std::filesystem::exists(place, ec)) {
      path = place.string();
      break;
    }
  }
  if (path.empty()) {
    m.error = "the metafile module was not found (looked for";
    for (std::size_t i = 0; i < places.size(); ++i)
      m.error += (i ? ", " : " ") + places[i].string();
    m.error += ")";
    return m;
  }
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

// Takes the module's raster (or its error) and releases it. A size asked for (not 0) must be
// the raster's; no side may exceed maxSide.
Image TakeRaster(const MetafileModule& m, int ok, CorvaneMetafileRaster& raster,
                 long long wantWidth, long long wantHeight, int maxSide) {
  struct Release {
    const MetafileModule& m;
    CorvaneMetafileRaster& r;
    ~Release() { m.freeRaster(&r); }
  } release{m, raster};
  if (!ok) {
    Fail(raster.message ? raster.message : "Invalid metafile: it could not be drawn",
         raster.detail ? raster.detail : "");
  }
  if (!raster.rgb || raster.width <= 0 || raster.height <= 0 || raster.width > maxSide ||
      raster.height > maxSide || (wantWidth && raster.width != wantWidth) ||
      (wantHeight && raster.height != wantHeight))
    Fail("Invalid metafile: it could not be drawn", "the metafile module gave no usable picture");
  Image image = MakeImage(raster.width, raster.height, "metafile");
  std::memcpy(image.rgb.data(), raster.rgb, image.rgb.size());
  return image;
}

const MetafileModule& OpenedModule() {
  const MetafileModule& m = Module();
  if (!m.error.empty()) Fail("Invalid metafile: it could not be drawn", m.error);
  return m;
}

}  // namespace

bool MetafileModuleLoaded() {
  return moduleLoaded.load();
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

  const MetafileModule& m = OpenedModule();
  CorvaneMetafileRaster raster{};
  const int ok = m.drawEmf(q, copy.size(), static_cast<int>(width), static_cast<int>(height),
                           &raster);
  return TakeRaster(m, ok, raster, width, height, kMaxPictureSide);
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
    const long long height =
        std::llround((static_cast<double>(bottom) - top) * kScreenDpi / inch);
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

  const MetafileModule& m = OpenedModule();
  CorvaneMetafileRaster raster{};
  const int ok = m.drawWmf(reinterpret_cast<const unsigned char*>(copy.data()), copy.size(),
                           &frame, &raster);
  return TakeRaster(m, ok, raster, frame.width, frame.height,
                    frame.placeable ? kMaxPictureSide : kPlainWmfMaxSide);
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
