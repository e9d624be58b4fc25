// The kinds of failure of a publishing job over any protocol, which callers tell apart: the
// server refused a command (its reply says why), the connection failed or timed out, the
// server closed the connection in an orderly way, or the person cancelled the job. A refusal
// carries an FTP reply code; the other protocols give the code of the same meaning (550 for
// a missing file, 530 for a refused login), which the transfer engine's retry rule reads.
#pragma once

#include <string>

#include "core/bytes.h"
#include "core/errors.h"

namespace corvane::upload {

class RemoteError : public CorvaneError {
 public:
  using CorvaneError::CorvaneError;
};

// The server answered with an error reply. Message() is the server's reply.
class RemoteRefusal : public RemoteError {
 public:
  RemoteRefusal(int code, Bytes reply, std::string detail)
      : RemoteError(reply, std::move(detail)), code_(code) {}
  int Code() const { return code_; }

 private:
  int code_;
};

// The connection could not be made, broke, or the server broke the protocol.
class RemoteConnectionError : public RemoteError {
 public:
  using RemoteError::RemoteError;
};

// The server did not answer within the time limit.
class RemoteTimeout : public RemoteConnectionError {
 public:
  using RemoteConnectionError::RemoteConnectionError;
};

// The server closed the connection in an orderly way.
class RemoteClosed : public RemoteError {
 public:
  using RemoteError::RemoteError;
};

// The person cancelled the job.
class RemoteCancelled : public RemoteError {
 public:
  using RemoteError::RemoteError;
};

}  // namespace corvane::upload
