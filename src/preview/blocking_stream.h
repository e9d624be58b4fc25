// A connected socket of the preview, read and written with blocking calls: the stream that
// Beast's synchronous reads and writes of a session go through.
#pragma once

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>

namespace corvane {

namespace net = boost::asio;
namespace beast = boost::beast;
using beast::error_code;
using std::chrono::milliseconds;

inline timeval ToTimeval(milliseconds t) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(t.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((t.count() % 1000) * 1000);
  return tv;
}

inline error_code LastError() {
  return error_code(errno, boost::system::system_category());
}

// A failed blocking read or write: its socket time-out ran out, or another error.
inline error_code IoError() {
  return errno == EAGAIN || errno == EWOULDBLOCK ? error_code(beast::error::timeout) : LastError();
}

// A connected socket, read and written with blocking calls (Beast's synchronous stream).
// The waits are the socket's own time-outs, so no timer is set up for every read and write:
// the reads of a request together end by the deadline set for it, and a write gives up when
// nothing of it has gone out for the write time-out.
class BlockingStream {
 public:
  // The socket comes with both time-outs set to `preset` (taken over from the listening
  // socket).
  BlockingStream(int fd, milliseconds preset) : fd_(fd), armed_(preset), sendTimeout_(preset) {}
  int Fd() const { return fd_; }

  // The reads from now on end by this much later.
  void ExpireAfter(milliseconds wait) {
    wait_ = wait;
    deadline_ = std::chrono::steady_clock::now() + wait;
    fresh_ = true;
  }
  // The header of a request is read from now on: its reads end, besides, `limit` after its
  // first byte came (at once when `started`: that byte is in the buffer already).
  void BeginHeader(bool started, milliseconds limit) {
    headerLimit_ = limit;
    headerExpired_ = false;
    header_ = true;
    headerSince_ = 0;
    if (started) HeaderStarted();
  }
  void EndHeader() {
    header_ = false;
    headerSince_ = 0;
  }
  // The reads from now on only drain a connection whose answer has gone out: a new
  // connection may take its slot whenever one waits, before any that waits on a header.
  void BeginLinger() {
    lingering_ = true;
    headerSince_ = kLingerSince;
  }
  // What HeaderSince() tells of a lingering connection: older than any header.
  static constexpr std::int64_t kLingerSince = 1;
  // When the first byte of the header being read came (steady clock ticks); 0 while none
  // has, or no header is being read. Read from other threads.
  std::int64_t HeaderSince() const { return headerSince_.load(std::memory_order_relaxed); }
  // Whether the last read ended because the header took too long.
  bool HeaderExpired() const { return headerExpired_; }
  // Whether a read waits for more of a request header now, or drains a connection whose
  // answer has gone out (read from other threads).
  bool WaitsOnHeader() const { return phase_.load() == kWaiting; }
  // From another thread, while a read waits for more of a header: the connection gives its
  // slot up, and that read and the ones after it end. False when the read has got bytes
  // meanwhile. Afterwards (on the stream's own thread) it tells whether that happened.
  bool GiveUpSlot() {
    int waiting = kWaiting;
    return phase_.compare_exchange_strong(waiting, kGivenUp);
  }
  bool GaveUpSlot() const { return phase_.load() == kGivenUp; }
  void SetWriteTimeout(milliseconds wait) {
    if (wait == sendTimeout_) return;
    const timeval tv = ToTimeval(wait);
    if (::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0) sendTimeout_ = wait;
  }
  // Writes end at once with operation_aborted once the flag is set.
  void SetForced(const std::atomic<bool>* forced) { forced_ = forced; }
  // Served from the loop: reads and writes first try without waiting. The first that would
  // have to wait calls `slow` once (the thread leaves the loop to the others) and then
  // waits as usual.
  void SetLoop(const std::function<void()>* slow) { slow_ = slow; }
  // Whether the last read took all there was (it got less than it had room for).
  bool Drained() const { return drained_; }
  // Between requests: takes what the client has sent into the buffer, without waiting,
  // sized as the parser's own reads are (the header limit is checked on what has come so
  // far, so a request is taken in the same pieces). 1: bytes came; 0: nothing yet; -1: the
  // connection closed or failed.
  int ReadNow(beast::flat_buffer& buffer) {
    const auto space = buffer.prepare(beast::read_size(buffer, 65536));
    const ssize_t n = Recv(space.data(), space.size(), MSG_DONTWAIT);
    if (n > 0) {
      buffer.commit(static_cast<std::size_t>(n));
      return 1;
    }
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
  }
  bool InLoop() const { return slow_ != nullptr; }
  void LeaveLoop() {
    if (!slow_) return;
    const auto* slow = slow_;
    slow_ = nullptr;
    (*slow)();
  }

  template <class MutableBufferSequence>
  std::size_t read_some(const MutableBufferSequence& buffers, error_code& ec) {
    ec = {};
    net::mutable_buffer buffer;
    for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers);
         ++it) {
      buffer = net::mutable_buffer(*it);
      if (buffer.size() > 0) break;
    }
    if (buffer.size() == 0) return 0;
    if (slow_) {
      const ssize_t n = Recv(buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (n > 0) fresh_ = false;
      if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return Received(n, ec);
      LeaveLoop();  // the rest of the request is still on its way
    }
    // The first read of a request may wait all of its time; later ones what is left of it.
    const auto now = std::chrono::steady_clock::now();
    milliseconds wait = wait_;
    if (!fresh_) wait = std::chrono::ceil<milliseconds>(deadline_ - now);
    fresh_ = false;
    // A header that has begun ends by its own limit, whenever that comes first.
    bool headerLimited = false;
    if (header_ && HeaderSince() != 0) {
      const auto left = std::chrono::ceil<milliseconds>(headerUntil_ - now);
      if (left < wait) {
        wait = left;
        headerLimited = true;
      }
    }
    if (wait <= milliseconds::zero()) {
      headerExpired_ = headerLimited;
      ec = beast::error::timeout;
      return 0;
    }
    if (wait != armed_) {
      const timeval tv = ToTimeval(wait);
      if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
        ec = LastError();
        return 0;
      }
      armed_ = wait;
    }
    // While it waits for more of a header, a new connection may take its slot; the bytes it
    // gets are taken only once it holds the slot again.
    const bool yields = header_ || lingering_;
    int busy = kBusy;
    if (yields && !phase_.compare_exchange_strong(busy, kWaiting)) {
      ec = net::error::operation_aborted;  // its slot was given up
      return 0;
    }
    const ssize_t got = Recv(buffer.data(), buffer.size(), 0);
    int waiting = kWaiting;
    if (yields && !phase_.compare_exchange_strong(waiting, kBusy)) {
      ec = net::error::operation_aborted;
      return 0;
    }
    const std::size_t n = Received(got, ec);
    if (ec == beast::error::timeout) headerExpired_ = headerLimited;
    return n;
  }
  template <class MutableBufferSequence>
  std::size_t read_some(const MutableBufferSequence& buffers) {
    error_code ec;
    const std::size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  // Header and body go out together in one call.
  template <class ConstBufferSequence>
  std::size_t write_some(const ConstBufferSequence& buffers, error_code& ec) {
    ec = {};
    if (forced_ && *forced_) {
      ec = net::error::operation_aborted;
      return 0;
    }
    constexpr std::size_t kMaxPieces = 16;
    iovec iov[kMaxPieces];
    std::size_t count = 0;
    for (auto it = net::buffer_sequence_begin(buffers);
         it != net::buffer_sequence_end(buffers) && count < kMaxPieces; ++it) {
      const net::const_buffer b(*it);
      if (b.size() == 0) continue;
      iov[count].iov_base = const_cast<void*>(b.data());
      iov[count].iov_len = b.size();
      ++count;
    }
    if (count == 0) return 0;
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = count;
    if (slow_) {
      std::size_t total = 0;
      for (std::size_t i = 0; i < count; ++i) total += iov[i].iov_len;
      ssize_t n = 0;
      do n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
      while (n < 0 && errno == EINTR);
      if (n >= 0 && static_cast<std::size_t>(n) == total) return total;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        ec = LastError();
        return 0;
      }
      LeaveLoop();  // the client takes it more slowly: the rest goes out waiting
      if (n > 0) return static_cast<std::size_t>(n);
    }
    while (true) {
      const ssize_t n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno == EINTR) continue;
      ec = IoError();
      return 0;
    }
  }
  template <class ConstBufferSequence>
  std::size_t write_some(const ConstBufferSequence& buffers) {
    error_code ec;
    const std::size_t n = write_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

 private:
  // One receive, again when a signal cut it short; notes whether it took all there was.
  ssize_t Recv(void* data, std::size_t size, int flags) {
    ssize_t n = 0;
    do n = ::recv(fd_, data, size, flags);
    while (n < 0 && errno == EINTR);
    if (n > 0) drained_ = static_cast<std::size_t>(n) < size;
    if (n > 0 && header_ && HeaderSince() == 0) HeaderStarted();
    return n;
  }
  void HeaderStarted() {
    const auto now = std::chrono::steady_clock::now();
    headerUntil_ = now + headerLimit_;
    headerSince_ = std::max<std::int64_t>(kLingerSince + 1, now.time_since_epoch().count());
  }
  // What read_some returns for a receive's result.
  static std::size_t Received(ssize_t n, error_code& ec) {
    if (n > 0) return static_cast<std::size_t>(n);
    ec = n == 0 ? error_code(net::error::eof) : IoError();
    return 0;
  }

  int fd_;
  milliseconds wait_{0};
  milliseconds armed_;        // the receive time-out the socket has now
  milliseconds sendTimeout_;  // and its send time-out
  std::chrono::steady_clock::time_point deadline_;
  bool fresh_ = false;
  const std::atomic<bool>* forced_ = nullptr;
  const std::function<void()>* slow_ = nullptr;
  bool drained_ = false;
  // The header being read: its limit, when it ends, and when its first byte came.
  bool header_ = false;
  bool lingering_ = false;
  bool headerExpired_ = false;
  milliseconds headerLimit_{0};
  std::chrono::steady_clock::time_point headerUntil_;
  std::atomic<std::int64_t> headerSince_{0};
  // What the stream's thread does: anything but waiting for more of a header, waiting so
  // (the slot may be given up then), or given up.
  enum Phase : int { kBusy, kWaiting, kGivenUp };
  std::atomic<int> phase_{kBusy};
};

}  // namespace corvane
