// FTP replies: "ddd text" or "ddd-text" ... "ddd text" (RFC 959, section 4.2).
#include "upload/ftp_reply.h"

#include <algorithm>
#include <string>

#include "upload/secret_mask.h"

namespace corvane::upload {

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// The code at the start of a line, or -1.
int CodeOf(BytesView line) {
  if (line.size() < 3 || !IsDigit(line[0]) || !IsDigit(line[1]) || !IsDigit(line[2])) return -1;
  if (line.size() > 3 && line[3] != ' ' && line[3] != '-') return -1;
  const int code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
  return code >= 100 && code < 600 ? code : -1;
}

}  // namespace

Bytes FtpReply::Text() const {
  Bytes text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) text += kCrLf;
    text += lines[i];
  }
  return text;
}

Bytes FtpReply::ShownText() const {
  if (shownLines.size() != lines.size()) return Text();
  Bytes text;
  for (std::size_t i = 0; i < shownLines.size(); ++i) {
    if (i) text += kCrLf;
    text += shownLines[i];
  }
  return text;
}

Bytes FtpReply::LastText() const {
  if (lines.empty()) return {};
  const Bytes& last = lines.back();
  return last.size() > 4 ? last.substr(4) : Bytes();
}

Bytes VisibleText(BytesView text) {
  Bytes shown;
  shown.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      shown += kCrLf;
      ++i;
    } else if (c < 32 || c == 127) {
      shown += '^';
      shown += static_cast<char>(c ^ 0x40);
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown;
}

// The context before a cut that is kept besides the longest secret: room for "password: '".
constexpr std::size_t kEchoContext = 64;

void FtpReplyReader::SetSecrets(std::vector<Bytes> secrets) {
  secrets_.clear();
  lookahead_ = 0;
  for (Bytes& secret : secrets) {
    if (secret.empty()) continue;
    lookahead_ = std::max(lookahead_, secret.size());
    secrets_.push_back(std::move(secret));
  }
}

void FtpReplyReader::Feed(BytesView data) {
  for (char c : data) {
    if (c == '\n') {
      if (!line_.empty() && line_.back() == '\r') line_.pop_back();
      LinePiece(true);
    } else {
      line_.push_back(c);
      if (line_.size() >= kMaxLine + lookahead_) LinePiece(false);
    }
  }
}

// The first `length` bytes of the line read so far with each secret in them masked, found
// with what was handed on before them and what follows them in view; the part of a secret
// cut off at either end is masked too.
Bytes FtpReplyReader::Masked(std::size_t length) const {
  if (secrets_.empty()) return line_.substr(0, length);
  const Bytes window = before_ + line_;
  std::vector<BytesView> secrets(secrets_.begin(), secrets_.end());
  const std::size_t from = before_.size(), to = from + length;
  Bytes out;
  std::size_t at = from;
  for (const auto& [first, second] : SecretSpans(window, secrets)) {
    if (second <= at || first >= to) continue;
    const std::size_t start = std::max(first, at);
    out.append(window, at, start - at);
    out += "***";
    at = std::min(second, to);
  }
  out.append(window, at, to - at);
  return out;
}

void FtpReplyReader::LinePiece(bool endsLine) {
  // A line that ends with more than a piece held is handed on in two.
  while (line_.size() > kMaxLine || (!endsLine && !line_.empty())) {
    const std::size_t length = std::min(kMaxLine, line_.size());
    Bytes shown = Masked(length);
    Bytes piece = line_.substr(0, length);
    line_.erase(0, length);
    before_ += piece;
    if (before_.size() > lookahead_ + kEchoContext)
      before_.erase(0, before_.size() - (lookahead_ + kEchoContext));
    HandOn(std::move(piece), std::move(shown), false);
    if (!endsLine) return;
  }
  if (!endsLine) return;
  Bytes shown = Masked(line_.size());
  Bytes piece;
  piece.swap(line_);
  before_.clear();
  HandOn(std::move(piece), std::move(shown), true);
}

void FtpReplyReader::HandOn(Bytes piece, Bytes shown, bool endsLine) {
  const bool startsLine = !lineStarted_;
  lineStarted_ = !endsLine;

  if (startsLine) {
    if (!inReply_) {
      if (piece.empty() && endsLine) return;  // a blank line between replies
      const int code = CodeOf(piece);
      if (code < 0) {
        throw FtpProtocolError("The FTP server sent an invalid reply",
                               "expected a three-digit reply code, found \"" +
                                   VisibleText(shown.substr(0, 80)) + "\"");
      }
      inReply_ = true;
      current_ = FtpReply{code, {}};
      kept_ = 0;
      lastLine_ = piece.size() == 3 || piece[3] == ' ';
    } else {
      // Inside a multi-line reply only "ddd " (or a bare "ddd") with the same code ends it.
      lastLine_ = CodeOf(piece) == current_.code && (piece.size() == 3 || piece[3] == ' ');
    }
  }
  const std::size_t cost = piece.size() + kLineCost;
  if (kept_ + cost <= kMaxReplyText) {
    kept_ += cost;
    current_.lines.push_back(std::move(piece));
    current_.shownLines.push_back(std::move(shown));
  } else if (lastLine_ && endsLine) {
    // The line that ends the reply is kept whatever came before, so that the reply keeps
    // its code and last text.
    current_.lines.push_back(std::move(piece));
    current_.shownLines.push_back(std::move(shown));
  }
  if (endsLine && lastLine_) {
    ready_.push_back(std::move(current_));
    current_ = FtpReply{};
    inReply_ = false;
    lastLine_ = false;
  }
}

FtpReply FtpReplyReader::TakeReply() {
  FtpReply reply = std::move(ready_.front());
  ready_.pop_front();
  return reply;
}

}  // namespace corvane::upload
