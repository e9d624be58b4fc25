// The preview's listener and connections on Boost.Beast: one accepting thread with the
// loopback acceptors, and a pool of connection threads, started as connections come and
// reused afterwards (never more than the connection limit), each serving one connection at
// a time: it reads requests, checks them, asks the request handler and writes the answers.
#include "preview/preview_server.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "core/errors.h"
#include "preview/request_handler.h"
#include "preview/ssi.h"

namespace corvane {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using beast::error_code;

namespace {
// A refused or rejected connection is drained this long so the client reads our answer.
constexpr auto kLingerTime = std::chrono::seconds(2);

// How long a connection beyond the limit waits for a free slot before it is refused.
constexpr auto kSlotWaitStep = std::chrono::milliseconds(10);
constexpr int kSlotWaitSteps = 10;

BytesView View(beast::string_view s) { return BytesView(s.data(), s.size()); }
}  // namespace

class Session;

struct PreviewServer::Core {
  Core(SiteDocument& d, PreviewServerSettings s) : doc(d), settings(s) {}
  SiteDocument& doc;
  const PreviewServerSettings settings;
  std::function<void(const RequestLogEntry&)> log;

  // An accepted connection waiting for a connection thread.
  struct Job {
    tcp::socket::native_handle_type fd;
    tcp protocol;
    int epoch;
  };

  std::mutex mutex;
  std::condition_variable ended;  // a connection ended
  std::condition_variable work;   // a job came, or the pool is to end
  int active = 0;                 // connections handed over and not yet ended
  int stopEpoch = 0;              // raised by every stop; older connections close
  std::set<Session*> sessions;
  std::deque<Job> jobs;
  std::vector<std::thread> workers;  // the connection threads, joined when the server ends
  std::size_t idle = 0;              // connection threads waiting for a job
  bool quit = false;

  // Under the mutex: queues a connection and starts a connection thread when none is free.
  // False when no thread can take it.
  bool Enqueue(Job job) {
    jobs.push_back(job);
    if (idle < jobs.size() && workers.size() < static_cast<std::size_t>(settings.maxConnections)) {
      try {
        workers.emplace_back([this] { Work(); });
      } catch (const std::system_error&) {
        if (workers.empty()) {
          jobs.pop_back();
          return false;
        }
      }
    }
    work.notify_one();
    return true;
  }

  // A connection thread: serves one queued connection after the other until the pool ends.
  void Work();
};

// One connection, served on a connection thread with that thread's own I/O context (kept
// for the thread's next connections), so that every read and write has a time-out.
class Session {
 public:
  Session(PreviewServer::Core* core, net::io_context& ioc, tcp::socket::native_handle_type fd,
          tcp protocol, int epoch)
      : core_(core), ioc_(ioc), stream_(ioc_) {
    error_code ec;
    stream_.socket().assign(protocol, fd, ec);
    std::lock_guard lock(core_->mutex);
    core_->sessions.insert(this);
    if (epoch != core_->stopEpoch) stop_ = true;
  }
  ~Session() {
    {
      std::lock_guard lock(core_->mutex);
      core_->sessions.erase(this);
    }
    // A stop request posted before the session left the set runs now, while the session
    // is still whole, not during the thread's next connection.
    ioc_.restart();
    ioc_.poll();
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void Run();

  // From another thread, under the core's mutex: close when idle, or after the response.
  void RequestStop() {
    stop_ = true;
    net::post(ioc_, [this] {
      if (reading_) stream_.cancel();
    });
  }
  // From another thread, under the core's mutex: close now, whatever is being written.
  void ForceStop() {
    stop_ = true;
    forced_ = true;
    net::post(ioc_, [this] {
      error_code ec;
      stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
      stream_.close();
    });
  }

 private:
  // Runs one asynchronous operation to its end on this thread.
  template <class Start>
  error_code Await(Start&& start) {
    error_code result;
    bool done = false;
    start([&](error_code ec, std::size_t) {
      result = ec;
      done = true;
    });
    ioc_.restart();  // the last run may have ended with the context out of work
    while (!done)
      if (ioc_.run_one() == 0) return net::error::operation_aborted;
    return result;
  }

  bool Serve(http::request<http::string_body>& req);
  void SendError(http::status status, unsigned version);
  template <class Body>
  error_code Write(http::response<Body>& res, bool headOnly);
  void Linger();
  void Close();

  PreviewServer::Core* core_;
  net::io_context& ioc_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> forced_{false};
  bool reading_ = false;  // this thread only
};

// The time-out is an idle limit: it starts again whenever a piece of the answer has gone
// out, so a slow but steady reader gets the whole of a large file.
template <class Body>
error_code Session::Write(http::response<Body>& res, bool headOnly) {
  http::response_serializer<Body> sr{res};
  if (headOnly) {
    stream_.expires_after(core_->settings.idleTimeout);
    return Await([&](auto handler) { http::async_write_header(stream_, sr, handler); });
  }
  while (!sr.is_done()) {
    if (forced_) return net::error::operation_aborted;
    stream_.expires_after(core_->settings.idleTimeout);
    const error_code ec =
        Await([&](auto handler) { http::async_write_some(stream_, sr, handler); });
    if (ec) return ec;
  }
  return {};
}

void Session::Run() {
  const auto& settings = core_->settings;
  while (!stop_) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(settings.maxHeader);
    parser.body_limit(settings.maxBody);
    stream_.expires_after(settings.idleTimeout);
    reading_ = true;
    const error_code ec =
        Await([&](auto handler) { http::async_read(stream_, buffer_, parser, handler); });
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
    if (!Serve(parser.get())) break;
  }
  Close();
}

bool Session::Serve(http::request<http::string_body>& req) {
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
  const bool hostAllowed =
      req.count(http::field::host) == 0 || HostAllowed(View(req[http::field::host]));
  // A request for a foreign host gets its refusal and the connection ends.
  const bool keepAlive = hostAllowed && KeepAliveRequested(View(req[http::field::connection]));

  http::response<http::string_body> res;
  res.version(version);
  res.set(http::field::server, kServerSoftware);
  res.keep_alive(keepAlive && !stop_);
  PreviewResponse answer;
  std::optional<Bytes> path;
  const bool head = req.method() == http::verb::head;
  if (!hostAllowed) {
    answer.status = 403;
    answer.body = "<h1>403 Forbidden</h1>";
  } else if (req.method() != http::verb::get && !head && req.method() != http::verb::post) {
    answer.status = 405;
    answer.body = "<h1>405 Method Not Allowed</h1>";
    res.set(http::field::allow, "GET, HEAD, POST");
  } else if (!(path = RequestPath(target))) {
    answer.status = 400;
    answer.body = "<h1>400 Bad Request</h1>";
  } else {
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
    fres.keep_alive(res.keep_alive());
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
  res.result(static_cast<http::status>(answer.status));
  res.set(http::field::content_type, answer.contentType);
  res.body() = std::move(answer.body);
  res.prepare_payload();
  const bool ok = !Write(res, head);
  if (core_->log) core_->log({method, target, answer.status, res.body().size()});
  return ok && res.keep_alive();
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

// Reads and drops what the client still sends, for a short while, so that closing does not
// reset the connection before the client has read the answer.
void Session::Linger() {
  error_code ec;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  stream_.expires_after(kLingerTime);
  std::uint64_t dropped = 0;
  char scratch[16 * 1024];
  while (!ec && !forced_ && dropped < 4 * core_->settings.maxBody) {
    std::size_t n = 0;
    ec = Await([&](auto handler) {
      stream_.async_read_some(net::buffer(scratch), [&n, handler](error_code e, std::size_t k) {
        n = k;
        handler(e, k);
      });
    });
    dropped += n;
  }
}

void Session::Close() {
  error_code ec;
  stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
  stream_.socket().close(ec);
}

void PreviewServer::Core::Work() {
  // One I/O context for all the connections this thread serves: making one costs several
  // system calls, which a client that connects for every request would pay each time.
  net::io_context ioc{1};
  std::unique_lock lock(mutex);
  while (true) {
    ++idle;
    work.wait(lock, [this] { return quit || !jobs.empty(); });
    --idle;
    if (jobs.empty()) return;  // the pool ends
    const Job job = jobs.front();
    jobs.pop_front();
    lock.unlock();
    try {
      Session session(this, ioc, job.fd, job.protocol, job.epoch);
      session.Run();
    } catch (...) {
      // Out of memory while answering: the connection is closed with its session, and
      // the thread serves the next one.
    }
    lock.lock();
    --active;
    ended.notify_all();
  }
}

// The accepting side of one running server: the acceptors on one thread.
struct PreviewServer::Listener {
  net::io_context ioc{1};
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
  std::unique_ptr<net::steady_timer> retry;
  std::thread thread;
  int port = 0;
  Core* core = nullptr;

  // Stops accepting: the acceptors close and the thread ends. Connections go on.
  void Close() {
    if (!thread.joinable()) return;
    net::post(ioc, [this] {
      error_code ec;
      for (auto& acceptor : acceptors) acceptor->close(ec);
      ioc.stop();
    });
    thread.join();
  }
  ~Listener() { Close(); }

  void Accept(tcp::acceptor& acceptor) {
    acceptor.async_accept([this, &acceptor](error_code ec, tcp::socket socket) {
      if (ec == net::error::operation_aborted) return;
      if (ec) {
        // Out of descriptors and the like: try again shortly instead of spinning.
        auto timer = std::make_shared<net::steady_timer>(ioc, std::chrono::milliseconds(50));
        timer->async_wait([this, &acceptor, timer](error_code e) {
          if (!e) Accept(acceptor);
        });
        return;
      }
      Hand(std::move(socket));
      Accept(acceptor);
    });
  }

  // A connection that finds every slot taken waits a moment for one to free (a client that
  // closes and reconnects at once may come back before the old thread has ended); then it
  // is refused.
  void Hand(tcp::socket socket, int waited = 0) {
    int epoch = 0;
    bool full = false;
    {
      std::lock_guard lock(core->mutex);
      full = core->active >= core->settings.maxConnections;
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
    socket.set_option(tcp::no_delay(true), ec);
    const tcp protocol = socket.local_endpoint(ec).protocol();
    const auto fd = socket.release(ec);
    std::lock_guard lock(core->mutex);
    if (ec || !core->Enqueue({fd, protocol, epoch})) {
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

PreviewServer::PreviewServer(SiteDocument& doc, PreviewServerSettings settings)
    : core_(std::make_shared<Core>(doc, settings)) {}

PreviewServer::~PreviewServer() {
  Stop();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(core_->mutex);
    core_->quit = true;
    workers = std::move(core_->workers);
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
    auto acceptor = std::make_unique<tcp::acceptor>(listener->ioc);
    const tcp::endpoint endpoint(address, static_cast<unsigned short>(p));
    acceptor->open(endpoint.protocol(), ec);
    if (!ec && address.is_v6()) acceptor->set_option(net::ip::v6_only(true), ec);
    if (!ec) acceptor->set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) acceptor->bind(endpoint, ec);
    if (!ec) acceptor->listen(core_->settings.listenQueue, ec);
    if (!ec) listener->acceptors.push_back(std::move(acceptor));
  };
  error_code ec;
  open(net::ip::address_v4::loopback(), port, ec);
  if (ec) {
    if (report)
      core_->doc.Ui().ReportError("The preview server cannot listen on port " +
                                      std::to_string(port) + ": " + ec.message(),
                                  "bind 127.0.0.1:" + std::to_string(port));
    return nullptr;
  }
  listener->port = listener->acceptors.front()->local_endpoint().port();
  // ::1 where the machine has it; with a port of our own choice a clash there only costs
  // the IPv6 address.
  open(net::ip::address_v6::loopback(), listener->port, ec);
  if (ec == net::error::address_in_use && port != 0) {
    if (report)
      core_->doc.Ui().ReportError("The preview server cannot listen on port " +
                                      std::to_string(port) + ": " + ec.message(),
                                  "bind [::1]:" + std::to_string(port));
    return nullptr;
  }
  for (auto& acceptor : listener->acceptors) listener->Accept(*acceptor);
  Listener* l = listener.get();
  listener->thread = std::thread([l] { l->ioc.run(); });
  return listener;
}

bool PreviewServer::Start(int port) {
  if (listener_) Stop();
  listener_ = Open(port, true);
  return listener_ != nullptr;
}

bool PreviewServer::MoveTo(int port, bool report) {
  if (listener_ && listener_->port == port) return true;
  auto next = Open(port, report);
  if (!next) return false;  // the old port stays open
  listener_ = std::move(next);  // the old acceptors close; its connections go on
  return true;
}

void PreviewServer::Stop() {
  listener_.reset();
  std::unique_lock lock(core_->mutex);
  ++core_->stopEpoch;
  for (Session* s : core_->sessions) s->RequestStop();
  // Answers under way get most of the wait to finish; whatever is still being written then
  // (to a client that does not read, say) is cut off, so the stop keeps to the wait.
  const auto wait = core_->settings.terminateWaitTime;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  const auto grace = std::min<std::chrono::milliseconds>(std::chrono::seconds(1), wait / 5);
  const auto none = [this] { return core_->active == 0; };
  if (core_->ended.wait_until(lock, deadline - grace, none)) return;
  for (Session* s : core_->sessions) s->ForceStop();
  core_->ended.wait_until(lock, deadline, none);
}

void PreviewServer::ServerPortChange(int port) {
  if (Listening() && Port() == port) return;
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
