// The preview's listener and connections on Boost.Beast. A pool of connection threads,
// started as connections come and reused afterwards (never more than the connection limit),
// serves the connections. One per core (the loop) waits on an epoll set holding the
// listening sockets and every kept-open connection between its requests, and serves what
// comes on the spot: it accepts, reads the request that is there, asks the request handler
// and writes the answer without waiting, then takes the next event. A busy server thus
// answers request after request without a thread being put to sleep and woken for each.
// Whatever would have to wait (the rest of a request still on its way, a client that reads
// slowly, the document held by the window, a refusal that lingers) is served on with
// blocking calls and time-outs, by the same thread, which leaves its place in the loop to
// another one. The accepting thread steps in only while every connection thread is busy: it
// takes the connections then, holds one beyond the limit for a moment and refuses it when
// no slot frees. While every slot is taken, a new connection takes the slot of one that
// lingers after a refused request, or else of the one that has waited longest on a request
// header, or else of one kept open with no request under way: clients that send a header a
// byte at a time, or open connections and say nothing, thus never keep anyone else out;
// only answers being made and written count against the limit for good.
#include "preview/preview_server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "core/errors.h"
#include "preview/follow_page.h"
#include "preview/request_handler.h"
#include "preview/ssi.h"

namespace corvane {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using beast::error_code;
using std::chrono::milliseconds;

namespace {
// A refused or rejected connection is drained this long so the client reads our answer.
constexpr auto kLingerTime = std::chrono::seconds(2);

// How long a connection beyond the limit waits for a free slot before it is refused.
constexpr auto kSlotWaitStep = std::chrono::milliseconds(10);
constexpr int kSlotWaitSteps = 10;

// The event stream of the follow page: how long the browser waits before it asks again, and
// how long longer while the streams waiting already are as many as they may be.
constexpr int kEventRetryMs = 300;
constexpr int kEventBusyRetryMs = 3000;
// Changes come in bursts while someone types: an event waits for a pause this long, and at
// most the longer time after the first change, so the page reloads once, within a second.
constexpr auto kEventSettle = std::chrono::milliseconds(150);
constexpr auto kEventSettleMost = std::chrono::milliseconds(500);

BytesView View(beast::string_view s) { return BytesView(s.data(), s.size()); }

timeval ToTimeval(milliseconds t) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(t.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((t.count() % 1000) * 1000);
  return tv;
}

error_code LastError() { return error_code(errno, boost::system::system_category()); }

// A failed blocking read or write: its socket time-out ran out, or another error.
error_code IoError() {
  return errno == EAGAIN || errno == EWOULDBLOCK ? error_code(beast::error::timeout)
                                                 : LastError();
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
      do
        n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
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
    do
      n = ::recv(fd_, data, size, flags);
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

// Whether the document is free to read, or soon: another thread of the loop holds it only
// for a moment, while the window may hold it for longer.
bool DocumentFree(SiteDocument& doc) {
  auto& lock = doc.PreviewLock();
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
  do {
    if (lock.try_lock()) {
      lock.unlock();
      return true;
    }
    std::this_thread::yield();
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

}  // namespace

class Session;

// How a session's turn on a thread ended: its connection waits for the next request in the
// loop's set, or it is over.
enum class Ended { Park, Close };

struct PreviewServer::Core {
  Core(SiteDocument& d, PreviewServerSettings s) : doc(d), settings(s) {
    const int wanted = settings.loopThreads > 0
                           ? settings.loopThreads
                           : static_cast<int>(std::thread::hardware_concurrency());
    maxLoopers = std::clamp(wanted, 1, std::max(1, settings.maxConnections));
    loop = ::epoll_create1(EPOLL_CLOEXEC);
    wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kWakeTag;
    if (loop >= 0 && (wake < 0 || ::epoll_ctl(loop, EPOLL_CTL_ADD, wake, &event) != 0)) {
      ::close(loop);
      loop = -1;  // no loop: every connection keeps a thread, which reads with waiting calls
    }
  }
  ~Core();
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // The tags of the loop set's events: the wake descriptor, a listening socket (its
  // listener's id and index), or else a parked session's id.
  static constexpr std::uint64_t kWakeTag = ~std::uint64_t{0};
  static constexpr std::uint64_t kListenTag = std::uint64_t{1} << 62;
  static std::uint64_t ListenTag(std::uint64_t listener, std::size_t index) {
    return kListenTag | (listener << 1) | index;
  }
  // Puts a descriptor into the loop set (EPOLL_CTL_ADD) or arms it again (EPOLL_CTL_MOD): a
  // listening socket for one event, a connection for an event whenever bytes come.
  int Watch(int op, int fd, std::uint64_t tag) const {
    epoll_event event{};
    event.events = (tag & kListenTag) ? EPOLLIN | EPOLLONESHOT : EPOLLIN | EPOLLET;
    event.data.u64 = tag;
    return ::epoll_ctl(loop, op, fd, &event);
  }
  // Under the mutex: the listening socket of an event's tag; -1 when its listener closed
  // meanwhile (its sockets left the set).
  int ListeningFd(std::uint64_t tag) const;

  SiteDocument& doc;
  const PreviewServerSettings settings;
  std::function<void(const RequestLogEntry&)> log;

  // An accepted connection with its slot taken, waiting for a connection thread.
  struct Job {
    int fd;
    int epoch;
  };

  std::mutex mutex;
  std::condition_variable ended;  // a connection ended
  std::condition_variable work;   // a job came, a place in the loop is free, or the pool ends
  int active = 0;                 // connections with a slot, not yet ended
  // Event streams waiting for a change; each holds a slot and a thread, so only a third of
  // the slots may wait at once, and each for a bounded time.
  std::atomic<int> eventWaiters{0};
  int stopEpoch = 0;              // raised by every stop; older connections close
  // Every connection with its session, by id: served on a thread, or parked in the loop
  // set waiting for its next request. The parked ones also stand in the order in which
  // their idle time runs out (they all wait the same time, so the oldest goes first).
  std::unordered_map<std::uint64_t, std::unique_ptr<Session>> connections;
  std::list<Session*> parkedOrder;
  std::uint64_t sessionIds = 0;
  std::deque<Job> jobs;
  std::vector<std::thread> workers;  // the connection threads, joined when the server ends
  std::size_t idle = 0;              // connection threads waiting on `work`
  Listener* listening = nullptr;     // the running listener
  std::uint64_t listeners = 0;       // listeners opened so far, for their ids
  // The loop: one epoll set with the listening sockets (armed for one event at a time) and
  // the connections (an event whenever bytes come). Up to maxLoopers threads (one per core)
  // wait on it and serve what comes on the spot, so a busy server takes the next request
  // without being woken for it. Bytes for a connection being served only mark it, and its
  // thread goes on with it. A thread whose connection would have to wait (a request still coming, a
  // client reading slowly, the document in use) leaves the loop to another thread and goes
  // on with waiting calls.
  int loop = -1;
  int maxLoopers = 1;
  int loopers = 0;  // threads in the loop: waiting on the set or serving what it gave
  int wake = -1;    // set for good when the pool ends
  bool quit = false;

  // Under the mutex, where there is no loop (no epoll set could be made): queues a
  // connection and starts a connection thread when none is free. False when no thread can
  // take it.
  bool Enqueue(Job job);
  // Under the mutex: a thread to fill a free place in the loop (woken or started); while
  // none can be had, the accepting thread takes the connections.
  void Promote();
  bool StartThread();

  // A connection thread: serves connections from the loop or from the queue until the pool
  // ends.
  void Work();
  // The events a loop thread took from the set in one wait and has not served yet.
  struct Taken {
    std::array<epoll_event, 8> events;
    int count = 0;
    int next = 0;
  };
  // Waits on the loop set when nothing taken is left (entered and left under the lock): the
  // session to serve, or none.
  Session* NextFromLoop(std::unique_lock<std::mutex>& lock, Taken& taken);
  // Under the mutex: events taken and not served are armed again for the other threads.
  void GiveBack(Taken& taken);
  // Under the mutex: a connection taken from a listening socket, or none.
  Session* Accept(std::uint64_t tag, std::unique_lock<std::mutex>& lock);
  // Under the mutex: a session for an accepted connection, to be served by the caller.
  Session* NewSession(int fd, int epoch);
  // Under the mutex: a served session is parked in the loop set or closed. True when bytes
  // came for it meanwhile: the caller serves it again.
  bool Finish(Session* session, Ended how);
  void CloseSession(Session* session);
  // Under the mutex: closes the parked connections whose idle time ran out (all with `all`).
  void ExpireParked(bool all);
  // Under the mutex, while every slot is taken: frees one for a new connection, true when it
  // did. A connection that lingers after a refusal, or else the one that has waited longest
  // on the header of a request, gives its slot up (its thread closes it without an answer);
  // without one, the connection kept open the longest with no request under way.
  // Connections whose answer is being made or written keep theirs, so only that many of
  // them refuse a new one.
  bool FreeSlot();
};

// One connection, served on a connection thread with blocking calls, or parked in the loop
// set between requests.
class Session {
 public:
  Session(PreviewServer::Core* core, int fd, int epoch, std::uint64_t id)
      : id(id), core_(core), stream_(fd, core->settings.idleTimeout) {
    if (epoch != core_->stopEpoch) stop_ = true;
    stream_.SetForced(&forced_);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Serves the requests that have come, until the connection ends (Close) or has nothing
  // more to read for now (Park). With `slow`, the thread serves it from the loop.
  Ended Serve(const std::function<void()>* slow);
  int Fd() const { return stream_.Fd(); }
  bool Stopping() const { return stop_; }

  // From another thread, under the core's mutex: close when idle, or after the response.
  void RequestStop() {
    stop_ = true;
    // A waiting read ends at once as if the client had closed.
    if (reading_) ::shutdown(stream_.Fd(), SHUT_RD);
  }
  // From another thread, under the core's mutex: close now, whatever is being written.
  void ForceStop() {
    stop_ = true;
    forced_ = true;
    ::shutdown(stream_.Fd(), SHUT_RDWR);
  }
  // Whether its thread waits for more of the header of a request; and since when the first
  // byte of that header came (0: none yet).
  bool WaitsOnHeader() const { return stream_.WaitsOnHeader(); }
  std::int64_t HeaderSince() const { return stream_.HeaderSince(); }
  // From another thread, under the core's mutex: a connection that waits on a request header
  // gives its slot to a new connection and is closed without an answer. False when bytes
  // came for it meanwhile (it keeps its slot).
  bool GiveUpSlot() {
    if (!stream_.GiveUpSlot()) return false;
    stop_ = true;
    ::shutdown(stream_.Fd(), SHUT_RDWR);  // the waiting read ends at once
    slotGiven = true;
    return true;
  }

  const std::uint64_t id;
  // Under the core's mutex: whether a thread serves it; whether bytes came meanwhile; whether
  // it is in the loop set; and, parked, when it is closed unless a request comes, and where
  // it stands in the core's order.
  bool served = true;
  bool moreCame = false;
  bool registered = false;
  std::chrono::steady_clock::time_point deadline;
  std::list<Session*>::iterator place;
  // Under the core's mutex: its slot went to a new connection, and is no longer counted.
  bool slotGiven = false;

 private:
  void SendHeaderTimeout();
  bool Answer(http::request<http::string_body>& req);
  // The preview's own folder: the follow page, and its event stream, which waits (off the
  // loop) until the document changes or the stream's time is up.
  void ServeOwn(const Bytes& path, BytesView query, BytesView lastEventId,
                PreviewResponse& answer);
  void SendError(http::status status, unsigned version);
  template <class Body>
  error_code Write(http::response<Body>& res, bool headOnly);
  error_code WriteAll(BytesView header, BytesView body);
  void Linger();
  void Close();

  PreviewServer::Core* core_;
  BlockingStream stream_;
  beast::flat_buffer buffer_;
  std::string header_;  // the header of the answer being written
  std::atomic<bool> stop_{false};
  std::atomic<bool> forced_{false};
  std::atomic<bool> reading_{false};
};

// The write time-out is an idle limit: it starts again whenever a piece of the answer has
// gone out, so a slow but steady reader gets the whole of a large file.
template <class Body>
error_code Session::Write(http::response<Body>& res, bool headOnly) {
  http::response_serializer<Body> sr{res};
  error_code ec;
  if (headOnly)
    http::write_header(stream_, sr, ec);
  else
    http::write(stream_, sr, ec);
  return ec;
}

Ended Session::Serve(const std::function<void()>* slow) {
  const auto& settings = core_->settings;
  stream_.SetLoop(slow);
  stream_.SetWriteTimeout(settings.idleTimeout);
  Ended how = Ended::Close;
  bool first = true;
  while (!stop_) {
    // A connection with nothing to read waits for its next request in the loop set, where
    // it holds no thread. The loop gave this one because it has something to read; after
    // an answer served from the loop it goes straight back (the set tells at once if the
    // next request is there already), while a thread that left the loop looks first.
    if (buffer_.size() == 0 && core_->loop >= 0) {
      if (!first && stream_.InLoop() && stream_.Drained()) {
        how = Ended::Park;
        break;
      }
      const int got = stream_.ReadNow(buffer_);
      if (got == 0) how = Ended::Park;
      if (got <= 0) break;
    }
    first = false;
    http::request_parser<http::string_body> parser;
    parser.header_limit(settings.maxHeader);
    parser.body_limit(settings.maxBody);
    stream_.ExpireAfter(settings.idleTimeout);
    reading_ = true;
    if (stop_) break;  // a stop that came before the read could be woken
    error_code ec;
    stream_.BeginHeader(buffer_.size() > 0, settings.headerTimeout);
    http::read_header(stream_, buffer_, parser, ec);
    stream_.EndHeader();
    if (stream_.GaveUpSlot()) break;  // a new connection took its slot
    if (ec == beast::error::timeout && stream_.HeaderExpired()) {
      reading_ = false;
      SendHeaderTimeout();
      break;
    }
    // A transfer coding the server does not implement leaves the body's end unknown: the
    // request is refused before its body is read and the connection ends, so that what
    // follows is never taken for a request of its own.
    if (!ec) {
      if (const auto codings = parser.get().equal_range(http::field::transfer_encoding);
          codings.first != codings.second) {
        Bytes joined;
        for (auto it = codings.first; it != codings.second; ++it)
          joined.append(it->value().data(), it->value().size()).append(",");
        if (!TransferCodingsImplemented(joined)) {
          reading_ = false;
          SendError(http::status::not_implemented, parser.get().version() == 10 ? 10 : 11);
          break;
        }
      }
    }
    if (!ec && !parser.is_done()) http::read(stream_, buffer_, parser, ec);
    reading_ = false;
    if (ec == http::error::header_limit) {
      // The parser fills in the target once the request line is complete: without it the
      // request line itself was too long.
      SendError(parser.get().target().empty() ? http::status::uri_too_long
                                              : http::status::request_header_fields_too_large,
                11);
      break;
    }
    if (ec == http::error::body_limit) {
      SendError(http::status::payload_too_large, 11);
      break;
    }
    if (ec && ec.category() == http::make_error_code(http::error::bad_target).category() &&
        ec != http::error::end_of_stream && ec != http::error::partial_message) {
      SendError(http::status::bad_request, 11);  // a malformed request
      break;
    }
    if (ec) break;  // closed, timed out or stopped
    if (!Answer(parser.get())) break;
  }
  reading_ = false;
  stream_.SetLoop(nullptr);
  if (how == Ended::Park && !stop_) return Ended::Park;
  Close();
  return Ended::Close;
}

bool Session::Answer(http::request<http::string_body>& req) {
  const auto& settings = core_->settings;
  const unsigned version = req.version() == 10 ? 10 : 11;
  const std::string method(req.method_string());
  const std::string target(req.target());
  if (method.size() + target.size() + 10 > settings.maxRequestLine) {
    SendError(http::status::uri_too_long, version);
    return false;
  }
  if (req.count(http::field::host) > 1 ||
      (version == 11 && req.count(http::field::host) == 0)) {
    SendError(http::status::bad_request, version);
    return false;
  }
  // An absolute form ("http://host/x.htm") names the host the request is for in place of
  // the Host field: a foreign one is refused like a foreign Host.
  const std::optional<BytesView> named = AbsoluteFormHost(target);
  const bool hostAllowed =
      (req.count(http::field::host) == 0 || HostAllowed(View(req[http::field::host]))) &&
      (!named || HostAllowed(*named));
  // A request for a foreign host gets its refusal and the connection ends.
  const bool keepAlive = hostAllowed && KeepAliveRequested(View(req[http::field::connection]));

  const bool keep = keepAlive && !stop_;
  bool allow = false;  // the Allow field of a 405
  PreviewResponse answer;
  std::optional<Bytes> path;
  const bool head = req.method() == http::verb::head;
  if (!hostAllowed) {
    answer.status = 403;
    answer.body = "<h1>403 Forbidden</h1>";
  } else if (req.method() != http::verb::get && !head && req.method() != http::verb::post) {
    answer.status = 405;
    answer.body = "<h1>405 Method Not Allowed</h1>";
    allow = true;
  } else if (!(path = RequestPath(target))) {
    answer.status = 400;
    answer.body = "<h1>400 Bad Request</h1>";
  } else if (IsPreviewOwnPath(*path)) {
    BytesView query(target);
    query = query.substr(0, query.find('#'));
    const std::size_t mark = query.find('?');
    query = mark == BytesView::npos ? BytesView() : query.substr(mark + 1);
    ServeOwn(*path, query, View(req["Last-Event-ID"]), answer);
  } else {
    // A request that would wait for the document (the window is changing it) leaves the
    // loop to the other threads first.
    if (stream_.InLoop() && !DocumentFree(core_->doc)) stream_.LeaveLoop();
    try {
      IdHTTPServer1CommandGet(core_->doc, *path, answer);
    } catch (const std::exception& e) {
      answer = PreviewResponse();
      answer.status = 500;
      answer.contentType = "text/plain";
      answer.body = e.what();
    } catch (...) {
      answer = PreviewResponse();
      answer.status = 500;
      answer.contentType = "text/plain";
      answer.body = "Internal error";
    }
  }

  // A plain file goes out from disk in pieces, never whole in memory.
  if (answer.file.IsOpen()) {
    http::response<http::file_body> fres{static_cast<http::status>(answer.status), version};
    fres.set(http::field::server, kServerSoftware);
    fres.set(http::field::content_type, answer.contentType);
    fres.keep_alive(keep);
    beast::file file;
    error_code ec;
    file.native_handle(answer.file.Release());
    fres.body().reset(std::move(file), ec);
    if (!ec) {
      fres.prepare_payload();
      const std::uint64_t size = fres.body().size();
      const bool ok = !Write(fres, head);
      if (core_->log) core_->log({method, target, answer.status, static_cast<std::size_t>(size)});
      return ok && fres.keep_alive();
    }
    answer.status = 500;
    answer.contentType = "text/plain";
    answer.body = "Cannot read file: " + ec.message();
  }
  // The header as Beast writes it, made in a buffer the session keeps; the body goes out
  // from where it is (a page kept by the handler is not copied), in the same write.
  const BytesView body = answer.Body();
  std::string& h = header_;
  char number[24];
  const auto append = [&h, &number](auto value) {
    h.append(number, static_cast<std::size_t>(
                         std::to_chars(number, number + sizeof number, value).ptr - number));
  };
  h.clear();
  h += version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  append(answer.status);
  h += ' ';
  const auto reason = http::obsolete_reason(static_cast<http::status>(answer.status));
  h.append(reason.data(), reason.size());
  h += "\r\nServer: ";
  h += kServerSoftware;
  h += "\r\n";
  if (version == 11 && !keep) h += "Connection: close\r\n";
  if (version == 10 && keep) h += "Connection: keep-alive\r\n";
  if (allow) h += "Allow: GET, HEAD, POST\r\n";
  if (answer.noStore) h += "Cache-Control: no-store\r\n";
  h += "Content-Type: ";
  h += answer.contentType;
  h += "\r\nContent-Length: ";
  append(body.size());
  h += "\r\n\r\n";
  const bool ok = !WriteAll(h, head ? BytesView() : body);
  if (core_->log) core_->log({method, target, answer.status, body.size()});
  return ok && keep;
}

void Session::ServeOwn(const Bytes& path, BytesView query, BytesView lastEventId,
                       PreviewResponse& answer) {
  ChangeSignal& changes = core_->doc.Changes();
  if (path != kEventsPath) return ServeOwnPage(path, query, changes.Count(), answer);
  answer.contentType = "text/event-stream";
  answer.noStore = true;
  const std::optional<std::uint64_t> known = KnownChange(lastEventId, query);
  std::uint64_t now = changes.Count();
  // A stream that knows of no change learns the count; one that missed a change hears of it.
  if (!known || *known != now) {
    answer.body = EventStreamAnswer(now, known.has_value(), kEventRetryMs);
    return;
  }
  const int most = std::max(1, core_->settings.maxConnections / 3);
  if (core_->eventWaiters.fetch_add(1) >= most) {
    core_->eventWaiters.fetch_sub(1);
    answer.body = EventStreamAnswer(std::nullopt, false, kEventBusyRetryMs);
    return;
  }
  stream_.LeaveLoop();  // the wait must not hold up the connections served from the loop
  const std::function<bool()> stop = [this] { return stop_.load(); };
  now = changes.WaitForChange(*known, core_->settings.eventWait, stop);
  const auto settleUntil = std::chrono::steady_clock::now() + kEventSettleMost;
  while (now != *known && !stop() && std::chrono::steady_clock::now() < settleUntil) {
    const std::uint64_t later = changes.WaitForChange(now, kEventSettle, stop);
    if (later == now) break;
    now = later;
  }
  core_->eventWaiters.fetch_sub(1);
  answer.body = now == *known ? EventStreamAnswer(std::nullopt, false, kEventRetryMs)
                              : EventStreamAnswer(now, true, kEventRetryMs);
}

error_code Session::WriteAll(BytesView header, BytesView body) {
  std::array<net::const_buffer, 2> pieces{net::buffer(header.data(), header.size()),
                                          net::buffer(body.data(), body.size())};
  beast::buffers_suffix<std::array<net::const_buffer, 2>> rest(pieces);
  error_code ec;
  while (beast::buffer_bytes(rest) > 0) {
    const std::size_t n = stream_.write_some(rest, ec);
    if (ec) return ec;
    rest.consume(n);
  }
  return ec;
}

void Session::SendError(http::status status, unsigned version) {
  http::response<http::string_body> res{status, version};
  res.set(http::field::server, kServerSoftware);
  res.set(http::field::content_type, "text/html");
  res.keep_alive(false);
  res.body() = "<h1>" + std::to_string(static_cast<int>(status)) + " " +
               std::string(http::obsolete_reason(status)) + "</h1>";
  res.prepare_payload();
  if (!Write(res, false)) Linger();
  if (core_->log) core_->log({"", "", static_cast<int>(status), res.body().size()});
}

// A header that did not come whole in time: 408, and the connection ends. What the client
// has sent so far is taken first, so that closing does not reset the connection before the
// client reads the answer; there is no lingering, so the slot is free at once.
void Session::SendHeaderTimeout() {
  char scratch[16 * 1024];
  for (int i = 0; i < 4 && ::recv(Fd(), scratch, sizeof scratch, MSG_DONTWAIT) > 0; ++i) {
  }
  const std::string body = "<h1>408 Request Timeout</h1>";
  const std::string answer = std::string("HTTP/1.1 408 Request Timeout\r\nServer: ") +
                             kServerSoftware +
                             "\r\nConnection: close\r\nContent-Type: text/html\r\n"
                             "Content-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body;
  [[maybe_unused]] const ssize_t sent =
      ::send(Fd(), answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (core_->log) core_->log({"", "", 408, body.size()});
}

// Reads and drops what the client still sends, for a short while, so that closing does not
// reset the connection before the client has read the answer.
void Session::Linger() {
  stream_.LeaveLoop();
  ::shutdown(stream_.Fd(), SHUT_WR);
  stream_.ExpireAfter(kLingerTime);
  stream_.BeginLinger();
  std::uint64_t dropped = 0;
  char scratch[16 * 1024];
  error_code ec;
  while (!ec && !forced_ && dropped < 4 * core_->settings.maxBody)
    dropped += stream_.read_some(net::buffer(scratch), ec);
}

// The socket itself is closed once the session has left the core's sets.
void Session::Close() { ::shutdown(stream_.Fd(), SHUT_RDWR); }

PreviewServer::Core::~Core() {
  if (loop >= 0) ::close(loop);
  if (wake >= 0) ::close(wake);
}

// The accepting side of one running server: the listening sockets (in the loop set while it
// runs), and the accepting thread that takes connections while every connection thread is
// busy and refuses the ones beyond the limit.
struct PreviewServer::Listener {
  net::io_context ioc{1};
  net::executor_work_guard<net::io_context::executor_type> guard{ioc.get_executor()};
  std::vector<int> fds;  // the listening sockets, non-blocking
  std::vector<tcp> protocols;
  std::vector<std::shared_ptr<tcp::acceptor>> acceptors;  // the accepting thread's, while armed
  bool armed = false;                                     // under the core's mutex
  std::uint64_t id = 0;                                   // under the core's mutex
  std::thread thread;
  int port = 0;
  Core* core = nullptr;

  // Stops accepting: the listening sockets close and the thread ends. Connections go on.
  void Close() {
    if (thread.joinable()) {
      {
        std::lock_guard lock(core->mutex);
        if (core->listening == this) core->listening = nullptr;
        armed = false;
        // Connections are taken from the sockets only under the mutex, by threads that
        // check the listener first, so they are not touched again once out of the set.
        if (core->loop >= 0)
          for (int fd : fds) ::epoll_ctl(core->loop, EPOLL_CTL_DEL, fd, nullptr);
      }
      net::post(ioc, [this] {
        ReleaseAcceptors();
        ioc.stop();
      });
      thread.join();
    }
    for (int fd : fds) ::close(fd);
    fds.clear();
  }
  ~Listener() { Close(); }

  // Under the core's mutex: the accepting thread takes connections, or stops taking them.
  void Arm() {
    if (armed) return;
    armed = true;
    net::post(ioc, [this] {
      if (!acceptors.empty()) return;
      for (std::size_t i = 0; i < fds.size(); ++i) {
        auto acceptor = std::make_shared<tcp::acceptor>(ioc);
        error_code ec;
        acceptor->assign(protocols[i], fds[i], ec);
        if (ec) continue;
        acceptors.push_back(acceptor);
        Accept(acceptor);
      }
    });
  }
  void Disarm() {
    if (!armed) return;
    armed = false;
    net::post(ioc, [this] { ReleaseAcceptors(); });
  }
  // The listening sockets stay open; only the accepting thread lets go of them.
  void ReleaseAcceptors() {
    for (auto& acceptor : acceptors) {
      error_code ec;
      acceptor->release(ec);
    }
    acceptors.clear();
  }

  void Accept(std::shared_ptr<tcp::acceptor> acceptor) {
    acceptor->async_accept([this, acceptor](error_code ec, tcp::socket socket) {
      if (!ec) Hand(std::move(socket));
      if (ec == net::error::operation_aborted || !acceptor->is_open()) return;
      if (ec) {
        // Out of descriptors and the like: try again shortly instead of spinning.
        auto timer = std::make_shared<net::steady_timer>(ioc, std::chrono::milliseconds(50));
        timer->async_wait([this, acceptor, timer](error_code e) {
          if (!e && acceptor->is_open()) Accept(acceptor);
        });
        return;
      }
      Accept(acceptor);
    });
  }

  // A connection that finds every slot taken takes one given up by a connection that waits
  // on a header or for its next request; where none does, it waits a moment for one to free
  // (a client that closes and reconnects at once may come back before the old thread has
  // ended); then it is refused.
  void Hand(tcp::socket socket, int waited = 0) {
    int epoch = 0;
    bool full = false;
    {
      std::lock_guard lock(core->mutex);
      full = core->active >= core->settings.maxConnections && !core->FreeSlot();
      if (!full) {
        ++core->active;
        epoch = core->stopEpoch;
      }
    }
    if (full && waited >= kSlotWaitSteps) return Reject(std::move(socket));
    if (full) {
      struct Waiting {
        Waiting(tcp::socket s, net::io_context& ioc) : socket(std::move(s)), timer(ioc) {}
        tcp::socket socket;
        net::steady_timer timer;
      };
      auto w = std::make_shared<Waiting>(std::move(socket), ioc);
      w->timer.expires_after(kSlotWaitStep);
      w->timer.async_wait([this, w, waited](error_code ec) {
        if (!ec) Hand(std::move(w->socket), waited + 1);
      });
      return;
    }
    error_code ec;
    const int fd = socket.release(ec);
    std::lock_guard lock(core->mutex);
    if (!ec && core->loop >= 0) {
      // It waits for its request in the loop set like a kept-open connection; the next
      // thread back in the loop serves it.
      if (Session* session = core->NewSession(fd, epoch)) core->Finish(session, Ended::Park);
      return;
    }
    if (ec || !core->Enqueue({fd, epoch})) {
      if (!ec) ::close(fd);
      --core->active;
      core->ended.notify_all();
    }
  }

  // A connection beyond the limit gets only the too-many-connections line.
  void Reject(tcp::socket socket) {
    struct Rejected {
      Rejected(tcp::socket s, net::io_context& ioc) : socket(std::move(s)), timer(ioc) {}
      tcp::socket socket;
      net::steady_timer timer;
      char scratch[4096];
    };
    auto r = std::make_shared<Rejected>(std::move(socket), ioc);
    error_code ec;
    const std::string line = std::string(kMaxConnectionReply) + "\r\n";
    net::write(r->socket, net::buffer(line), ec);
    r->socket.shutdown(tcp::socket::shutdown_send, ec);
    r->timer.expires_after(kLingerTime);
    r->timer.async_wait([r](error_code) {
      error_code e;
      r->socket.close(e);
    });
    Drain(r);
  }

  template <class R>
  static void Drain(std::shared_ptr<R> r) {
    r->socket.async_read_some(net::buffer(r->scratch), [r](error_code ec, std::size_t) {
      if (!ec) return Drain(r);
      error_code e;
      r->timer.cancel();
      r->socket.close(e);
    });
  }
};

bool PreviewServer::Core::StartThread() {
  if (workers.size() >= static_cast<std::size_t>(settings.maxConnections)) return false;
  try {
    workers.emplace_back([this] { Work(); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

bool PreviewServer::Core::Enqueue(Job job) {
  jobs.push_back(job);
  if (idle > 0) {
    work.notify_one();
    return true;
  }
  if (!StartThread() && workers.empty()) {
    jobs.pop_back();
    return false;
  }
  return true;
}

void PreviewServer::Core::Promote() {
  if (quit || loop < 0 || loopers >= maxLoopers) return;
  if (idle > 0)
    work.notify_one();
  else if (!StartThread() && loopers == 0 && listening)
    listening->Arm();  // every thread is busy: the accepting thread takes connections
}

Session* PreviewServer::Core::NewSession(int fd, int epoch) {
  try {
    auto session = std::make_unique<Session>(this, fd, epoch, ++sessionIds);
    Session* s = session.get();
    connections.emplace(s->id, std::move(session));
    return s;
  } catch (...) {
    ::close(fd);  // out of memory: the connection is closed
    --active;
    ended.notify_all();
    return nullptr;
  }
}

void PreviewServer::Core::CloseSession(Session* session) {
  const int fd = session->Fd();
  if (!session->served) parkedOrder.erase(session->place);
  const bool counted = !session->slotGiven;
  connections.erase(session->id);
  ::close(fd);  // leaves the loop set by itself
  if (counted) --active;
  ended.notify_all();
}

namespace {
// Whether bytes wait to be read on the socket: its connection is not idle, and a header
// waiting there is being read on.
bool BytesWaiting(int fd) {
  char c = 0;
  return ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}
}  // namespace

bool PreviewServer::Core::FreeSlot() {
  // A few tries: a header may come whole just as its connection is picked.
  for (int tries = 0; tries < 4; ++tries) {
    Session* oldest = nullptr;
    std::int64_t since = 0;
    for (const auto& [id, s] : connections) {
      if (!s->served || s->slotGiven || !s->WaitsOnHeader()) continue;
      const std::int64_t t = s->HeaderSince();
      // A header with bytes waiting is being read on; a lingering connection only drains.
      if (t != 0 && (!oldest || t < since) &&
          (t == BlockingStream::kLingerSince || !BytesWaiting(s->Fd()))) {
        oldest = s.get();
        since = t;
      }
    }
    if (!oldest) break;
    if (oldest->GiveUpSlot()) {
      --active;
      return true;
    }
  }
  // A parked connection whose next request has come already is served soon: not idle.
  for (Session* s : parkedOrder) {
    if (!BytesWaiting(s->Fd())) {
      CloseSession(s);  // kept open the longest with nothing to do
      return true;
    }
  }
  // Where there is no loop, a connection waits for its next request on its thread.
  for (const auto& [id, s] : connections) {
    if (s->served && !s->slotGiven && s->WaitsOnHeader() && s->HeaderSince() == 0 &&
        !BytesWaiting(s->Fd()) && s->GiveUpSlot()) {
      --active;
      return true;
    }
  }
  return false;
}

bool PreviewServer::Core::Finish(Session* session, Ended how) {
  if (how == Ended::Park && !session->Stopping() && !quit) {
    if (session->moreCame) {
      session->moreCame = false;
      return true;
    }
    if (!session->registered) {
      if (Watch(EPOLL_CTL_ADD, session->Fd(), session->id) != 0) {
        CloseSession(session);
        return false;
      }
      session->registered = true;
    }
    session->served = false;
    session->deadline = std::chrono::steady_clock::now() + settings.idleTimeout;
    session->place = parkedOrder.insert(parkedOrder.end(), session);
    return false;
  }
  CloseSession(session);
  return false;
}

void PreviewServer::Core::ExpireParked(bool all) {
  const auto now = std::chrono::steady_clock::now();
  while (!parkedOrder.empty() && (all || parkedOrder.front()->deadline <= now))
    CloseSession(parkedOrder.front());
}

int PreviewServer::Core::ListeningFd(std::uint64_t tag) const {
  const std::size_t index = tag & 1;
  if (!listening || ((tag & ~kListenTag) >> 1) != listening->id ||
      index >= listening->fds.size())
    return -1;
  return listening->fds[index];
}

Session* PreviewServer::Core::Accept(std::uint64_t tag, std::unique_lock<std::mutex>& lock) {
  Listener* l = listening;
  const int listener = ListeningFd(tag);
  if (listener < 0) return nullptr;  // an event of a listener closed meanwhile
  const std::size_t index = tag & 1;
  const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  const int error = errno;
  Watch(EPOLL_CTL_MOD, listener, tag);  // the next connection
  if (fd < 0) {
    if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));  // try again shortly
      lock.lock();
    }
    return nullptr;  // another thread was quicker, or out of descriptors
  }
  if (active >= settings.maxConnections && !FreeSlot()) {
    // Beyond the limit: the accepting thread holds it for a moment and refuses it when no
    // slot frees.
    const tcp accepted = index < l->protocols.size() ? l->protocols[index] : tcp::v4();
    net::post(l->ioc, [l, fd, accepted] {
      tcp::socket socket(l->ioc);
      error_code ec;
      socket.assign(accepted, fd, ec);
      if (ec) {
        ::close(fd);
        return;
      }
      l->Hand(std::move(socket));
    });
    return nullptr;
  }
  ++active;
  return NewSession(fd, stopEpoch);
}

Session* PreviewServer::Core::NextFromLoop(std::unique_lock<std::mutex>& lock, Taken& taken) {
  if (taken.next >= taken.count) {
    int timeout = -1;
    if (!parkedOrder.empty()) {
      const auto left = std::chrono::ceil<milliseconds>(parkedOrder.front()->deadline -
                                                        std::chrono::steady_clock::now());
      timeout = static_cast<int>(std::clamp<milliseconds::rep>(left.count(), 0, 60 * 60 * 1000));
    }
    lock.unlock();
    const int n = ::epoll_wait(loop, taken.events.data(), static_cast<int>(taken.events.size()),
                               timeout);
    lock.lock();
    taken.count = std::max(n, 0);
    taken.next = 0;
  }
  ExpireParked(false);
  if (taken.next >= taken.count) return nullptr;
  const std::uint64_t tag = taken.events[static_cast<std::size_t>(taken.next++)].data.u64;
  if (tag == kWakeTag) return nullptr;
  if (tag & kListenTag) return Accept(tag, lock);
  const auto it = connections.find(tag);
  if (it == connections.end()) return nullptr;  // closed meanwhile
  Session* session = it->second.get();
  if (session->served) {
    session->moreCame = true;  // its thread goes on with it
    return nullptr;
  }
  session->served = true;
  parkedOrder.erase(session->place);
  return session;
}

void PreviewServer::Core::GiveBack(Taken& taken) {
  for (; taken.next < taken.count; ++taken.next) {
    const std::uint64_t tag = taken.events[static_cast<std::size_t>(taken.next)].data.u64;
    if (tag == kWakeTag) continue;  // level-triggered: still there for the others
    if (tag & kListenTag) {
      if (const int fd = ListeningFd(tag); fd >= 0) Watch(EPOLL_CTL_MOD, fd, tag);
    } else if (const auto it = connections.find(tag); it != connections.end()) {
      Session* session = it->second.get();
      if (session->served)
        session->moreCame = true;
      else  // raised again for the other threads while there is something to read
        Watch(EPOLL_CTL_MOD, session->Fd(), tag);
    }
  }
  taken.count = taken.next = 0;
}

void PreviewServer::Core::Work() {
  std::unique_lock lock(mutex);
  bool looper = false;  // this thread is in the loop
  // Called on this thread when what it serves from the loop would have to wait: it leaves
  // the loop, and another thread takes its place.
  Taken taken;
  const std::function<void()> slow = [this, &looper, &taken] {
    std::lock_guard relock(mutex);
    if (!looper) return;
    looper = false;
    --loopers;
    GiveBack(taken);
    Promote();
  };
  while (true) {
    Session* session = nullptr;
    if (!jobs.empty()) {
      const Job job = jobs.front();
      jobs.pop_front();
      session = NewSession(job.fd, job.epoch);
    } else if (quit) {
      if (looper) --loopers;
      return;  // the pool ends
    } else {
      if (!looper && loopers < maxLoopers && loop >= 0) {
        looper = true;
        ++loopers;
        if (listening) listening->Disarm();
      }
      if (!looper) {
        ++idle;
        work.wait(lock);
        --idle;
        continue;
      }
      session = NextFromLoop(lock, taken);
      // While the loop has fewer threads than its places (at the start, or after one left),
      // another one waits on it while this one serves.
      if (session && loopers < maxLoopers) Promote();
    }
    if (!session) continue;
    Ended how = Ended::Close;
    do {
      lock.unlock();
      try {
        how = session->Serve(looper ? &slow : nullptr);
      } catch (...) {
        // Out of memory while answering: the connection is closed, and the thread serves
        // the next one.
        how = Ended::Close;
      }
      lock.lock();
    } while (Finish(session, how));
  }
}

PreviewServer::PreviewServer(SiteDocument& doc, PreviewServerSettings settings)
    : core_(std::make_shared<Core>(doc, settings)) {}

PreviewServer::~PreviewServer() {
  Stop();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(core_->mutex);
    core_->quit = true;
    workers = std::move(core_->workers);
    const std::uint64_t one = 1;
    if (core_->wake >= 0)
      [[maybe_unused]] const ssize_t w = ::write(core_->wake, &one, sizeof one);  // for good
  }
  core_->work.notify_all();
  for (auto& t : workers) t.join();
}

void PreviewServer::SetRequestLog(std::function<void(const RequestLogEntry&)> log) {
  core_->log = std::move(log);
}

bool PreviewServer::Listening() const { return listener_ != nullptr; }
int PreviewServer::Port() const { return listener_ ? listener_->port : 0; }

int PreviewServer::ActiveConnections() const {
  std::lock_guard lock(core_->mutex);
  return core_->active;
}

int PreviewServer::ConnectionThreads() const {
  std::lock_guard lock(core_->mutex);
  return static_cast<int>(core_->workers.size());
}

std::unique_ptr<PreviewServer::Listener> PreviewServer::Open(int port, bool report) {
  auto listener = std::make_unique<Listener>();
  listener->core = core_.get();
  const auto open = [&](const net::ip::address& address, int p, error_code& ec) {
    tcp::acceptor acceptor(listener->ioc);
    const tcp::endpoint endpoint(address, static_cast<unsigned short>(p));
    acceptor.open(endpoint.protocol(), ec);
    if (!ec && address.is_v6()) acceptor.set_option(net::ip::v6_only(true), ec);
    if (!ec) acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(core_->settings.listenQueue, ec);
    // Accepted sockets take these over: no delay for small answers, and the idle time-out
    // for reads and writes.
    if (!ec) acceptor.set_option(tcp::no_delay(true), ec);
    const timeval idle = ToTimeval(core_->settings.idleTimeout);
    if (!ec && (::setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &idle,
                             sizeof idle) != 0 ||
                ::setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &idle,
                             sizeof idle) != 0))
      ec = LastError();
    // A connection is taken once its request has come, so the thread that takes it goes
    // straight on to read instead of sleeping until the client writes. One that stays
    // silent is taken after about a second all the same (and then closed after the idle
    // time-out), so nothing waits on it for ever. Where this cannot be set, connections
    // are taken as they come.
    if (!ec) {
      const int seconds = 1;
      ::setsockopt(acceptor.native_handle(), IPPROTO_TCP, TCP_DEFER_ACCEPT, &seconds,
                   sizeof seconds);
    }
    if (!ec) {
      const int fd = acceptor.release(ec);
      if (!ec) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        listener->fds.push_back(fd);
        listener->protocols.push_back(endpoint.protocol());
      }
    }
  };
  error_code ec;
  open(net::ip::address_v4::loopback(), port, ec);
  if (ec) openFailure_ = ec.message();
  if (ec) {
    if (report)
      core_->doc.Ui().ReportError("The preview server cannot listen on port " +
                                      std::to_string(port) + ": " + ec.message(),
                                  "bind 127.0.0.1:" + std::to_string(port));
    return nullptr;
  }
  {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    ::getsockname(listener->fds.front(), reinterpret_cast<sockaddr*>(&local), &length);
    listener->port = ntohs(local.sin_port);
  }
  // ::1 where the machine has it; with a port of our own choice a clash there only costs
  // the IPv6 address.
  open(net::ip::address_v6::loopback(), listener->port, ec);
  if (ec == net::error::address_in_use && port != 0) {
    openFailure_ = ec.message();
    if (report)
      core_->doc.Ui().ReportError("The preview server cannot listen on port " +
                                      std::to_string(port) + ": " + ec.message(),
                                  "bind [::1]:" + std::to_string(port));
    return nullptr;
  }
  Listener* l = listener.get();
  listener->thread = std::thread([l] { l->ioc.run(); });
  std::lock_guard lock(core_->mutex);
  listener->id = ++core_->listeners;
  core_->listening = l;
  if (core_->loop >= 0) {
    for (std::size_t i = 0; i < listener->fds.size(); ++i)
      core_->Watch(EPOLL_CTL_ADD, listener->fds[i], Core::ListenTag(listener->id, i));
  }
  if (core_->loopers == 0) {
    core_->Promote();
    if (core_->loop < 0) l->Arm();  // no loop: the accepting thread takes every connection
  }
  return listener;
}

bool PreviewServer::Start(int port) {
  if (listener_) Stop();
  wantedPort_ = port;
  const bool fallBack = core_->settings.freePortWhenTaken && port != 0;
  listener_ = Open(port, !fallBack);
  if (!listener_ && fallBack) {
    const std::string why = openFailure_;
    listener_ = Open(0, true);
    if (listener_) {
      const std::string served = std::to_string(listener_->port);
      std::string notice = "The preview server cannot listen on port " + std::to_string(port) +
                           ": " + why +
                           " (another window of the program may be using it).\r\n"
                           "The preview is served on port " + served +
                           " instead: http://localhost:" + served + "/velm.htm";
      if (holdNotice_) heldNotice_ = std::move(notice);
      else core_->doc.Ui().Inform(notice);
    }
  } else {
    heldNotice_.clear();  // served where asked: nothing to say
  }
  return listener_ != nullptr;
}

void PreviewServer::HoldFallbackNotice() { holdNotice_ = true; }

void PreviewServer::ReleaseFallbackNotice() {
  holdNotice_ = false;
  std::string notice = std::move(heldNotice_);
  heldNotice_.clear();
  if (!notice.empty() && Listening() && Port() != wantedPort_) core_->doc.Ui().Inform(notice);
}

bool PreviewServer::MoveTo(int port, bool report) {
  if (listener_ && listener_->port == port) return true;
  auto next = Open(port, report);
  if (!next) return false;  // the old port stays open
  listener_ = std::move(next);  // the old listening sockets close; its connections go on
  wantedPort_ = port;
  return true;
}

void PreviewServer::Stop() {
  listener_.reset();
  std::unique_lock lock(core_->mutex);
  ++core_->stopEpoch;
  core_->ExpireParked(true);  // idle connections close at once
  for (auto& [id, s] : core_->connections)
    if (s->served) s->RequestStop();
  // Answers under way get most of the wait to finish; whatever is still being written then
  // (to a client that does not read, say) is cut off, so the stop keeps to the wait.
  const auto wait = core_->settings.terminateWaitTime;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  const auto grace = std::min<std::chrono::milliseconds>(std::chrono::seconds(1), wait / 5);
  const auto none = [this] { return core_->active == 0; };
  if (core_->ended.wait_until(lock, deadline - grace, none)) return;
  for (auto& [id, s] : core_->connections)
    if (s->served) s->ForceStop();
  core_->ended.wait_until(lock, deadline, none);
}

void PreviewServer::ServerPortChange(int port) {
  // Served on a free port because this one was taken: said once, not again.
  if (Listening() && (Port() == port || port == wantedPort_)) return;
  Start(port);
}

void ConnectPortChanges(SiteDocument& doc, PreviewServer& server) {
  auto previous = std::move(doc.onPortChanged);
  doc.onPortChanged = [&server, previous = std::move(previous)](Field f, int port) {
    if (previous) previous(f, port);
    if (f == Field::ServerPort) server.ServerPortChange(port);
  };
}

}  // namespace corvane
