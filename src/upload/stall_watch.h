// The idle limit of a transfer's bytes: a transfer must move kStallBytes within every idle
// time, so that a server that trickles a byte now and then is as stuck as a silent one. Each
// wait for bytes is due by Deadline(); what arrives is told with Moved().
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace corvane::upload {

class StallWatch {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::int64_t kStallBytes = 1024;

  explicit StallWatch(std::chrono::milliseconds idle) : idle_(idle), since_(Clock::now()) {}

  // When the transfer counts as stalled unless kStallBytes more arrive before.
  Clock::time_point Deadline() const { return since_ + idle_; }
  std::chrono::milliseconds Left() const {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(Deadline() - Clock::now());
    return left.count() > 0 ? left : std::chrono::milliseconds(1);
  }

  void Moved(std::size_t bytes) {
    moved_ += static_cast<std::int64_t>(bytes);
    if (moved_ >= kStallBytes) {
      moved_ = 0;
      since_ = Clock::now();
    }
  }

 private:
  std::chrono::milliseconds idle_;
  Clock::time_point since_;
  std::int64_t moved_ = 0;
};

}  // namespace corvane::upload
