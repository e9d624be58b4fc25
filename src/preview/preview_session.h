// One connection of the preview server: its requests read, answered and written on a
// connection thread, and parked in the loop set between them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <utility>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "preview/blocking_stream.h"
#include "preview/loop_core.h"
#include "preview/request_handler.h"

namespace corvane {

namespace http = beast::http;

// A refused or rejected connection is drained this long so the client reads our answer.
inline constexpr auto kLingerTime = std::chrono::seconds(2);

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
  // Under the core's mutex: whether a thread serves it; whether bytes came meanwhile; the
  // place of the loop whose set it is in (-1: none); and, parked, when it is closed unless a
  // request comes, and where it stands in the core's order.
  bool served = true;
  bool moreCame = false;
  int loopPlace = -1;
  std::chrono::steady_clock::time_point deadline;
  std::list<Session*>::iterator place;
  // Under the core's mutex: its slot went to a new connection, and is no longer counted.
  bool slotGiven = false;

 private:
  void SendHeaderTimeout();
  bool Answer(http::request<http::string_body>& req);
  // The preview's own folder: the follow page, and its event stream, which waits (off the
  // loop) until the document changes or the stream's time is up.
  void ServeOwn(const Bytes& path, BytesView query, BytesView lastEventId, PreviewResponse& answer);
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

}  // namespace corvane
