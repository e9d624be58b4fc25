// The upload status window: a view of the transfer engine's status model.
#include "ui/status_window.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>
#include <mutex>

#include "ui/editor_helpers.h"
#include "ui/text.h"

namespace corvane::ui {

namespace {

QString JoinLines(const std::vector<Bytes>& log, std::size_t from) {
  QString text;
  for (std::size_t i = from; i < log.size(); ++i) {
    if (i > from) text += QLatin1Char('\n');
    text += ToQt(log[i]);
  }
  return text;
}

}  // namespace

StatusWindow::StatusWindow(TStatus& status, SiteDocument& doc, QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint),
      status_(status),
      doc_(doc) {
  setObjectName(QStringLiteral("Status"));
  setWindowTitle(QStringLiteral("Status"));
  setModal(false);
  setSizeGripEnabled(true);

  auto* filesLabel = new QLabel(QStringLiteral("Files:"), this);
  filesLabel->setObjectName(QStringLiteral("FilesLabel"));
  noOfFiles_ = new QLabel(QStringLiteral("0"), this);
  noOfFiles_->setObjectName(QStringLiteral("NoOfFiles"));
  QPalette navy = noOfFiles_->palette();
  navy.setColor(QPalette::WindowText, NavyText(navy));
  noOfFiles_->setPalette(navy);

  filesProgress_ = new QProgressBar(this);
  filesProgress_->setObjectName(QStringLiteral("FilesProgress"));
  filesProgress_->setRange(0, 1);
  filesProgress_->setValue(0);

  auto* progressLabel = new QLabel(QStringLiteral("Progress:"), this);
  progressLabel->setObjectName(QStringLiteral("ProgressLabel"));
  fileProgress_ = new QProgressBar(this);
  fileProgress_->setObjectName(QStringLiteral("FileProgress"));
  fileProgress_->setRange(0, 1);
  fileProgress_->setValue(0);

  memo2_ = new QPlainTextEdit(this);
  memo2_->setObjectName(QStringLiteral("Memo2"));
  memo2_->setReadOnly(true);
  memo2_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Read-only, and still plainly readable: a grey ground would make it look disabled.

  hideStatus_ = new QCheckBox(
      QStringLiteral("Hide this window automatically if uploaded successfully"), this);
  hideStatus_->setObjectName(QStringLiteral("HideStatus"));

  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  cancel_->setObjectName(QStringLiteral("Cancel"));
  cancel_->setAutoDefault(false);
  cancel_->setEnabled(false);
  button5_ = new QPushButton(QStringLiteral("OK."), this);
  button5_->setObjectName(QStringLiteral("Button5"));
  button5_->setDefault(true);

  auto* filesRow = new QHBoxLayout;
  filesRow->addWidget(filesLabel);
  filesRow->addWidget(noOfFiles_);
  filesRow->addStretch(1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(cancel_);
  buttons->addWidget(button5_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(filesRow);
  layout->addWidget(filesProgress_);
  layout->addWidget(progressLabel);
  layout->addWidget(fileProgress_);
  layout->addWidget(memo2_, 1);
  layout->addWidget(hideStatus_);
  layout->addLayout(buttons);
  resize(480, 340);

  busyWatch_ = new QTimer(this);
  busyWatch_->setInterval(100);
  connect(busyWatch_, &QTimer::timeout, this, [this] {
    if (!status_.Busy()) Refresh();
  });

  connect(button5_, &QPushButton::clicked, this, [this] {
    status_.Button5Click();
    Refresh();
  });
  // Cancel() is safe from any thread; the job ends with an error at its next step.
  connect(cancel_, &QPushButton::clicked, this, [this] { status_.Cancel(); });
  connect(hideStatus_, &QCheckBox::toggled, this, [this](bool ticked) {
    std::lock_guard lock(doc_.PreviewLock());
    doc_.SetFlag(Field::HideStatus, ticked);
  });

  status_.Window().onChange = [this](StatusModel::Change) { ModelChanged(); };
  RefreshFromDocument();
  Refresh();
}

StatusWindow::~StatusWindow() {
  status_.Window().onChange = nullptr;
}

void StatusWindow::ModelChanged() {
  if (refreshPending_.exchange(true)) return;
  QMetaObject::invokeMethod(this, &StatusWindow::Refresh, Qt::QueuedConnection);
}

void StatusWindow::RefreshFromDocument() {
  const QSignalBlocker block(hideStatus_);
  hideStatus_->setChecked(doc_.Flag(Field::HideStatus));
}

void StatusWindow::Refresh() {
  // Cleared before the snapshot: a change made after it asks for another refresh.
  refreshPending_ = false;
  const StatusModel::State state = status_.Window().Snapshot();

  noOfFiles_->setText(QString::number(state.noOfFiles));
  // The files bar runs from 0 to the number of files less one; deletions may go past it.
  if (state.planBytes > 0) {
    // With a plan the bar counts its bytes, the current file's as they go out.
    constexpr int kSteps = 1000;
    const std::int64_t done = state.bytesDone + std::max<std::int64_t>(state.fileProgress, 0);
    filesProgress_->setRange(0, kSteps);
    filesProgress_->setValue(
        static_cast<int>(std::clamp<std::int64_t>(done * kSteps / state.planBytes, 0, kSteps)));
  } else {
    const int filesMax = std::max(state.filesMax, 1);
    filesProgress_->setRange(0, filesMax);
    filesProgress_->setValue(std::clamp(state.filesProgress, 0, filesMax));
  }
  ShowFileProgress(state.fileProgress, state.fileMax);
  ShowLog(state.log);

  const bool busy = status_.Busy();
  cancel_->setEnabled(busy);
  if (busy && !busyWatch_->isActive()) busyWatch_->start();
  if (!busy) busyWatch_->stop();

  if (state.visible != isVisible()) setVisible(state.visible);
}

void StatusWindow::ShowFileProgress(std::int64_t count, std::int64_t max) {
  if (max <= 0) {
    // An unknown size: a moving bar while bytes arrive, else an empty one.
    if (count > 0 && status_.Busy()) {
      fileProgress_->setRange(0, 0);
    } else {
      fileProgress_->setRange(0, 1);
      fileProgress_->setValue(0);
    }
    return;
  }
  // A progress bar counts in int: files past 2 GiB are shown in coarser steps.
  int shift = 0;
  while ((max >> shift) > INT_MAX) ++shift;
  const int top = static_cast<int>(max >> shift);
  fileProgress_->setRange(0, top);
  fileProgress_->setValue(static_cast<int>(std::clamp<std::int64_t>(count >> shift, 0, top)));
}

void StatusWindow::ShowLog(const std::vector<Bytes>& log) {
  // The log only grows during a job; a new job clears it first. A log that does not begin
  // with what is shown was cleared, and is shown anew.
  const bool grows =
      log.size() >= shownLog_.size() && std::equal(shownLog_.begin(), shownLog_.end(), log.begin());
  if (grows && log.size() == shownLog_.size()) return;
  if (grows && !shownLog_.empty()) {
    memo2_->appendPlainText(JoinLines(log, shownLog_.size()));
  } else {
    memo2_->setPlainText(JoinLines(log, 0));
  }
  shownLog_ = log;
  QScrollBar* bar = memo2_->verticalScrollBar();
  bar->setValue(bar->maximum());
}

void StatusWindow::setVisible(bool visible) {
  if (visible && !placed_) {
    // Centred on the screen the first time it shows; where the person moves it, it stays.
    placed_ = true;
    QScreen* where = screen() ? screen() : QGuiApplication::primaryScreen();
    if (where) {
      QRect frame(QPoint(0, 0), size());
      frame.moveCenter(where->availableGeometry().center());
      move(frame.topLeft());
    }
  }
  const bool showing = visible && !isVisible();
  const bool hadKeyboard = !visible && isVisible() && isActiveWindow();
  QDialog::setVisible(visible);
  // The window of the job takes the keyboard from the main window it stands above (the main
  // window's pages wait while the job runs), so that Return or Escape closes it once the job is
  // done; closed, it gives the keyboard back to where it was in the main window.
  QWidget* main = parentWidget() ? parentWidget()->window() : nullptr;
  if (showing && main && main->isActiveWindow()) {
    raise();
    activateWindow();
  } else if (hadKeyboard && main && main->isVisible()) {
    main->activateWindow();
  }
}

void StatusWindow::reject() {
  status_.Button5Click();
  QDialog::reject();
}

}  // namespace corvane::ui
