// What publish and retrieve share: an interface that answers from the command line, the
// log printed as it grows with a progress line, and opening the document.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "core/site_document.h"
#include "upload/site_update.h"
#include "upload/transfer_engine.h"
#include "wsu/file_commands.h"

namespace corvane::cli {

// Answers the questions of an FTP command: OK/Cancel boxes with OK when `defaults`, else
// Cancel (the text is kept to be reported); errors and message boxes are kept as one line.
class CommandLineUi : public SilentUserInterface {
 public:
  bool defaults = false;
  Bytes stoppedAt;  // the question that was answered Cancel
  std::string errors;
  Answer Ask(BytesView text, Buttons buttons, MessageKind kind) override;
  void ReportError(BytesView message, const std::string& detail) override;

  // --trust-fingerprint: the one server identity (an SSH host key, a certificate) let in
  // without being known; every other unknown one is refused and kept to be reported.
  std::string trustFingerprint;
  std::optional<TrustQuestion> untrusted;
  TrustAnswer AskTrust(const TrustQuestion& question) override;
  // A line telling how to trust the server refused last, empty when none was.
  std::string TrustHint() const;
};

// Whether a fingerprint given on the command line names the one of the question: "SHA256:"
// may be left out, and the base64 padding too.
bool FingerprintMatches(const std::string& given, const std::string& fingerprint);

// Prints the engine's log to standard output as it grows, with a progress line: the bytes
// of the current file rewritten in place on a terminal, and a line per finished file.
void PrintProgress(TStatus& status);

// One line: the text's lines joined with blanks.
std::string OneLine(BytesView text);

// Reads --idle-timeout (seconds, more than 0).
std::chrono::milliseconds IdleTimeout(double seconds);

// The document, its commands and the upload engine of one FTP command.
struct FtpSession {
  CommandLineUi ui;
  SiteDocument doc{ui};
  FileCommands commands{doc};
  TStatus status{doc.ImagesToDelete};
  SiteUpdate update{doc, status};

  // Sets the idle time-out and opens the document through the document commands (no
  // automatic retrieval). Returns the error to report, empty when it opened.
  std::string Open(const std::string& path, double idleTimeoutSeconds);
};

}  // namespace corvane::cli
