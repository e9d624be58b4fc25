// The loop core of the preview server: connection threads that wait on the loop set, take
// connections from the listening sockets and serve what comes, and the slots they hold.
#include "preview/loop_core.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include <boost/asio.hpp>

#include "articles/web_copies.h"
#include "preview/preview_listener.h"
#include "preview/preview_session.h"

namespace corvane {

PreviewServer::Core::Core(SiteDocument& d, PreviewServerSettings s) : doc(d), settings(s) {
  const int wanted = settings.loopThreads > 0 ? settings.loopThreads : UsableCores();
  maxLoopers = std::clamp(wanted, 1, std::max(1, settings.maxConnections));
  wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = kWakeTag;
  for (int i = 0; i < maxLoopers && wake >= 0; ++i) {
    const int set = ::epoll_create1(EPOLL_CLOEXEC);
    if (set < 0) break;
    if (::epoll_ctl(set, EPOLL_CTL_ADD, wake, &event) != 0) {
      ::close(set);
      break;
    }
    loops.push_back(set);
  }
  // As many places as there are sets; without one, no loop: every connection keeps a
  // thread, which reads with waiting calls.
  maxLoopers = std::max(1, static_cast<int>(loops.size()));
  placeTaken.assign(loops.size(), false);
  placeLoad.assign(loops.size(), 0);
}

PreviewServer::Core::~Core() {
  for (int set : loops) ::close(set);
  if (wake >= 0) ::close(wake);
}

void PreviewServer::Core::WatchListening(int fd, std::uint64_t tag) const {
  epoll_event event{};
  event.events = EPOLLIN | EPOLLEXCLUSIVE;
  event.data.u64 = tag;
  for (int set : loops) ::epoll_ctl(set, EPOLL_CTL_ADD, fd, &event);
}

void PreviewServer::Core::UnwatchListening(int fd) const {
  for (int set : loops) ::epoll_ctl(set, EPOLL_CTL_DEL, fd, nullptr);
}

int PreviewServer::Core::QuietestPlace() const {
  int best = -1;
  for (std::size_t i = 0; i < loops.size(); ++i)
    if (placeTaken[i] && (best < 0 || placeLoad[i] < placeLoad[static_cast<std::size_t>(best)]))
      best = static_cast<int>(i);
  return best;
}

bool PreviewServer::Core::MoveSession(Session* session, int place) {
  if (session->loopPlace == place) return true;
  if (session->loopPlace >= 0) {
    ::epoll_ctl(loops[static_cast<std::size_t>(session->loopPlace)], EPOLL_CTL_DEL, session->Fd(),
                nullptr);
    --placeLoad[static_cast<std::size_t>(session->loopPlace)];
    session->loopPlace = -1;
  }
  // Put into a set, a connection with bytes waiting raises its event there at once.
  if (Watch(place, EPOLL_CTL_ADD, session->Fd(), session->id) != 0) return false;
  session->loopPlace = place;
  ++placeLoad[static_cast<std::size_t>(place)];
  return true;
}

int PreviewServer::Core::TakePlace() {
  int place = 0;
  while (place < static_cast<int>(loops.size()) - 1 && placeTaken[static_cast<std::size_t>(place)])
    ++place;
  placeTaken[static_cast<std::size_t>(place)] = true;
  // Connections parked while no thread was in the loop wait in other places' sets.
  std::vector<Session*> moved;
  for (const auto& [id, s] : connections)
    if (s->loopPlace >= 0 && s->loopPlace != place &&
        !placeTaken[static_cast<std::size_t>(s->loopPlace)])
      moved.push_back(s.get());
  for (Session* s : moved)
    if (!MoveSession(s, place) && !s->served) CloseSession(s);
  return place;
}

void PreviewServer::Core::LeavePlace(int place) {
  placeTaken[static_cast<std::size_t>(place)] = false;
  if (placeLoad[static_cast<std::size_t>(place)] == 0) return;
  std::vector<Session*> moved;
  for (const auto& [id, s] : connections)
    if (s->loopPlace == place) moved.push_back(s.get());
  for (Session* s : moved) {
    const int to = QuietestPlace();
    if (to < 0) return;  // no thread in the loop: the next one that comes takes them
    if (!MoveSession(s, to) && !s->served) CloseSession(s);
  }
}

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
  if (quit || loops.empty() || loopers >= maxLoopers) return;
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
  if (session->loopPlace >= 0) --placeLoad[static_cast<std::size_t>(session->loopPlace)];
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
    // It waits in the place with a thread that has the fewest connections, or, while no
    // place has a thread, where it is (the first thread to come takes it).
    const int place =
        session->loopPlace >= 0 && placeTaken[static_cast<std::size_t>(session->loopPlace)]
            ? session->loopPlace
            : QuietestPlace();
    if (place >= 0 ? !MoveSession(session, place)
                   : session->loopPlace < 0 && !MoveSession(session, 0)) {
      CloseSession(session);
      return false;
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
  if (!listening || ((tag & ~kListenTag) >> 1) != listening->id || index >= listening->fds.size())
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

Session* PreviewServer::Core::NextFromLoop(std::unique_lock<std::mutex>& lock, Taken& taken,
                                           int place) {
  if (taken.next >= taken.count) {
    int timeout = -1;
    if (!parkedOrder.empty()) {
      const auto left = std::chrono::ceil<milliseconds>(parkedOrder.front()->deadline -
                                                        std::chrono::steady_clock::now());
      timeout = static_cast<int>(std::clamp<milliseconds::rep>(left.count(), 0, 60 * 60 * 1000));
    }
    lock.unlock();
    const int n = ::epoll_wait(loops[static_cast<std::size_t>(place)], taken.events.data(),
                               static_cast<int>(taken.events.size()), timeout);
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
    // The wake descriptor and the listening sockets are level-triggered: still there.
    if (tag == kWakeTag || (tag & kListenTag)) continue;
    if (const auto it = connections.find(tag); it != connections.end()) {
      Session* session = it->second.get();
      if (session->served)
        session->moreCame = true;
      else if (session->loopPlace >= 0)  // raised again for the place's next thread
        Watch(session->loopPlace, EPOLL_CTL_MOD, session->Fd(), tag);
    }
  }
  taken.count = taken.next = 0;
}

void PreviewServer::Core::Work() {
  std::unique_lock lock(mutex);
  bool looper = false;  // this thread is in the loop
  int place = -1;       // and there, its place
  // Called on this thread when what it serves from the loop would have to wait: it leaves
  // the loop, and another thread takes its place.
  Taken taken;
  const std::function<void()> slow = [this, &looper, &place, &taken] {
    std::lock_guard relock(mutex);
    if (!looper) return;
    looper = false;
    --loopers;
    GiveBack(taken);
    LeavePlace(place);
    place = -1;
    Promote();
  };
  while (true) {
    Session* session = nullptr;
    if (!jobs.empty()) {
      const Job job = jobs.front();
      jobs.pop_front();
      session = NewSession(job.fd, job.epoch);
    } else if (quit) {
      if (looper) {
        --loopers;
        LeavePlace(place);
      }
      return;  // the pool ends
    } else {
      if (!looper && loopers < maxLoopers && HasLoop()) {
        looper = true;
        ++loopers;
        place = TakePlace();
        if (listening) listening->Disarm();
      }
      if (!looper) {
        ++idle;
        work.wait(lock);
        --idle;
        continue;
      }
      session = NextFromLoop(lock, taken, place);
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

}  // namespace corvane
