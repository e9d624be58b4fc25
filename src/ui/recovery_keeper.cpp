#include "ui/recovery_keeper.h"

#include <unistd.h>

#include <QDateTime>
#include <QLocale>
#include <QTimer>
#include <filesystem>
#include <mutex>

#include "core/errors.h"
#include "core/messages.h"
#include "ui/text.h"
#include "wsu/wsu_file.h"

namespace corvane::ui {

RecoveryKeeper::RecoveryKeeper(SiteDocument& doc, FileCommands& files, std::string folder,
                               QObject* parent)
    : QObject(parent), doc_(doc), files_(files), writer_(std::move(folder), getpid()) {
  lastStamp_ = doc_.Changes().Count();
  timer_ = new QTimer(this);
  timer_->setInterval(250);
  connect(timer_, &QTimer::timeout, this, [this] { Check(); });
  timer_->start();
}

RecoveryKeeper::~RecoveryKeeper() = default;

void RecoveryKeeper::Check() {
  if (closed_) return;
  const std::uint64_t stamp = doc_.Changes().Count() + fieldChanges_;
  if (stamp != lastStamp_) {
    lastStamp_ = stamp;
    sinceEdit_.start();
    if (!pending_) sinceFirstPending_.start();
    pending_ = true;
  }
  const std::string& path = doc_.DocumentPath;
  // Saved, the changes dropped, or another document: the copy has done its work.
  if (copyOf_ && (*copyOf_ != path || !doc_.DocumentModified)) {
    writer_.Remove(*copyOf_);
    copyOf_.reset();
    if (doc_.DocumentModified) pending_ = true, sinceEdit_.start(), sinceFirstPending_.start();
  }
  if (!doc_.DocumentModified || doc_.EditorLocked) {
    pending_ = false;
    return;
  }
  if (!pending_) return;
  if (sinceEdit_.elapsed() >= afterLastEdit.count() ||
      sinceFirstPending_.elapsed() >= atMost.count())
    WriteCopy();
}

void RecoveryKeeper::WriteCopy() {
  QElapsedTimer took;
  took.start();
  Bytes bytes;
  try {
    std::lock_guard lock(doc_.PreviewLock());
    bytes = MakeFile(doc_);
  } catch (const CorvaneError&) {
    // A picture that does not encode now fails the save too, which says why; the copy is
    // tried again after the next edit.
    pending_ = false;
    return;
  }
  lastCopyTime_ = std::chrono::microseconds(took.nsecsElapsed() / 1000);
  writer_.Write(doc_.DocumentPath, std::move(bytes), NowMs());
  copyOf_ = doc_.DocumentPath;
  pending_ = false;
  ++copiesMade_;
}

void RecoveryKeeper::DocumentClosed() {
  if (closed_) return;
  closed_ = true;
  timer_->stop();
  if (copyOf_) writer_.Remove(*copyOf_);
  copyOf_.reset();
  writer_.Wait();
}

bool RecoveryKeeper::OfferCopies() {
  // What starting changed (a localization file may set a field) is not the person's work.
  lastStamp_ = doc_.Changes().Count() + fieldChanges_;
  pending_ = false;
  for (const RecoveryCopy& copy : RecoveryCopiesToOffer(writer_.Folder())) {
    const QString date =
        QLocale().toString(QDateTime::fromMSecsSinceEpoch(copy.savedAtMs), QLocale::ShortFormat);
    const QString question = ToQt(Msg(MsgRestoreRecovery)).replace(QStringLiteral("%s"), date);
    const QString document = copy.documentPath.empty() ? ToQt(Msg(MsgUntitled))
                                                       : QString::fromStdString(copy.documentPath);
    const RecoveryAnswer answer = ask ? ask(question, document) : RecoveryAnswer::Later;
    if (answer == RecoveryAnswer::Later) {
      // Kept for the next start under a name of its own, so that a copy this program writes
      // of the same document does not replace it.
      const std::filesystem::path file(copy.file);
      if (!copy.documentPath.empty() &&
          file.filename() == RecoveryFileName(copy.documentPath, copy.pid)) {
        std::filesystem::path kept = file;
        kept.replace_filename(file.stem().string() + "-kept-" + std::to_string(copy.savedAtMs) +
                              file.extension().string());
        std::error_code ec;
        std::filesystem::rename(file, kept, ec);
      }
      continue;
    }
    if (answer == RecoveryAnswer::Discard) {
      std::error_code ec;
      std::filesystem::remove(copy.file, ec);
      continue;
    }
    Bytes data;
    try {
      data = ReadRecoveryDocument(copy);
    } catch (const CorvaneError& e) {
      doc_.Ui().ReportError(e.Message(), e.Detail());
      continue;
    }
    if (!files_.OpenRecovered(copy.documentPath, copy.file, std::move(data))) continue;
    // This program keeps the copy from now on, under its own name: written at once, and
    // only then is the copy that was restored removed (unless it had that name).
    lastStamp_ = doc_.Changes().Count() + fieldChanges_;
    const int failures = writer_.Failures();
    WriteCopy();
    writer_.Wait();
    if (copyOf_ && writer_.Failures() == failures &&
        copy.file != writer_.FileFor(doc_.DocumentPath)) {
      std::error_code ec;
      std::filesystem::remove(copy.file, ec);
    }
    return true;
  }
  return false;
}

}  // namespace corvane::ui
