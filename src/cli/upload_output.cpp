#include "cli/upload_output.h"

#include <unistd.h>

#include <cmath>
#include <iostream>
#include <memory>

#include "cli/document_json.h"
#include "core/errors.h"
#include "core/messages.h"

namespace corvane::cli {

Answer CommandLineUi::Ask(BytesView text, Buttons buttons, MessageKind kind) {
  if (buttons == Buttons::OkCancel) {
    if (defaults) return Answer::Ok;
    if (stoppedAt.empty()) stoppedAt = Bytes(text);
    return Answer::Cancel;
  }
  if (buttons == Buttons::Ok) {
    // A message box (a file version this program cannot read): kept to be reported.
    if (!errors.empty()) errors += "; ";
    errors += OneLine(text);
  }
  return SilentUserInterface::Ask(text, buttons, kind);
}

void CommandLineUi::ReportError(BytesView message, const std::string& detail) {
  if (!errors.empty()) errors += "; ";
  errors += std::string(message);
  if (!detail.empty()) errors += " (" + detail + ")";
}

namespace {
std::string BareFingerprint(std::string text) {
  if (text.size() >= 7 && (text.compare(0, 7, "SHA256:") == 0 || text.compare(0, 7, "sha256:") == 0))
    text.erase(0, 7);
  while (!text.empty() && text.back() == '=') text.pop_back();
  return text;
}
}  // namespace

bool FingerprintMatches(const std::string& given, const std::string& fingerprint) {
  const std::string bare = BareFingerprint(given);
  return !bare.empty() && bare == BareFingerprint(fingerprint);
}

TrustAnswer CommandLineUi::AskTrust(const TrustQuestion& question) {
  if (FingerprintMatches(trustFingerprint, question.fingerprint)) return TrustAnswer::ConnectOnce;
  untrusted = question;
  return TrustAnswer::Cancel;
}

std::string CommandLineUi::TrustHint() const {
  if (!untrusted) return {};
  const TrustQuestion& q = *untrusted;
  return q.reason + " " + (q.hostKey ? "Host key " + q.keyType : std::string("Certificate")) +
         " " + q.fingerprint +
         ". If this is the server's own, run again with --trust-fingerprint " + q.fingerprint +
         ".";
}

std::string OneLine(BytesView text) {
  std::string out;
  bool gap = false;
  for (char c : text) {
    if (c == '\r' || c == '\n') {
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
  auto printer = std::make_shared<Printer>();
  StatusModel& window = status.Window();
  window.onChange = [printer, &window](StatusModel::Change change) {
    Printer& p = *printer;
    auto closeLine = [&] {
      if (p.lineOpen) std::cout << "\n";
      p.lineOpen = false;
    };
    if (change == StatusModel::Change::Log) {
      const auto log = window.Log();
      if (log.size() < p.printed) p.printed = 0;  // a new job cleared it
      if (log.size() > p.printed) closeLine();
      for (; p.printed < log.size(); ++p.printed) {
        const Bytes& line = log[p.printed];
        if (line.rfind(Msg(MsgUploading), 0) == 0) p.uploading = true;
        std::cout << line << "\n";
      }
      std::cout.flush();
      return;
    }
    const auto state = window.Snapshot();
    if (change == StatusModel::Change::Files && p.uploading) {
      const int done = std::min(state.filesProgress + 1, state.noOfFiles);
      if (done == p.lastDone) return;
      p.lastDone = done;
      closeLine();
      std::cout << "progress: " << done << "/" << state.noOfFiles << " files" << std::endl;
    } else if (change == StatusModel::Change::FileProgress && p.terminal) {
      std::cout << "\rprogress: " << state.fileProgress << "/" << state.fileMax << " bytes   "
                << std::flush;
      p.lineOpen = true;
    }
  };
}

std::string FtpSession::Open(const std::string& path, double idleTimeoutSeconds) {
  update.idleTimeout = IdleTimeout(idleTimeoutSeconds);
  try {
    CheckDocumentFile(path);
  } catch (const CorvaneError& e) {
    return e.FullText();
  }
  if (commands.OpenPath(Sender::OpenCommand, path)) return {};
  return path + ": " + (ui.errors.empty() ? std::string("cannot open the document") : ui.errors);
}

std::chrono::milliseconds IdleTimeout(double seconds) {
  if (!(seconds > 0) || seconds > 86400)
    throw CorvaneError("--idle-timeout: expected seconds, more than 0");
  return std::chrono::milliseconds(static_cast<long long>(std::llround(seconds * 1000)));
}

}  // namespace corvane::cli
