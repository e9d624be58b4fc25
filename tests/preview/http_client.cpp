// Plain-socket HTTP client for the preview server tests.
#include "http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace corvane::test {

// Sends raw bytes over one loopback TCP connection and parses what comes back. Fill appends
// received bytes to pending_, and Read cuts one reply at a time from its front, so bytes past a
// reply with a known length wait there for the next Read or ReadToEnd. A deadline fixed at the
// start of a call covers all its waits together. A failed socket or connect leaves fd_ negative,
// which Fetch checks through Connected before it sends.
HttpClient::HttpClient(int port, bool ipv6) {
  fd_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  int rc;
  if (ipv6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    a.sin6_addr = in6addr_loopback;
    rc = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    rc = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  if (rc != 0) {
    ::close(fd_);
    // Keeps the destructor from closing the same descriptor a second time.
    fd_ = -1;
  }
}

HttpClient::~HttpClient() {
  if (fd_ >= 0) ::close(fd_);
}

bool HttpClient::Send(const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // send may take only part of the bytes, so each round goes on from sent. MSG_NOSIGNAL makes a
    // write to a closed connection return an error instead of raising SIGPIPE, which would end the
    // test process.
    const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

bool HttpClient::Fill(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  // Less than a whole millisecond left rounds to 0 and counts as a time-out. A negative value must
  // not reach poll, which would then wait without limit.
  if (left.count() <= 0) return false;
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
  char buf[65536];
  const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  if (n <= 0) return false;
  pending_.append(buf, static_cast<std::size_t>(n));
  return true;
}

std::optional<HttpReply> HttpClient::Read(bool head, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::size_t end;
  while ((end = pending_.find("\r\n\r\n")) == std::string::npos)
    if (!Fill(deadline)) return std::nullopt;
  HttpReply reply;
  const std::string head_block = pending_.substr(0, end);
  std::size_t lineEnd = head_block.find("\r\n");
  const std::string statusLine = head_block.substr(0, lineEnd);
  reply.version = statusLine.substr(0, statusLine.find(' '));
  // For "HTTP/1.1 404 Not Found" the space is at 8, so atoi starts at 9 and stops after 404.
  reply.status = std::atoi(statusLine.c_str() + statusLine.find(' ') + 1);
  while (lineEnd != std::string::npos) {
    const std::size_t start = lineEnd + 2;
    lineEnd = head_block.find("\r\n", start);
    const std::string line = head_block.substr(
        start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::size_t v = colon + 1;
    while (v < line.size() && line[v] == ' ') ++v;
    // A repeated header keeps its last value.
    reply.headers[name] = line.substr(v);
  }
  pending_.erase(0, end + 4);
  // A HEAD reply may state a Content-Length although no body follows, so waiting for one would run
  // into the time-out.
  if (head) return reply;
  const std::string length = reply.Header("content-length");
  if (length.empty()) {
    // Without a length the body runs until the connection closes; a time-out ends it too, and what
    // came so far is returned.
    while (Fill(deadline)) {
    }
    reply.body = std::move(pending_);
    pending_.clear();
    return reply;
  }
  const std::size_t n = std::stoul(length);
  while (pending_.size() < n)
    if (!Fill(deadline)) return std::nullopt;
  reply.body = pending_.substr(0, n);
  pending_.erase(0, n);
  return reply;
}

std::string HttpClient::ReadToEnd(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (Fill(deadline)) {
  }
  std::string all = std::move(pending_);
  pending_.clear();
  return all;
}

bool HttpClient::ClosedWithin(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[4096];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    // An orderly close gives 0; an error such as a reset counts as closed too.
    if (n <= 0) return true;
  }
}

std::optional<HttpReply> Fetch(int port, const std::string& path, const std::string& method,
                               const std::string& extraHeaders) {
  HttpClient client(port);
  if (!client.Connected()) return std::nullopt;
  if (!client.Send(method + " " + path + " HTTP/1.1\r\nHost: localhost\r\n" + extraHeaders +
                   "\r\n"))
    return std::nullopt;
  return client.Read(method == "HEAD");
}

int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, which makes bind pick an unused one; getsockname then writes it into a.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

}  // namespace corvane::test
