// A small HTTP client on plain sockets for the preview server tests: it sends exactly the
// bytes a test gives, so malformed and oversized requests can be sent too.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>

namespace corvane::test {

struct HttpReply {
  int status = 0;
  std::string version;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

class HttpClient {
 public:
  // Connects to 127.0.0.1 (or ::1) on the port; Connected() tells whether it worked.
  explicit HttpClient(int port, bool ipv6 = false);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  bool Connected() const { return fd_ >= 0; }
  bool Send(const std::string& bytes);
  // Reads one response (without a body for HEAD); empty when the connection closed or
  // nothing complete came within the time.
  std::optional<HttpReply> Read(bool head = false,
                                std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Everything until the server closes the connection (or the time runs out).
  std::string ReadToEnd(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Whether the server closes the connection within the time (reading and dropping data).
  bool ClosedWithin(std::chrono::milliseconds timeout);

 private:
  // Reads more bytes into pending_; false on close, error or time-out.
  bool Fill(std::chrono::steady_clock::time_point deadline);
  int fd_ = -1;
  std::string pending_;
};

// One request on a new connection: "METHOD path HTTP/1.1", Host localhost and the extra
// header lines (each ending in CR LF).
std::optional<HttpReply> Fetch(int port, const std::string& path, const std::string& method = "GET",
                               const std::string& extraHeaders = "");

// A port on 127.0.0.1 that nothing listens on at the moment.
int FreePort();

}  // namespace corvane::test
