// The least an HTTP server can do on this machine, as a yardstick for the preview server:
// it answers every request on a connection with the same file, without reading the request
// beyond its blank line, on one epoll loop per core (edge-triggered, one receive and one
// send a request, as the preview's loop does; each loop has its own listening socket on the
// same port, and the kernel spreads the connections over them). What it reaches in requests
// a second is about the most the kernel, the loopback and a load generator sharing the cores
// leave to any server; the preview's figure beside it shows what the preview's own work costs.
//
//   bare_responder FILE CONTENT-TYPE [SECONDS]
//
// Listens on 127.0.0.1 on a free port and prints "PORT n" on its first line; ends by itself
// after SECONDS (default 600). A request that asks for "Connection: close" gets the answer
// with that field and the connection is closed after it.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <strings.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string keptAnswer, closedAnswer;

std::string Answer(const std::string& body, const std::string& type, bool close) {
  return "HTTP/1.1 200 OK\r\nServer: Velm Software\r\n" +
         std::string(close ? "Connection: close\r\n" : "") + "Content-Type: " + type +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

bool SendAll(int fd, const std::string& text) {
  std::size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {  // a slow reader: wait for room (a yardstick, no more)
      std::this_thread::yield();
      continue;
    }
    return false;
  }
  return true;
}

struct Connection {
  int fd;
  std::string pending;  // the start of a request whose blank line has not come yet
};

// Answers the whole requests in the connection's bytes; false when it is to be closed.
bool Serve(Connection& c, const char* data, std::size_t size) {
  c.pending.append(data, size);
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = c.pending.find("\r\n\r\n", start);
    if (end == std::string::npos) break;
    const std::string head = c.pending.substr(start, end - start);
    start = end + 4;
    bool close = false;
    for (std::size_t at = 0; (at = head.find("\r\n", at)) != std::string::npos;) {
      at += 2;
      if (strncasecmp(head.c_str() + at, "connection:", 11) == 0) {
        const std::size_t value = head.find_first_not_of(' ', at + 11);
        close = value != std::string::npos && strncasecmp(head.c_str() + value, "close", 5) == 0;
      }
    }
    if (!SendAll(c.fd, close ? closedAnswer : keptAnswer) || close) return false;
  }
  c.pending.erase(0, start);
  return c.pending.size() < 64 * 1024;
}

void Loop(int listener) {
  const int loop = ::epoll_create1(EPOLL_CLOEXEC);
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.ptr = nullptr;
  ::epoll_ctl(loop, EPOLL_CTL_ADD, listener, &event);
  epoll_event events[8];
  char buffer[16 * 1024];
  for (;;) {
    const int n = ::epoll_wait(loop, events, 8, -1);
    for (int i = 0; i < n; ++i) {
      auto* c = static_cast<Connection*>(events[i].data.ptr);
      if (!c) {
        int fd;
        while ((fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0) {
          const int one = 1;
          ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
          epoll_event e{};
          e.events = EPOLLIN | EPOLLET | EPOLLRDHUP;
          e.data.ptr = new Connection{fd, {}};
          ::epoll_ctl(loop, EPOLL_CTL_ADD, fd, &e);
        }
        continue;
      }
      bool open = true;
      for (;;) {
        const ssize_t got = ::recv(c->fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno == EAGAIN) break;
        if (got <= 0) {
          open = false;
          break;
        }
        open = Serve(*c, buffer, static_cast<std::size_t>(got));
        // A short read took all there was: the next bytes bring a new event.
        if (!open || static_cast<std::size_t>(got) < sizeof buffer) break;
      }
      if (!open) {
        ::close(c->fd);  // leaves the epoll set with it
        delete c;
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bare_responder FILE CONTENT-TYPE [SECONDS]\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "bare_responder: cannot read %s\n", argv[1]);
    return 1;
  }
  const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  keptAnswer = Answer(body, argv[2], false);
  closedAnswer = Answer(body, argv[2], true);
  const int seconds = argc > 3 ? std::atoi(argv[3]) : 600;

  // One listening socket a loop, all on the port the first one was given.
  // One a core it may run on.
  cpu_set_t usable;
  CPU_ZERO(&usable);
  const unsigned cores =
      ::sched_getaffinity(0, sizeof usable, &usable) == 0 && CPU_COUNT(&usable) > 0
          ? static_cast<unsigned>(CPU_COUNT(&usable))
          : std::max(1u, std::thread::hardware_concurrency());
  std::vector<int> listeners;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (unsigned i = 0; i < cores; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int one = 1;
    socklen_t length = sizeof address;
    if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) != 0 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 1024) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      std::perror("bare_responder");
      return 1;
    }
    listeners.push_back(fd);
  }
  std::printf("PORT %d\n", ntohs(address.sin_port));
  std::fflush(stdout);
  for (const int fd : listeners) std::thread(Loop, fd).detach();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  return 0;
}
