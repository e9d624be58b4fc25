/*
 * Plays the user for the code under test: questions and errors go into lists, and replies are
 * taken from the front of queues that the test fills beforehand. An empty queue gives a default
 * reply, so nothing ever waits.
 */
#include "support/scripted_ui.h"

namespace corvane::test {

Answer ScriptedUi::Ask(BytesView text, Buttons buttons, MessageKind kind) {
  asked.push_back({Bytes(text), buttons, kind});
  if (!answers.empty()) {
    const Answer a = answers.front();
    answers.pop_front();
    return a;
  }
  // An OK box has only one outcome, so it needs no script.
  if (buttons != Buttons::Ok) ++unscripted;
  return buttons == Buttons::Ok || buttons == Buttons::OkCancel ? Answer::Ok : Answer::Yes;
}

void ScriptedUi::ReportError(BytesView message, const std::string& detail) {
  errors.emplace_back(Bytes(message), detail);
}

std::optional<std::string> ScriptedUi::ChooseFile(FileDialog) {
  if (files.empty()) return std::nullopt;
  auto f = files.front();
  files.pop_front();
  return f;
}

std::optional<std::uint32_t> ScriptedUi::ChooseColour(std::uint32_t) {
  if (colours.empty()) return std::nullopt;
  auto c = colours.front();
  colours.pop_front();
  return c;
}

}  // namespace corvane::test
