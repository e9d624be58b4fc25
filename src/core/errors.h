// The error type of the program: the user's words plus the detail an engineer needs.
#pragma once

#include <stdexcept>
#include <string>

namespace corvane {

class CorvaneError : public std::runtime_error {
 public:
  explicit CorvaneError(std::string message, std::string detail = {})
      : std::runtime_error(message), detail_(std::move(detail)) {}
  // What the person is shown ("Stream read error").
  std::string Message() const { return what(); }
  // Where and why, for an engineer ("offset 1234: needs 4 bytes, 2 left").
  const std::string& Detail() const { return detail_; }
  // Message and detail in one line, for logs and the command-line tool.
  std::string FullText() const {
    return detail_.empty() ? Message() : Message() + " (" + detail_ + ")";
  }

 private:
  std::string detail_;
};

}  // namespace corvane
