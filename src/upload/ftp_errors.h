// The kinds of failure of an FTP job, which callers tell apart: the server refused a
// command (its reply says why), the connection failed or timed out, the server closed the
// connection in an orderly way, or the person cancelled the job.
#pragma once

#include <string>

#include "core/bytes.h"
#include "core/errors.h"

namespace corvane::ftp {

class FtpError : public CorvaneError {
 public:
  using CorvaneError::CorvaneError;
};

// The server answered with an error reply. Message() is the server's reply.
class FtpRefusal : public FtpError {
 public:
  FtpRefusal(int code, Bytes reply, std::string detail)
      : FtpError(reply, std::move(detail)), code_(code) {}
  int Code() const { return code_; }

 private:
  int code_;
};

// The connection could not be made, broke, or the server broke the protocol.
class FtpConnectionError : public FtpError {
 public:
  using FtpError::FtpError;
};

// The server did not answer within the time limit.
class FtpTimeout : public FtpConnectionError {
 public:
  using FtpConnectionError::FtpConnectionError;
};

// The server closed the connection in an orderly way.
class FtpClosed : public FtpError {
 public:
  using FtpError::FtpError;
};

// The person cancelled the job.
class FtpCancelled : public FtpError {
 public:
  using FtpError::FtpError;
};

}  // namespace corvane::ftp
