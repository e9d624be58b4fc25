// Keeps a recovery copy of the open document while it has unsaved changes: 2 seconds after
// the last edit, or 30 seconds after the first one not yet in a copy, whichever comes first.
// The document's bytes are made on the user-interface thread under the document's lock (a
// few milliseconds) and written by the writer's own thread. A save, dropping the changes, a
// document of another path and a clean exit remove the copy. At start the copies a crash
// left are offered back.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "document/site_document.h"
#include "wsu/file_commands.h"
#include "wsu/recovery.h"

class QTimer;

namespace corvane::ui {

enum class RecoveryAnswer { Restore, Discard, Later };

class RecoveryKeeper : public QObject {
 public:
  RecoveryKeeper(SiteDocument& doc, FileCommands& files, std::string folder, QObject* parent);
  ~RecoveryKeeper() override;

  // The question "Restore unsaved changes from DATE?"; `document` names the document.
  std::function<RecoveryAnswer(const QString& question, const QString& document)> ask;

  // A field of the document changed (settings and template fields raise no page change).
  void FieldChanged() { ++fieldChanges_; }
  // Looks at the document now, as the timer does four times a second.
  void Check();
  // The window closes with the person's consent: the copy is removed, and nothing is written
  // any more.
  void DocumentClosed();
  // At start, once the document of the start is open: offers the copies that are newer
  // than their documents, oldest first, until one is restored. Returns whether one was.
  // Changes made while starting are not kept in a copy.
  bool OfferCopies();

  RecoveryWriter& Writer() { return writer_; }
  // The copy of the open document written so far, if any.
  const std::optional<std::string>& CopyOf() const { return copyOf_; }
  int CopiesMade() const { return copiesMade_; }
  // How long the last copy held the user-interface thread (making the document's bytes).
  std::chrono::microseconds LastCopyTime() const { return lastCopyTime_; }

  std::chrono::milliseconds afterLastEdit{2000};
  std::chrono::milliseconds atMost{30000};

 private:
  void WriteCopy();

  SiteDocument& doc_;
  FileCommands& files_;
  RecoveryWriter writer_;
  QTimer* timer_ = nullptr;
  std::uint64_t fieldChanges_ = 0;
  std::uint64_t lastStamp_ = 0;
  bool pending_ = false;  // edits not yet in a copy
  QElapsedTimer sinceEdit_;
  QElapsedTimer sinceFirstPending_;
  std::optional<std::string> copyOf_;
  bool closed_ = false;
  int copiesMade_ = 0;
  std::chrono::microseconds lastCopyTime_{0};
};

}  // namespace corvane::ui
