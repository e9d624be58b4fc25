// The preview server's listener: the listening sockets of a port, the accepting thread that
// steps in while every connection thread is busy, and the server's own calls that open,
// move and stop them.
#include "preview/preview_listener.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <utility>

#include "preview/blocking_stream.h"
#include "preview/preview_session.h"

namespace corvane {

namespace {
// How long a connection beyond the limit waits for a free slot before it is refused.
constexpr auto kSlotWaitStep = std::chrono::milliseconds(10);
constexpr int kSlotWaitSteps = 10;
}  // namespace

// Stops accepting: the listening sockets close and the thread ends. Connections go on.
void PreviewServer::Listener::Close() {
  if (thread.joinable()) {
    {
      std::lock_guard lock(core->mutex);
      if (core->listening == this) core->listening = nullptr;
      armed = false;
      // Connections are taken from the sockets only under the mutex, by threads that
      // check the listener first, so they are not touched again once out of the sets.
      for (int fd : fds) core->UnwatchListening(fd);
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

// Under the core's mutex: the accepting thread takes connections, or stops taking them.
void PreviewServer::Listener::Arm() {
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
void PreviewServer::Listener::Disarm() {
  if (!armed) return;
  armed = false;
  net::post(ioc, [this] { ReleaseAcceptors(); });
}
// The listening sockets stay open; only the accepting thread lets go of them.
void PreviewServer::Listener::ReleaseAcceptors() {
  for (auto& acceptor : acceptors) {
    error_code ec;
    acceptor->release(ec);
  }
  acceptors.clear();
}

void PreviewServer::Listener::Accept(std::shared_ptr<tcp::acceptor> acceptor) {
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
void PreviewServer::Listener::Hand(tcp::socket socket, int waited) {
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
  if (!ec && core->HasLoop()) {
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
void PreviewServer::Listener::Reject(tcp::socket socket) {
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
void PreviewServer::Listener::Drain(std::shared_ptr<R> r) {
  r->socket.async_read_some(net::buffer(r->scratch), [r](error_code ec, std::size_t) {
    if (!ec) return Drain(r);
    error_code e;
    r->timer.cancel();
    r->socket.close(e);
  });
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
    if (core_->wake >= 0) [[maybe_unused]]
      const ssize_t w = ::write(core_->wake, &one, sizeof one);  // for good
  }
  core_->work.notify_all();
  for (auto& t : workers) t.join();
}

void PreviewServer::SetRequestLog(std::function<void(const RequestLogEntry&)> log) {
  core_->log = std::move(log);
}

bool PreviewServer::Listening() const {
  return listener_ != nullptr;
}
int PreviewServer::Port() const {
  return listener_ ? listener_->port : 0;
}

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
    if (!ec &&
        (::setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof idle) != 0 ||
         ::setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &idle, sizeof idle) != 0))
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
      core_->doc.Ui().ReportError(
          "The preview server cannot listen on port " + std::to_string(port) + ": " + ec.message(),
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
      core_->doc.Ui().ReportError(
          "The preview server cannot listen on port " + std::to_string(port) + ": " + ec.message(),
          "bind [::1]:" + std::to_string(port));
    return nullptr;
  }
  Listener* l = listener.get();
  listener->thread = std::thread([l] { l->ioc.run(); });
  std::lock_guard lock(core_->mutex);
  listener->id = ++core_->listeners;
  core_->listening = l;
  for (std::size_t i = 0; i < listener->fds.size(); ++i)
    core_->WatchListening(listener->fds[i], Core::ListenTag(listener->id, i));
  if (core_->loopers == 0) {
    core_->Promote();
    if (!core_->HasLoop()) l->Arm();  // no loop: the accepting thread takes every connection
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
                           "The preview is served on port " +
                           served + " instead: http://localhost:" + served + "/velm.htm";
      if (holdNotice_)
        heldNotice_ = std::move(notice);
      else
        core_->doc.Ui().Inform(notice);
    }
  } else {
    heldNotice_.clear();  // served where asked: nothing to say
  }
  return listener_ != nullptr;
}

void PreviewServer::HoldFallbackNotice() {
  holdNotice_ = true;
}

void PreviewServer::ReleaseFallbackNotice() {
  holdNotice_ = false;
  std::string notice = std::move(heldNotice_);
  heldNotice_.clear();
  if (!notice.empty() && Listening() && Port() != wantedPort_) core_->doc.Ui().Inform(notice);
}

bool PreviewServer::MoveTo(int port, bool report) {
  if (listener_ && listener_->port == port) return true;
  auto next = Open(port, report);
  if (!next) return false;      // the old port stays open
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
