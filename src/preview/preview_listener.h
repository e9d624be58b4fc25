// The accepting side of the preview server: the listening sockets and the thread that takes
// connections while every connection thread is busy.
#pragma once

#include <cstdint>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio.hpp>

#include "preview/loop_core.h"
#include "preview/preview_server.h"

namespace corvane {

namespace net = boost::asio;
using tcp = net::ip::tcp;

// The accepting side of one running server: the listening sockets (in the loop set while it
// runs), and the accepting thread that takes connections while every connection thread is
// busy and refuses the ones beyond the limit.
struct PreviewServer::Listener {
  net::io_context ioc{1};
  net::executor_work_guard<net::io_context::executor_type> guard{ioc.get_executor()};
  std::vector<int> fds;  // the listening sockets, non-blocking
  std::vector<tcp> protocols;
  std::vector<std::shared_ptr<tcp::acceptor>> acceptors;  // the accepting thread's, while armed
  bool armed = false;                                     // under the core's mutex
  std::uint64_t id = 0;                                   // under the core's mutex
  std::thread thread;
  int port = 0;
  Core* core = nullptr;

  // Stops accepting: the listening sockets close and the thread ends. Connections go on.
  void Close();
  ~Listener() { Close(); }

  // Under the core's mutex: the accepting thread takes connections, or stops taking them.
  void Arm();
  void Disarm();
  // The listening sockets stay open; only the accepting thread lets go of them.
  void ReleaseAcceptors();

  void Accept(std::shared_ptr<tcp::acceptor> acceptor);

  // A connection that finds every slot taken takes one given up by a connection that waits
  // on a header or for its next request; where none does, it waits a moment for one to free
  // (a client that closes and reconnects at once may come back before the old thread has
  // ended); then it is refused.
  void Hand(tcp::socket socket, int waited = 0);

  // A connection beyond the limit gets only the too-many-connections line.
  void Reject(tcp::socket socket);

  template <class R>
  static void Drain(std::shared_ptr<R> r);
};

}  // namespace corvane
