// The document's Undo and Redo: a list of the steps a person took on the document as a whole
// (an article added, deleted or moved, a picture added or removed, a date changed, a
// replacement across articles), each with its name for the Edit menu ("Delete Article") and
// the two actions that take it back and do it again. Typing inside one heading or body is
// not a step of this list: each text field keeps its own.
//
// The list is linear: taking a new step after some were undone drops the ones that could be
// redone. It is emptied when the document is cleared (Open, New) and kept by Save.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "core/bytes.h"

namespace corvane {

class UndoStack {
 public:
  struct Command {
    Bytes name;                  // shown as "Undo NAME" / "Redo NAME", in the texts' code page
    std::function<void()> undo;  // from the state after the step to the state before it
    std::function<void()> redo;  // from the state before the step to the state after it
    // Steps with the same key that follow each other directly become one (the date picker
    // changes a date one day at a time); nullptr never merges.
    const void* mergeKey = nullptr;
  };

  // Keeps a step already taken; the steps that could be redone are dropped.
  void Push(Command command);
  bool CanUndo() const { return index_ > 0; }
  bool CanRedo() const { return index_ < commands_.size(); }
  // The name of the step Undo (Redo) takes back (does again); empty when there is none.
  const Bytes& UndoName() const;
  const Bytes& RedoName() const;
  // False when there is nothing to undo (redo).
  bool Undo();
  bool Redo();
  void Clear();
  std::size_t Count() const { return commands_.size(); }
  // How many steps are done (the position between the undone and the done ones).
  std::size_t Index() const { return index_; }

  // The position at which the document equals its file, or none (after a change that is
  // not a step of the list, such as typing, the saved state cannot be reached by Undo).
  static constexpr std::size_t kNoClean = static_cast<std::size_t>(-1);
  void SetClean() { clean_ = index_; }
  void SetCleanAt(std::size_t position) { clean_ = position; }
  std::size_t CleanPosition() const { return clean_; }
  void ForgetClean() { clean_ = kNoClean; }
  bool AtClean() const { return clean_ == index_; }

 private:
  std::vector<Command> commands_;
  std::size_t index_ = 0;
  std::size_t clean_ = kNoClean;
};

}  // namespace corvane
