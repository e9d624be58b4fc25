#include "core/undo_stack.h"

#include <utility>

namespace corvane {

namespace {
const Bytes kNoName;
}  // namespace

void UndoStack::Push(Command command) {
  if (clean_ != kNoClean && clean_ > index_) clean_ = kNoClean;  // that state is dropped
  commands_.resize(index_);
  if (command.mergeKey && index_ > 0 && commands_.back().mergeKey == command.mergeKey &&
      clean_ != index_) {
    // The earlier step's way back stays; the way forward is the new one's.
    commands_.back().redo = std::move(command.redo);
    return;
  }
  commands_.push_back(std::move(command));
  index_ = commands_.size();
}

const Bytes& UndoStack::UndoName() const {
  return CanUndo() ? commands_[index_ - 1].name : kNoName;
}
const Bytes& UndoStack::RedoName() const {
  return CanRedo() ? commands_[index_].name : kNoName;
}

bool UndoStack::Undo() {
  if (!CanUndo()) return false;
  --index_;
  // Copied first: the action may clear the list (it never should, but a copy costs little).
  const auto action = commands_[index_].undo;
  if (action) action();
  return true;
}

bool UndoStack::Redo() {
  if (!CanRedo()) return false;
  const auto action = commands_[index_].redo;
  ++index_;
  if (action) action();
  return true;
}

void UndoStack::Clear() {
  // The commands may own articles; they go before the list forgets them.
  std::vector<Command> gone = std::move(commands_);
  commands_.clear();
  index_ = 0;
  clean_ = kNoClean;
}

}  // namespace corvane
