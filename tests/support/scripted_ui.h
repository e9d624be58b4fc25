// A user interface for tests: answers come from a script, and everything the library asked
// or showed is recorded.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "core/user_interface.h"

namespace corvane::test {

class ScriptedUi : public UserInterface {
 public:
  struct Question {
    Bytes text;
    Buttons buttons;
    MessageKind kind;
  };

  // Answers handed out in order; when the script runs dry, OK (for OK and OK/Cancel boxes) or
  // Yes (and a recorded unexpected question).
  std::deque<Answer> answers;
  std::deque<std::optional<std::string>> files;
  std::deque<std::optional<std::uint32_t>> colours;
  KeyState keys;

  std::vector<Question> asked;
  std::vector<std::pair<Bytes, std::string>> errors;
  std::vector<Bytes> clipboard;
  int beeps = 0;
  int browserStops = 0;
  int eventPumps = 0;
  int unscripted = 0;
  // Runs on every StopPreviewBrowser, after it was counted: tests connect the preview
  // commands here, as the programs do.
  std::function<void()> onStopPreviewBrowser;

  Answer Ask(BytesView text, Buttons buttons, MessageKind kind) override;
  void ReportError(BytesView message, const std::string& detail) override;
  std::optional<std::string> ChooseFile(FileDialog dialog) override;
  std::optional<std::uint32_t> ChooseColour(std::uint32_t initial) override;
  void ProcessEvents() override { ++eventPumps; }
  KeyState HeldKeys() override { return keys; }
  void SetClipboardText(BytesView text) override { clipboard.emplace_back(text); }
  void Beep() override { ++beeps; }
  void StopPreviewBrowser() override {
    ++browserStops;
    if (onStopPreviewBrowser) onStopPreviewBrowser();
  }
};

}  // namespace corvane::test
