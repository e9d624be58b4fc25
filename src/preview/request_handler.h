// What the preview answers to a request path: the routing of the news page, the style
// sheet, the front page, article pictures and the files of WorkDir, apart from the
// listener and the connections. Also the small request checks the server makes first.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/bytes.h"
#include "core/project_urls.h"
#include "document/site_document.h"
#include "preview/ssi.h"

namespace corvane {

// The home page that the "not found" page points to.
inline constexpr const char* kProductHomePage = kProjectHomePage;

// A response as the handler fills it: a text or byte body, a page the handler keeps (sent
// from where it is, without a copy), or a file sent unchanged.
struct PreviewResponse {
  int status = 200;
  std::string contentType = "text/html";
  Bytes body;
  std::shared_ptr<const Bytes> page;  // when set, the body instead of `body`
  FileHandle file;                    // when open, the file is the body, sent from disk
  bool noStore = false;               // the preview's own answers: "Cache-Control: no-store"
  bool allow = false;                 // a 405: the header names the methods answered

  BytesView Body() const { return page ? BytesView(*page) : BytesView(body); }
};

// The parts of a request that decide whether the preview answers it, as the server read
// them.
struct PreviewRequest {
  BytesView method;       // as sent
  BytesView target;       // as sent, with the query
  unsigned version = 11;  // 10 for HTTP/1.0, else 11
  int hostFields = 0;     // how many Host fields it has
  BytesView host;         // the first of them
  BytesView connection;   // the Connection field; empty without one
};

// What the preview does with a request before it routes it.
struct RequestDecision {
  // 414 for a request line longer than the limit, 400 for a request of HTTP/1.1 without a
  // Host field or one with several: the short error page, and the connection ends. 0: the
  // request is answered.
  int refusal = 0;
  // The client asks to keep the connection open, and the request is for this machine.
  bool keepAlive = false;
  // The request path to route; nothing when the response is filled already: 403 for a
  // foreign host, 405 for a method other than GET, HEAD and POST, 400 for a target that is
  // not a path.
  std::optional<Bytes> path;
};

// Decides on a request the way the server reads it, before it is routed; fills the
// response when the request is answered without routing.
RequestDecision DecideRequest(const PreviewRequest& request, std::size_t maxRequestLine,
                              PreviewResponse& response);

// Fills the response for a request path (decoded, without the query). Takes PreviewLock
// while it reads the document. Throws (CorvaneError or another exception) when a file or
// the page generation fails; the server answers 500 with the message.
void IdHTTPServer1CommandGet(SiteDocument& doc, BytesView path, PreviewResponse& response);

// The expanded news page as the text body.
void ServeNewsPage(SiteDocument& doc, PreviewResponse& response);

// The content type of a file extension (without the dot, any case); unknown ones give
// "application/octet-stream".
std::string MimeTypeOf(BytesView extension);

// The request path of a request target: the part after the host, without the query,
// percent-decoded. Empty when the target decodes to a zero byte or is not a path.
std::optional<Bytes> RequestPath(BytesView target);

// Whether a Host header names the loopback machine: localhost, 127.0.0.1 or [::1], with
// or without a port. Keeps a web page from reading the preview through a rebound DNS name.
bool HostAllowed(BytesView host);
// The host an absolute-form request target names ("localhost:10088" of
// "http://localhost:10088/x.htm"); nothing for a target of the origin form ("/x.htm").
std::optional<BytesView> AbsoluteFormHost(BytesView target);

// Whether a "Connection" header asks to keep the connection open.
bool KeepAliveRequested(BytesView connection);

// Whether the server implements the transfer codings of a request's Transfer-Encoding
// fields (their values joined with commas): only "chunked", once and alone. Any other
// coding, a parameter or "chunked" followed by another is answered 501, since the
// request's body and the next request cannot be told apart without it.
bool TransferCodingsImplemented(BytesView codings);

}  // namespace corvane
