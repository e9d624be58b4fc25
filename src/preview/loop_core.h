// The loop core of the preview server: the connection threads, the epoll set they wait on,
// and the slots of the connections being served.
//
// A pool of connection threads,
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
#pragma once

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "preview/preview_server.h"

namespace corvane {

class Session;

// How a session's turn on a thread ended: its connection waits for the next request in the
// loop's set, or it is over.
enum class Ended { Park, Close };

struct PreviewServer::Core {
  Core(SiteDocument& d, PreviewServerSettings s);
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
  // Puts a connection into a place's set (EPOLL_CTL_ADD), for an event whenever bytes come,
  // or arms it again there (EPOLL_CTL_MOD).
  int Watch(int place, int op, int fd, std::uint64_t tag) const {
    epoll_event event{};
    event.events = EPOLLIN | EPOLLET;
    event.data.u64 = tag;
    return ::epoll_ctl(loops[static_cast<std::size_t>(place)], op, fd, &event);
  }
  // Puts a listening socket into every place's set, or takes it out of them. A new
  // connection wakes one of the threads waiting on them, not all.
  void WatchListening(int fd, std::uint64_t tag) const;
  void UnwatchListening(int fd) const;
  bool HasLoop() const { return !loops.empty(); }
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
  int stopEpoch = 0;  // raised by every stop; older connections close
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
  // The loop: places for up to maxLoopers threads (one per core), each with an epoll set of
  // its own that holds the listening sockets and the connections parked in that place (an
  // event whenever bytes come), so the threads never wait on a set together. Each thread of
  // the loop waits on its place's set and serves what comes on the spot, so a busy server
  // takes the next request without being woken for it. Bytes for a connection being served
  // only mark it, and its thread goes on with it. A thread whose connection would have to
  // wait (a request still coming, a client reading slowly, the document in use) leaves its
  // place to another thread and goes on with waiting calls; the connections parked there
  // move to the places that have a thread. A connection is parked in the place with the
  // fewest.
  std::vector<int> loops;        // the set of each place
  std::vector<bool> placeTaken;  // a thread is in that place
  std::vector<int> placeLoad;    // connections parked or served from that place's set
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
  Session* NextFromLoop(std::unique_lock<std::mutex>& lock, Taken& taken, int place);
  // Under the mutex: events taken and not served are armed again for the other threads.
  void GiveBack(Taken& taken);
  // Under the mutex: a thread comes into a free place of the loop, or leaves its place; the
  // connections parked where no thread is move to the places that have one (or to the new
  // place when it is the first).
  int TakePlace();
  void LeavePlace(int place);
  // Under the mutex: the place with a thread with the fewest connections; -1 when no place
  // has a thread.
  int QuietestPlace() const;
  // Under the mutex: puts a session into a place's set, out of the one it was in.
  bool MoveSession(Session* session, int place);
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

}  // namespace corvane
