// The loop core of the preview server: connection threads that wait on the loop set, take
// connections from the listening sockets and serve what comes, and the slots they hold.
#include "preview/loop_core.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include <boost/asio.hpp>

#include "preview/preview_listener.h"
#include "preview/preview_session.h"

namespace corvane {

PreviewServer::Core::~Core() {
  if (loop >= 0) ::close(loop);
  if (wake >= 0) ::close(wake);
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

}  // namespace corvane
