#include "core/allocator.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <cstdint>
#include <mutex>
#include <utility>

namespace corvane {

void TuneAllocator() {
#if defined(__GLIBC__)
  // Opening and saving a document allocates and frees, for every article, buffers of some
  // hundred kilobytes (a picture's JPEG, its decoded pixels, the upload copy). By default
  // glibc maps every block above its mmap threshold (128 KB at first) afresh, zeroed, and
  // gives the heap's free top back to the system once 128 KB lie there; it raises both
  // thresholds only after such a block has been freed, so the cost of an article depends
  // on what came before it. Fixed once here, before any thread starts, the buffers stay on
  // the heap from the first document on and freed ones are reused: only blocks of 32 MB
  // and more (the largest threshold glibc takes: whole files) get a mapping of their own,
  // and up to 64 MB of free heap top is kept for the next document.
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
#endif
}

#if defined(__linux__)
namespace {

// Gives the advice for the whole units of `unit` bytes that lie within the buffer.
void AdviseWholeUnits(void* data, std::size_t size, std::uintptr_t unit, int advice) {
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (start + unit - 1) & ~(unit - 1);
  const std::uintptr_t end = (start + size) & ~(unit - 1);
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, advice);
}

}  // namespace
#endif

void AdviseHugePages(void* data, std::size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  if (size >= 2 * kHuge) AdviseWholeUnits(data, size, kHuge, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

void PrepareForWriting(void* data, std::size_t size) {
  AdviseHugePages(data, size);
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  constexpr std::uintptr_t kPage = 4096;
  if (size >= 4 * kPage) AdviseWholeUnits(data, size, kPage, MADV_POPULATE_WRITE);
#endif
}

void PopulateForWriting(void* data, std::size_t size) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  constexpr std::uintptr_t kPage = 4096;
  if (size >= 4 * kPage) AdviseWholeUnits(data, size, kPage, MADV_POPULATE_WRITE);
#else
  (void)data;
  (void)size;
#endif
}

namespace {

constexpr std::size_t kSpareFrom = std::size_t{32} << 20;

std::mutex& SpareMutex() {
  static std::mutex m;
  return m;
}
Bytes& Spare() {
  static Bytes* spare = new Bytes();  // never destroyed: it may be used while the program ends
  return *spare;
}

}  // namespace

void KeepSpareBuffer(Bytes&& buffer) {
  if (buffer.capacity() < kSpareFrom) return;
  Bytes old;
  {
    std::lock_guard lock(SpareMutex());
    if (Spare().capacity() > buffer.capacity()) return;  // the larger one stays
    old = std::exchange(Spare(), std::move(buffer));
  }
}

Bytes TakeSpareBufferForOverwrite(std::size_t size) {
  if (size < kSpareFrom) return {};
  std::lock_guard lock(SpareMutex());
  if (Spare().capacity() < size) return {};
  return std::exchange(Spare(), Bytes());
}

Bytes TakeSpareBuffer(std::size_t size) {
  Bytes spare = TakeSpareBufferForOverwrite(size);
  spare.clear();
  return spare;
}

}  // namespace corvane
