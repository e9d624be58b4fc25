// What publish and retrieve share: an interface that answers from the command line, the
// log printed as it grows with a progress line, and opening the document.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "document/site_document.h"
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
  // The fingerprint of --trust-fingerprint, as FingerprintText writes it; empty: none.
  std::string trustFingerprint;
  Answer Ask(BytesView text, Buttons buttons, MessageKind kind) override;
  void ReportError(BytesView message, const std::string& detail) override;

  std::optional<TrustQuestion> untrusted;  // the SSH host key refused last
  // Never asks: connects once to the server whose certificate or host key bears the
  // fingerprint of --trust-fingerprint and refuses every other. A certificate refused is
  // described on standard error at once; a host key refused is kept for TrustHint.
  TrustAnswer AskTrust(const TrustQuestion& question) override;
  bool TrustsBeforehand(const std::string& fingerprint) const override;
  // A line telling how to trust the host key refused last, empty when none was.
  std::string TrustHint() const;
};

// Whether a fingerprint given on the command line names the one of the question: "SHA256:"
// may be left out, and the base64 padding too.
bool FingerprintMatches(const std::string& given, const std::string& fingerprint);

// The fingerprint of --trust-fingerprint in the form the client shows ("SHA256:" and
// base64): that form itself, the base64 alone, or the 64 hexadecimal digits of the
// digest, with or without colons. Empty when the text is none of these.
std::string NormalizedFingerprint(const std::string& text);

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

  // Takes --trust-fingerprint; returns the error to report, empty when it is usable.
  std::string TrustFingerprint(const std::string& text);
  // Sets the idle time-out and opens the document through the document commands (no
  // automatic retrieval). Returns the error to report, empty when it opened.
  std::string Open(const std::string& path, double idleTimeoutSeconds);
};

}  // namespace corvane::cli
