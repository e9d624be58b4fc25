// The upload status window: a small always-on-top tool window that shows what the transfer
// engine's status model holds (the number of files, the progress of the files and of the
// current transfer, the log) and lets the person cancel a running job or hide the window.
// A job changes the model on a worker thread; the window hears of it through a queued call
// and refreshes from a snapshot, so a flood of log lines costs one refresh per pass of the
// event loop.
#pragma once

#include <QDialog>
#include <atomic>
#include <vector>

#include "core/bytes.h"
#include "document/site_document.h"
#include "upload/transfer_engine.h"

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;

namespace corvane::ui {

class StatusWindow : public QDialog {
  Q_OBJECT
 public:
  // The window must outlive every job of `status`.
  StatusWindow(TStatus& status, SiteDocument& doc, QWidget* parent = nullptr);
  ~StatusWindow() override;

  // Shows the document's HideStatus (the main window calls it when that field changes).
  void RefreshFromDocument();
  // Shows what the model holds now; runs after every change of the model.
  void Refresh();

  QLabel* NoOfFiles() const { return noOfFiles_; }
  QProgressBar* FilesProgress() const { return filesProgress_; }
  QProgressBar* FileProgress() const { return fileProgress_; }
  QPlainTextEdit* Memo2() const { return memo2_; }
  QCheckBox* HideStatus() const { return hideStatus_; }
  QPushButton* Button5() const { return button5_; }
  QPushButton* CancelButton() const { return cancel_; }

  void setVisible(bool visible) override;

 public slots:
  // Esc and the window's close button hide it as "OK." does.
  void reject() override;

 private:
  // Any thread: asks for one refresh unless one is already on its way.
  void ModelChanged();
  void ShowLog(const std::vector<Bytes>& log);
  void ShowFileProgress(std::int64_t count, std::int64_t max);

  TStatus& status_;
  SiteDocument& doc_;
  QLabel* noOfFiles_ = nullptr;
  QProgressBar* filesProgress_ = nullptr;
  QProgressBar* fileProgress_ = nullptr;
  QPlainTextEdit* memo2_ = nullptr;
  QCheckBox* hideStatus_ = nullptr;
  QPushButton* button5_ = nullptr;
  QPushButton* cancel_ = nullptr;
  // The end of a job changes nothing in the model; while one runs this looks for its end.
  QTimer* busyWatch_ = nullptr;
  std::atomic<bool> refreshPending_{false};
  std::vector<Bytes> shownLog_;
  bool placed_ = false;
};

}  // namespace corvane::ui
