/*
 * Answers the questions of an FTP command without a person, prints its log, and opens its
 * document. FtpSession holds the parts: TrustFingerprint stores the normalized option in the ui,
 * which AskTrust compares with what a server presents, so it has to run before a connection is
 * made. Refused questions and errors gather as text in the ui, and Open falls back on that text
 * for its own message. PrintProgress installs a callback on the status window, and each change
 * reported there becomes log lines or a progress count.
 */
#include "cli/upload_output.h"

#include <unistd.h>

#include <cmath>
#include <iostream>
#include <memory>

#include "core/errors.h"
#include "core/messages.h"
#include "upload/tls_trust.h"
#include "wsu/document_files.h"

namespace corvane::cli {

Answer CommandLineUi::Ask(BytesView text, Buttons buttons, MessageKind kind) {
  if (buttons == Buttons::OkCancel) {
    if (defaults) return Answer::Ok;
    // Only the first refused question is kept; a later one does not replace it.
    if (stoppedAt.empty()) stoppedAt = Bytes(text);
    return Answer::Cancel;
  }
  if (buttons == Buttons::Ok) {
    // A message box (a file version this program cannot read): kept to be reported.
    if (!errors.empty()) errors += "; ";
    errors += OneLine(text);
  }
  // An OK box also gets its answer from the base class; only OK/Cancel is decided here.
  return SilentUserInterface::Ask(text, buttons, kind);
}

void CommandLineUi::ReportError(BytesView message, const std::string& detail) {
  // Errors share one string with the message boxes of Ask, as in "first (detail); second".
  if (!errors.empty()) errors += "; ";
  errors += std::string(message);
  if (!detail.empty()) errors += " (" + detail + ")";
}

namespace {
std::string BareFingerprint(std::string text) {
  if (text.size() >= 7 &&
      (text.compare(0, 7, "SHA256:") == 0 || text.compare(0, 7, "sha256:") == 0))
    text.erase(0, 7);
  while (!text.empty() && text.back() == '=') text.pop_back();
  return text;
}
}  // namespace

bool FingerprintMatches(const std::string& given, const std::string& fingerprint) {
  const std::string bare = BareFingerprint(given);
  // The option is empty unless it was given, so an empty text must not match, not even a
  // fingerprint that is itself empty. The rest is compared with case, as base64 requires.
  return !bare.empty() && bare == BareFingerprint(fingerprint);
}

bool CommandLineUi::TrustsBeforehand(const std::string& fingerprint) const {
  return FingerprintMatches(trustFingerprint, fingerprint);
}

TrustAnswer CommandLineUi::AskTrust(const TrustQuestion& q) {
  // Tested before host keys and certificates part ways, so one option serves both.
  if (TrustsBeforehand(q.fingerprint)) return TrustAnswer::ConnectOnce;
  if (q.hostKey) {
    untrusted = q;
    return TrustAnswer::Cancel;
  }
  std::cerr << "corvane-cli: the certificate of " << q.host << ":" << q.port << " did not verify ("
            << q.reason << "): subject " << q.subject << ", issuer " << q.issuer << ", valid from "
            << q.validFrom << " until " << q.validUntil << ", fingerprint " << q.fingerprint
            << "\n";
  if (trustFingerprint.empty())
    std::cerr << "corvane-cli: to connect to it, check the fingerprint and pass "
                 "--trust-fingerprint "
              << q.fingerprint << "\n";
  else
    std::cerr << "corvane-cli: it is not the certificate of --trust-fingerprint "
              << trustFingerprint << "\n";
  return TrustAnswer::Cancel;
}

std::string CommandLineUi::TrustHint() const {
  if (!untrusted) return {};
  const TrustQuestion& q = *untrusted;
  return q.reason + " " + (q.hostKey ? "Host key " + q.keyType : std::string("Certificate")) + " " +
         q.fingerprint + ". If this is the server's own, run again with --trust-fingerprint " +
         q.fingerprint + ".";
}

std::string NormalizedFingerprint(const std::string& text) {
  std::string hex;
  for (char c : text)
    if (c != ':') hex += c;
  // The lengths keep the forms apart: 64 hexadecimal digits can't pass as 43 characters of base64.
  if (hex.size() == 64 && hex.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos) {
    Bytes digest;
    // Two digits make one byte ("ff" gives 255), 32 in all; stoi can't throw, since only
    // hexadecimal digits get here.
    for (std::size_t i = 0; i < 64; i += 2)
      digest += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return upload::FingerprintText(digest);
  }
  std::string b64 = text;
  if (b64.size() > 7 && (b64.compare(0, 7, "SHA256:") == 0 || b64.compare(0, 7, "sha256:") == 0))
    b64 = b64.substr(7);
  while (!b64.empty() && b64.back() == '=') b64.pop_back();
  // A SHA-256 digest is 43 characters of base64 without padding.
  if (b64.size() != 43 ||
      b64.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/") !=
          std::string::npos)
    return {};
  return "SHA256:" + b64;
}

std::string OneLine(BytesView text) {
  std::string out;
  bool gap = false;
  for (char c : text) {
    if (c == '\r' || c == '\n') {
      // The blank is owed, not written, until another character follows: "\r\na\r\n\r\nb\r\n"
      // becomes "a b".
      gap = !out.empty();
      continue;
    }
    if (gap) out += ' ';
    gap = false;
    out += c;
  }
  return out;
}

void PrintProgress(TStatus& status) {
  struct Printer {
    std::size_t printed = 0;
    int lastDone = -1;
    bool uploading = false;
    bool terminal = isatty(STDOUT_FILENO) != 0;
    bool lineOpen = false;
  };
  // Shared because the callback outlives this function; it also refers to the window, so `status`
  // must outlive its use.
  auto printer = std::make_shared<Printer>();
  StatusModel& window = status.Window();
  window.onChange = [printer, &window](StatusModel::Change change) {
    Printer& p = *printer;
    auto closeLine = [&] {
      if (p.lineOpen) std::cout << "\n";
      p.lineOpen = false;
    };
    if (change == StatusModel::Change::Log) {
      // Only the lines not yet printed are copied: a long log is not copied for every line.
      std::size_t length = 0;
      auto lines = window.LogSince(p.printed, &length);
      if (length < p.printed) lines = window.LogSince(0, &length);  // a new job cleared it
      // A progress line rewritten in place has no line end yet; without one the log would continue
      // on it.
      if (!lines.empty()) closeLine();
      for (const Bytes& line : lines) {
        if (line.rfind(Msg(MsgUploading), 0) == 0) p.uploading = true;
        std::cout << line << "\n";
      }
      p.printed = length;
      std::cout.flush();
      return;
    }
    const auto state = window.Counters();
    if (change == StatusModel::Change::Files && p.uploading) {
      // With 10 files, a count of 9 shows 10/10; a count of 10 is capped to the same number and
      // then dropped as already printed.
      const int done = std::min(state.filesProgress + 1, state.noOfFiles);
      if (done == p.lastDone) return;
      p.lastDone = done;
      closeLine();
      std::cout << "progress: " << done << "/" << state.noOfFiles << " files";
      if (state.planBytes > 0)
        std::cout << ", " << std::min(state.bytesDone, state.planBytes) << "/" << state.planBytes
                  << " bytes";
      std::cout << std::endl;
    } else if (change == StatusModel::Change::FileProgress && p.terminal) {
      // The blanks at the end cover what a slightly longer text left on the line.
      std::cout << "\rprogress: " << state.fileProgress << "/" << state.fileMax << " bytes   "
                << std::flush;
      p.lineOpen = true;
    }
  };
}

std::string FtpSession::Open(const std::string& path, double idleTimeoutSeconds) {
  // Outside the try: a bad time-out leaves as an exception, a bad document as returned text.
  update.idleTimeout = IdleTimeout(idleTimeoutSeconds);
  try {
    CheckDocumentFile(path);
  } catch (const CorvaneError& e) {
    return e.FullText();
  }
  if (commands.OpenPath(Sender::OpenCommand, path)) return {};
  return path + ": " + (ui.errors.empty() ? std::string("cannot open the document") : ui.errors);
}

std::string FtpSession::TrustFingerprint(const std::string& text) {
  if (text.empty()) return {};
  ui.trustFingerprint = NormalizedFingerprint(text);
  if (ui.trustFingerprint.empty())
    return "--trust-fingerprint: expected SHA256: and the base64 of a SHA-256 digest, or its "
           "64 hexadecimal digits";
  return {};
}

std::chrono::milliseconds IdleTimeout(double seconds) {
  // Written as a negation so that NaN, for which every comparison is false, is refused too.
  if (!(seconds > 0) || seconds > 86400)
    throw CorvaneError("--idle-timeout: expected seconds, more than 0");
  return std::chrono::milliseconds(static_cast<long long>(std::llround(seconds * 1000)));
}

}  // namespace corvane::cli
