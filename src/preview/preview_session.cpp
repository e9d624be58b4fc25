// The preview's connections on Boost.Beast: a session reads a request, asks the request
// handler and writes the answer, from the loop without waiting while it can, and with
// blocking calls and time-outs where the client or the document makes it wait.
#include "preview/preview_session.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <thread>

#include "core/errors.h"
#include "preview/follow_page.h"
#include "preview/request_handler.h"
#include "preview/ssi.h"

namespace corvane {

namespace {

// The event stream of the follow page: how long the browser waits before it asks again, and
// how long longer while the streams waiting already are as many as they may be.
constexpr int kEventRetryMs = 300;
constexpr int kEventBusyRetryMs = 3000;
// Changes come in bursts while someone types: an event waits for a pause this long, and at
// most the longer time after the first change, so the page reloads once, within a second.
constexpr auto kEventSettle = std::chrono::milliseconds(150);
constexpr auto kEventSettleMost = std::chrono::milliseconds(500);

BytesView View(beast::string_view s) {
  return BytesView(s.data(), s.size());
}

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
    if (buffer_.size() == 0 && core_->HasLoop()) {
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
  PreviewRequest request;
  request.method = method;
  request.target = target;
  request.version = version;
  request.hostFields = static_cast<int>(req.count(http::field::host));
  request.host = View(req[http::field::host]);
  request.connection = View(req[http::field::connection]);
  PreviewResponse answer;
  const RequestDecision decision = DecideRequest(request, settings.maxRequestLine, answer);
  if (decision.refusal != 0) {
    SendError(static_cast<http::status>(decision.refusal), version);
    return false;
  }
  const bool keep = decision.keepAlive && !stop_;
  const bool head = req.method() == http::verb::head;
  // Without a path the answer is made already (a foreign host, a method not answered, a
  // target that is no path).
  const std::optional<Bytes>& path = decision.path;
  if (!path) {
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
  if (answer.allow) h += "Allow: GET, HEAD, POST\r\n";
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
void Session::Close() {
  ::shutdown(stream_.Fd(), SHUT_RDWR);
}

}  // namespace corvane
