// The preview web server: listens on the loopback interface and answers with the request
// handler. At most maxConnections are open at once; while all are, a new connection takes
// the place of the one that has waited longest on the header of a request (or else of one
// kept open and idle), and only one beyond that many answers being made is refused. A pool of
// connection threads (started as needed and reused) serves them: one thread per core from a shared
// event loop, where kept-open connections wait between their requests without holding a thread, and
// any thread with blocking calls where a connection makes it wait.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/bytes.h"
#include "document/site_document.h"

namespace corvane {

struct PreviewServerSettings {
  int listenQueue = 30;     // backlog of connections waiting to be accepted
  int maxConnections = 15;  // connections served at the same time
  // Threads that serve kept-open connections and new ones from the loop; 0: one per core
  // the server may run on. Never more than maxConnections.
  int loopThreads = 0;
  // A connection that sends no complete request for this long is closed; a response of
  // which the client takes nothing for this long is dropped.
  std::chrono::milliseconds idleTimeout{30000};
  // The header of a request must be whole this long after its first byte came, however
  // steadily it trickles; a later one gets 408 and the connection ends. A browser sends its
  // header in one piece, so this only ends clients that hold a connection by sending it a
  // byte at a time. The body and the wait for the next request keep the idle time-out.
  std::chrono::milliseconds headerTimeout{10000};
  // How long stopping waits for the connections still being served; answers still being
  // written near its end are cut off, so a stop never takes longer.
  std::chrono::milliseconds terminateWaitTime{10000};
  std::size_t maxRequestLine = 8 * 1024;  // longer: 414
  std::uint32_t maxHeader = 16 * 1024;    // request line and header fields; more: 431
  std::uint64_t maxBody = 1024 * 1024;    // a POST body beyond it: 413
  // A port that cannot be opened (another window of the program serves its preview there,
  // say): listen on a free port instead and say which, once. Without it the server stays
  // stopped and says why.
  bool freePortWhenTaken = false;
  // How long the follow page's event stream waits for a change before it answers that
  // nothing changed (the browser asks again at once).
  std::chrono::milliseconds eventWait{15000};
};

inline constexpr const char* kMaxConnectionReply =
    "<h1>Velm Server Error: Too Many Connections!</h1>";
inline constexpr const char* kServerSoftware = "Velm Software";

// One answered request, for a request log.
struct RequestLogEntry {
  std::string method;
  std::string target;
  int status = 0;
  std::size_t bodySize = 0;
};

class PreviewServer {
 public:
  explicit PreviewServer(SiteDocument& doc, PreviewServerSettings settings = {});
  // Stops the server (waiting for open connections up to terminateWaitTime) and ends its
  // connection threads.
  ~PreviewServer();
  PreviewServer(const PreviewServer&) = delete;
  PreviewServer& operator=(const PreviewServer&) = delete;

  // Listens on 127.0.0.1 (and ::1 where the machine has it) on the port; 0 takes any free
  // port. A running listener is stopped first. A port that cannot be opened is reported
  // through the document's user interface and the server stays stopped (false), or, with
  // freePortWhenTaken, the server listens on a free port and the message names it.
  bool Start(int port);
  // Moves the listener to another port without a gap: the new port is opened first, and
  // only then is the old one closed (connections being served go on). When the new port
  // cannot be opened the server keeps listening where it did (false; reported when asked).
  bool MoveTo(int port, bool report = true);
  // Stops listening, closes idle connections and waits for the others to finish their
  // response, up to terminateWaitTime. Call it without holding PreviewLock: a request
  // thread waiting for the lock would hold up the stop until the wait ends.
  void Stop();
  bool Listening() const;
  // The port listened on; 0 when stopped.
  int Port() const;
  // The ServerPort field took a valid new port: the server moves to it (a restart), unless
  // it listens there already, or serves on a free port because that one was taken.
  void ServerPortChange(int port);
  // The port last asked for by Start, MoveTo or ServerPortChange; Port() differs from it
  // while the server serves on a free port instead.
  int WantedPort() const { return wantedPort_; }
  // While held, the message that the preview is served on a free port waits: a window that
  // starts on the usual port and then opens a document naming a port of its own says
  // nothing, since it serves where the document asks. Releasing says it when the server
  // still serves elsewhere than it was asked to.
  void HoldFallbackNotice();
  void ReleaseFallbackNotice();
  // Called on the connection's thread after each response; set it before Start.
  void SetRequestLog(std::function<void(const RequestLogEntry&)> log);
  // Connections being served now.
  int ActiveConnections() const;
  // Connection threads started so far (they are reused; never more than maxConnections).
  int ConnectionThreads() const;

  struct Core;
  struct Listener;

 private:
  std::unique_ptr<Listener> Open(int port, bool report);

  std::shared_ptr<Core> core_;
  std::unique_ptr<Listener> listener_;
  int wantedPort_ = 0;
  std::string openFailure_;  // why the last port could not be opened
  bool holdNotice_ = false;
  std::string heldNotice_;  // the fallback message while it is held
};

// Moves the server whenever the document's ServerPort field takes a new valid port. Keeps a
// handler that was installed before and calls it too.
void ConnectPortChanges(SiteDocument& doc, PreviewServer& server);

}  // namespace corvane
