// The one way the headless library reaches the person. The desktop program answers with
// message boxes and dialogs, the command-line tool with options, the tests with a script.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/bytes.h"

namespace corvane {

// OkCancel: an error box that lets the person go on with a default (OK) or stop (Cancel).
enum class Buttons { Ok, YesNo, YesCancel, YesNoCancel, OkCancel };
enum class Answer { Ok, Yes, No, Cancel };
enum class MessageKind { Information, Warning, Error, Confirmation };

// Which picture or document a file dialog is for; decides filter, title and start folder.
enum class FileDialog { OpenDocument, SaveDocument, OpenPicture, OpenLogo };

// A server whose identity (a TLS certificate, an SSH host key) could not be verified
// against what the system or the person already trusts. Texts are UTF-8.
struct TrustQuestion {
  std::string host;
  int port = 0;
  bool hostKey = false;     // an SSH host key; else a TLS certificate
  std::string reason;       // why it did not verify, in the person's words
  std::string subject;      // certificates only
  std::string issuer;       // certificates only
  std::string validFrom;    // certificates only
  std::string validUntil;   // certificates only
  std::string keyType;      // host keys only ("ssh-ed25519", ...)
  std::string fingerprint;  // "SHA256:" and the base64 of the SHA-256 digest
};
// "Connect this time", "Always trust this certificate for this host", "Cancel".
enum class TrustAnswer { ConnectOnce, AlwaysTrust, Cancel };

struct KeyState {
  bool shift = false;
  bool ctrl = false;
  bool ShiftOrCtrl() const { return shift || ctrl; }
  // Shift alone or Ctrl alone; both together do not count.
  bool ShiftXorCtrl() const { return shift != ctrl; }
};

class UserInterface {
 public:
  virtual ~UserInterface() = default;

  // A message box. Texts are document bytes (message texts may come from a localization
  // file); the implementation converts them with the document's code page.
  virtual Answer Ask(BytesView text, Buttons buttons, MessageKind kind) = 0;
  // An information or error box with an OK button.
  void Inform(BytesView text) { Ask(text, Buttons::Ok, MessageKind::Information); }
  void ShowError(BytesView text) { Ask(text, Buttons::Ok, MessageKind::Error); }
  // An error that ended a command: the user's words, and the detail for an engineer.
  virtual void ReportError(BytesView message, const std::string& detail) = 0;

  // A file dialog; empty when the person cancelled. Paths are local file-system paths.
  virtual std::optional<std::string> ChooseFile(FileDialog dialog) = 0;
  // The colour dialog, starting at `initial` (0xRRGGBB); empty when cancelled.
  virtual std::optional<std::uint32_t> ChooseColour(std::uint32_t initial) = 0;

  // Lets the window handle pending events during a long job.
  virtual void ProcessEvents() = 0;
  virtual KeyState HeldKeys() = 0;
  virtual void SetClipboardText(BytesView text) = 0;
  virtual void Beep() = 0;

  // Asks whether to connect to a server whose identity did not verify. Called on the
  // thread that owns the document. Where no person can answer, nobody is trusted.
  virtual TrustAnswer AskTrust(const TrustQuestion&) { return TrustAnswer::Cancel; }
  // Whether the certificate of this fingerprint is trusted before any connection (named on
  // the command line, say). Called on the thread of the transfer.
  virtual bool TrustsBeforehand(const std::string& /*fingerprint*/) const { return false; }

  // The watched preview browser (started by the preview commands, stopped before a document
  // is replaced and when the program ends; an edit leaves it open).
  virtual void StopPreviewBrowser() = 0;
};

// A user interface that answers every question with its default and records nothing:
// OK for messages and OK/Cancel boxes, Yes for confirmations. Used where no person is present.
class SilentUserInterface : public UserInterface {
 public:
  Answer Ask(BytesView, Buttons buttons, MessageKind) override {
    return buttons == Buttons::Ok || buttons == Buttons::OkCancel ? Answer::Ok : Answer::Yes;
  }
  void ReportError(BytesView, const std::string&) override {}
  std::optional<std::string> ChooseFile(FileDialog) override { return std::nullopt; }
  std::optional<std::uint32_t> ChooseColour(std::uint32_t) override { return std::nullopt; }
  void ProcessEvents() override {}
  KeyState HeldKeys() override { return {}; }
  void SetClipboardText(BytesView) override {}
  void Beep() override {}
  void StopPreviewBrowser() override {}
};

}  // namespace corvane
