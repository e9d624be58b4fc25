// Reading FTP server replies from the bytes of the control connection: single-line and
// multi-line replies, over-long lines split rather than refused, memory bounded whatever
// the server sends.
#pragma once

#include <cstddef>
#include <deque>
#include <vector>

#include "core/bytes.h"
#include "core/errors.h"

namespace corvane::upload {

struct FtpReply {
  int code = 0;
  // The reply's lines without their line ends; an over-long line arrives as several.
  std::vector<Bytes> lines;
  // The same lines with the secrets the reader was given masked, each physical line looked
  // at whole before it was cut (empty when the reader was given no secrets).
  std::vector<Bytes> shownLines = {};

  // All lines joined with CR LF: the reply as the server wrote it.
  Bytes Text() const;
  // Text() with the secrets masked: what may be shown.
  Bytes ShownText() const;
  // The last line without its code ("226 Transfer complete." gives "Transfer complete.").
  Bytes LastText() const;
  bool Preliminary() const { return code >= 100 && code < 200; }
  bool Completion() const { return code >= 200 && code < 300; }
  bool Intermediate() const { return code >= 300 && code < 400; }
};

// Server text as it may be shown: control characters (an escape sequence that would drive
// the terminal, a bell) become visible in caret form ("^[", "^G", "^?"); the line breaks
// between the lines of a reply stay.
Bytes VisibleText(BytesView text);

// A reply that breaks the protocol (no reply code where one must stand).
class FtpProtocolError : public CorvaneError {
 public:
  using CorvaneError::CorvaneError;
};

// Fed with the bytes of the control connection in the pieces they arrive in; hands out
// complete replies in order.
class FtpReplyReader {
 public:
  // A line longer than this is handed on in pieces of this size.
  static constexpr std::size_t kMaxLine = 4096;
  // Memory kept of one reply, counting each line's bytes and its bookkeeping, so that a
  // reply of a million empty lines is bounded like one of long lines; further lines are
  // read and dropped.
  static constexpr std::size_t kMaxReplyText = 64 * 1024;
  static constexpr std::size_t kLineCost = sizeof(Bytes);

  // The passwords a server may echo: masked in each reply's ShownText(), and in the text
  // of an FtpProtocolError, wherever a line is cut.
  void SetSecrets(std::vector<Bytes> secrets);
  // Throws FtpProtocolError when a reply does not begin with a three-digit code.
  void Feed(BytesView data);
  bool HasReply() const { return !ready_.empty(); }
  FtpReply TakeReply();
  // Bytes received of a reply not yet complete (or of a line not yet ended).
  bool Pending() const { return inReply_ || !line_.empty(); }

 private:
  void LinePiece(bool endsLine);
  void HandOn(Bytes piece, Bytes shown, bool endsLine);
  Bytes Masked(std::size_t length) const;

  std::vector<Bytes> secrets_;
  // Bytes held beyond a cut, so that a secret across it is seen whole: the longest secret.
  std::size_t lookahead_ = 0;
  // The end of the current physical line already handed on, for a secret or its "PASS "
  // that began before the cut.
  Bytes before_;
  Bytes line_;                // the piece of the current line read so far
  bool lineStarted_ = false;  // the current physical line already handed on a piece
  bool inReply_ = false;
  bool lastLine_ = false;  // the current physical line ends the reply
  std::size_t kept_ = 0;
  FtpReply current_;
  std::deque<FtpReply> ready_;
};

}  // namespace corvane::upload
