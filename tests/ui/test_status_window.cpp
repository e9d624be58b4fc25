// The upload status window against a real FTP server (pyftpdlib, slowed down so that a
// transfer can be watched): progress and log follow a job that runs on a worker while the
// window's thread keeps answering, Cancel ends the job, "OK." and HideStatus hide the window,
// a flood of changes from another thread reaches the window as few refreshes, and a message
// box during a run comes up above the window, which stays on top of the main window.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <filesystem>
#include <set>
#include <thread>

#include "document/site_document.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"
#include "ui/qt_ui.h"
#include "ui/status_window.h"
#include "ui/text.h"
#include "upload/job_runner.h"
#include "upload/remote_errors.h"
#include "upload/site_update.h"
#include "upload/transfer_engine.h"

using namespace corvane;
using corvane::ui::StatusWindow;
namespace fs = std::filesystem;

namespace {

const char* const kUser = "corv";
const char* const kPassword = "secret";

// tests/upload/ftp_server.py serving a fresh temporary home; stopped with the object.
class FtpServer {
 public:
  explicit FtpServer(QStringList switches = {}) {
    QStringList args{
        QString::fromStdString(std::string(CORVANE_SOURCE_DIR) + "/tests/upload/ftp_server.py"),
        QStringLiteral("--home"),
        QString::fromStdString(home_.Path().string()),
        QStringLiteral("--user"),
        QLatin1String(kUser),
        QStringLiteral("--password"),
        QLatin1String(kPassword),
        QStringLiteral("--time-limit"),
        QStringLiteral("300")};
    args += switches;
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QStringLiteral("/usr/bin/python3"), args);
    if (!process_.waitForStarted(10000)) qFatal("cannot start ftp_server.py");
    while (!process_.canReadLine() && process_.waitForReadyRead(10000)) {
    }
    const QByteArray line = process_.readLine().trimmed();
    if (!line.startsWith("PORT ")) qFatal("ftp_server.py did not start: %s", line.constData());
    port_ = line.mid(5).toInt();
  }
  ~FtpServer() {
    process_.terminate();
    if (!process_.waitForFinished(5000)) process_.kill();
    process_.waitForFinished(5000);
  }
  int Port() const { return port_; }
  fs::path Home(const std::string& relative) const { return home_.Path() / relative; }

 private:
  test::TempDir home_;
  QProcess process_;
  int port_ = 0;
};

// The test's user interface: pending events are Qt's, and the test watches the window at
// every pump, as the person would between two repaints.
class PumpingUi : public test::ScriptedUi {
 public:
  std::function<void()> onPump;
  void ProcessEvents() override {
    ScriptedUi::ProcessEvents();
    QCoreApplication::processEvents();
    if (onPump) onPump();
  }
};

// The engine and its window, connected to a server.
struct Fixture {
  PumpingUi ui;
  SiteDocument doc{ui};
  TFilesArray deletions;
  TStatus status{deletions};
  StatusWindow window{status, doc};

  explicit Fixture(int port) {
    status.ftpHost = "127.0.0.1";
    status.UserName = kUser;
    status.Password = kPassword;
    status.settings.port = port;
    status.settings.ftp.passive = true;
    status.HideStatus = [this] { return doc.Flag(Field::HideStatus); };
  }
  // Queues `count` files of `size` bytes as /big\file<i>.bin.
  void QueueFiles(int count, std::size_t size) {
    for (int i = 0; i < count; ++i)
      status.AddUpload("/big\\file" + std::to_string(i) + ".bin", [size, i](Bytes& stream) {
        stream.assign(size, static_cast<char>('a' + i));
      });
  }
  // The run on a worker, as the desktop program runs it.
  void Run() {
    RunJob(ui, true, [this](const OwnerCall& call) {
      status.onOwnerThread = call;
      status.RunTransfers();
    });
    status.onOwnerThread = nullptr;
  }
  QString LogText() const {
    QString text;
    for (const Bytes& line : status.Window().Log()) {
      if (!text.isEmpty()) text += QLatin1Char('\n');
      text += ui::ToQt(line);
    }
    return text;
  }
};

// Slow enough that each file takes a good part of a second on loopback, with files larger
// than what the sockets' buffers swallow at once.
constexpr std::size_t kFileSize = 8 << 20;
const QStringList kSlow{QStringLiteral("--max-rate"), QStringLiteral("20000000")};

double Fraction(const QProgressBar* bar) {
  if (bar->maximum() <= bar->minimum()) return -1;
  return double(bar->value() - bar->minimum()) / double(bar->maximum() - bar->minimum());
}

}  // namespace

class StatusWindowTest : public QObject {
  Q_OBJECT
 private slots:
  void progressAndLogFollowAJobOnAWorker();
  void cancelEndsTheRunningJob();
  void okAndEscapeHide();
  void hideStatusIsTheDocumentsField();
  void hideStatusDecidesAfterASiteUpdate_data();
  void hideStatusDecidesAfterASiteUpdate();
  void barsShowTheModel_data();
  void barsShowTheModel();
  void aClearedLogIsShownAnew();
  void aFloodOfChangesIsCoalesced();
  void theLogIsReadOnlyAndLooksLikeText();
  void boxesDuringARunShowAboveTheWindow();
  void anFtpErrorIsShownAboveTheWindowAndInItsLog();
};

void StatusWindowTest::progressAndLogFollowAJobOnAWorker() {
  FtpServer server(kSlow);
  Fixture f(server.Port());
  f.QueueFiles(4, kFileSize);

  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  ticker.start(20);

  std::set<int> filesSeen;
  int midFile = 0;
  int pumps = 0;
  bool shown = false;
  bool hiddenAgain = false;
  bool cancelAlwaysEnabled = true;
  f.ui.onPump = [&] {
    ++pumps;
    filesSeen.insert(f.window.FilesProgress()->value());
    const double part = Fraction(f.window.FileProgress());
    if (part > 0.05 && part < 0.95) ++midFile;
    // The job shows the window as it starts; from then on it stays, with Cancel offered.
    if (!f.window.isVisible()) {
      hiddenAgain = hiddenAgain || shown;
      return;
    }
    shown = true;
    if (f.status.Busy())
      cancelAlwaysEnabled = cancelAlwaysEnabled && f.window.CancelButton()->isEnabled();
  };
  // The window has shown all of the job before the job lets go, so only the window itself
  // can notice that the job has ended.
  f.status.HideStatus = [] {
    QCoreApplication::processEvents();
    return false;
  };
  f.Run();
  f.ui.onPump = nullptr;
  const int ticksDuringRun = ticks;

  // The window answered throughout: its timers fired, and it showed every stage.
  QVERIFY2(ticksDuringRun >= 10, qPrintable(QString::number(ticksDuringRun)));
  QVERIFY(pumps > 0);
  QVERIFY(shown);
  QVERIFY(!hiddenAgain);
  QVERIFY(cancelAlwaysEnabled);
  qInfo("%d ticks, %d pumps, %d of them in the middle of a file", ticksDuringRun, pumps, midFile);
  QVERIFY2(midFile >= 3, qPrintable(QString::number(midFile)));
  QVERIFY(filesSeen.count(1) && filesSeen.count(2));

  for (int i = 0; i < 4; ++i)
    QCOMPARE(fs::file_size(server.Home("big/file" + std::to_string(i) + ".bin")), kFileSize);
  QCOMPARE(f.window.NoOfFiles()->text(), QStringLiteral("4"));
  QTRY_VERIFY(!f.window.CancelButton()->isEnabled());
  QCOMPARE(Fraction(f.window.FilesProgress()), 1.0);
  QCOMPARE(Fraction(f.window.FileProgress()), 1.0);
  // The log as the engine wrote it, scrolled to its end; the window stays open to show it.
  QCOMPARE(f.window.Memo2()->toPlainText(), f.LogText());
  QVERIFY(
      f.window.Memo2()->toPlainText().endsWith(QStringLiteral("Disconnected.\nUpdate complete.")));
  const QScrollBar* bar = f.window.Memo2()->verticalScrollBar();
  QCOMPARE(bar->value(), bar->maximum());
  QVERIFY(f.window.isVisible());
}

void StatusWindowTest::cancelEndsTheRunningJob() {
  FtpServer server(kSlow);
  Fixture f(server.Port());
  f.QueueFiles(4, kFileSize);

  bool clicked = false;
  f.ui.onPump = [&] {
    // In the middle of the second file.
    if (clicked || f.window.FilesProgress()->value() < 1) return;
    if (Fraction(f.window.FileProgress()) <= 0.1) return;
    clicked = true;
    QTest::mouseClick(f.window.CancelButton(), Qt::LeftButton);
  };
  bool cancelled = false;
  try {
    f.Run();
  } catch (const upload::RemoteCancelled&) {
    cancelled = true;
  }
  f.ui.onPump = nullptr;
  QVERIFY(clicked);
  QVERIFY(cancelled);
  QVERIFY(!f.status.Busy());
  QTRY_VERIFY(!f.window.CancelButton()->isEnabled());
  QVERIFY(fs::exists(server.Home("big/file0.bin")));
  QVERIFY(!fs::exists(server.Home("big/file3.bin")));
  QVERIFY(f.window.isVisible());

  // The next job is not cancelled by the old click.
  f.status.ClearUploads();
  f.QueueFiles(1, 1000);
  f.Run();
  QCOMPARE(fs::file_size(server.Home("big/file0.bin")), std::uintmax_t{1000});
}

void StatusWindowTest::okAndEscapeHide() {
  Fixture f(0);
  f.status.Window().Show();
  QTRY_VERIFY(f.window.isVisible());
  // A tool window that stays on top, centred on the screen at first.
  QVERIFY(f.window.windowFlags().testFlag(Qt::Tool));
  QVERIFY(f.window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  QCOMPARE(f.window.windowTitle(), QStringLiteral("Status"));
  const QPoint centre = f.window.screen()->availableGeometry().center();
  QVERIFY((f.window.geometry().center() - centre).manhattanLength() < 60);

  QTest::mouseClick(f.window.Button5(), Qt::LeftButton);
  QVERIFY(!f.window.isVisible());
  QVERIFY(!f.status.Window().Visible());

  f.status.Window().Show();
  QTRY_VERIFY(f.window.isVisible());
  QTest::keyClick(&f.window, Qt::Key_Escape);
  QVERIFY(!f.window.isVisible());
  QVERIFY(!f.status.Window().Visible());
  // Hidden by the person, it stays hidden while the model changes.
  f.status.Window().AddLog("more");
  QTest::qWait(50);
  QVERIFY(!f.window.isVisible());
}

void StatusWindowTest::hideStatusIsTheDocumentsField() {
  Fixture f(0);
  QVERIFY(!f.window.HideStatus()->isChecked());
  f.doc.SetFlag(Field::HideStatus, true);
  f.window.RefreshFromDocument();
  QVERIFY(f.window.HideStatus()->isChecked());
  QTest::mouseClick(f.window.HideStatus(), Qt::LeftButton);
  QVERIFY(!f.doc.Flag(Field::HideStatus));
  QTest::mouseClick(f.window.HideStatus(), Qt::LeftButton);
  QVERIFY(f.doc.Flag(Field::HideStatus));
}

void StatusWindowTest::hideStatusDecidesAfterASiteUpdate_data() {
  QTest::addColumn<bool>("ticked");
  QTest::newRow("ticked: hidden") << true;
  QTest::newRow("unticked: stays") << false;
}

void StatusWindowTest::hideStatusDecidesAfterASiteUpdate() {
  QFETCH(bool, ticked);
  FtpServer server;
  Fixture f(server.Port());
  f.doc.SetText(Field::FtpHost, "127.0.0.1");
  f.doc.SetText(Field::FtpPort, std::to_string(server.Port()));
  f.doc.SetText(Field::UserName, kUser);
  f.doc.SetText(Field::PassWord, kPassword);
  f.doc.SetText(Field::BaseDir, "www");
  f.doc.SetFlag(Field::FtpPassive, true);
  f.doc.SetText(Field::HTMFileName, "news.htm");
  f.doc.SetText(Field::CssName, "news.css");
  f.doc.SetFlag(Field::FrontCheckBox, false);
  f.doc.SetFlag(Field::MkBackup, false);
  if (ticked) QTest::mouseClick(f.window.HideStatus(), Qt::LeftButton);
  QCOMPARE(f.doc.Flag(Field::HideStatus), ticked);

  SiteUpdate update(f.doc, f.status);
  update.useWorkerThread = true;
  bool shownDuringRun = false;
  f.ui.onPump = [&] { shownDuringRun = shownDuringRun || f.window.isVisible(); };
  QVERIFY(update.UpdateSiteExecute());
  QVERIFY(f.ui.errors.empty());
  QVERIFY(fs::exists(server.Home("www/news.htm")));
  QVERIFY(shownDuringRun);
  QTRY_COMPARE(f.window.isVisible(), !ticked);
}

void StatusWindowTest::barsShowTheModel_data() {
  QTest::addColumn<int>("filesMax");
  QTest::addColumn<int>("filesDone");
  QTest::addColumn<qint64>("fileMax");
  QTest::addColumn<qint64>("fileDone");
  QTest::addColumn<double>("filesFraction");
  QTest::addColumn<double>("fileFraction");
  QTest::newRow("under way") << 4 << 1 << qint64(1000) << qint64(250) << 0.25 << 0.25;
  QTest::newRow("deletions past the files") << 3 << 5 << qint64(10) << qint64(10) << 1.0 << 1.0;
  QTest::newRow("a file past 2 GiB")
      << 1 << 0 << qint64(6000000000) << qint64(4500000000) << 0.0 << 0.75;
  QTest::newRow("nothing known yet") << 0 << 0 << qint64(0) << qint64(0) << 0.0 << 0.0;
}

void StatusWindowTest::barsShowTheModel() {
  QFETCH(int, filesMax);
  QFETCH(int, filesDone);
  QFETCH(qint64, fileMax);
  QFETCH(qint64, fileDone);
  QFETCH(double, filesFraction);
  QFETCH(double, fileFraction);
  Fixture f(0);
  StatusModel& model = f.status.Window();
  model.SetNoOfFiles(filesMax + 1);
  model.SetFilesMax(filesMax);
  model.SetFilesProgress(filesDone);
  model.SetFileMax(fileMax);
  model.SetFileProgress(fileDone);
  QTRY_COMPARE(f.window.NoOfFiles()->text(), QString::number(filesMax + 1));
  QCOMPARE(Fraction(f.window.FilesProgress()), filesFraction);
  QVERIFY(qAbs(Fraction(f.window.FileProgress()) - fileFraction) < 1e-6);
}

void StatusWindowTest::aClearedLogIsShownAnew() {
  Fixture f(0);
  StatusModel& model = f.status.Window();
  model.Show();
  for (int i = 0; i < 3; ++i) model.AddLog("old " + std::to_string(i));
  QTRY_COMPARE(f.window.Memo2()->document()->blockCount(), 3);
  // A new job clears the log and writes more lines than before, all before the window
  // looks again.
  model.ClearLog();
  for (int i = 0; i < 200; ++i) model.AddLog("new " + std::to_string(i));
  QTRY_COMPARE(f.window.Memo2()->toPlainText(), f.LogText());
  QVERIFY(f.window.Memo2()->toPlainText().startsWith(QStringLiteral("new 0\n")));
  const QScrollBar* bar = f.window.Memo2()->verticalScrollBar();
  QVERIFY(bar->maximum() > 0);
  QCOMPARE(bar->value(), bar->maximum());
}

void StatusWindowTest::aFloodOfChangesIsCoalesced() {
  Fixture f(0);
  // Counts the calls queued to the window while another thread writes the log.
  struct Counter : QObject {
    int calls = 0;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::MetaCall) ++calls;
      return false;
    }
  } counter;
  f.window.installEventFilter(&counter);

  constexpr int kFirst = 20000;
  constexpr int kSecond = 3000;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    StatusModel& model = f.status.Window();
    for (int i = 0; i < kFirst; ++i) {
      model.AddLog("line " + std::to_string(i));
      model.SetFileProgress(i);
    }
    // A new job clears the log.
    model.ClearLog();
    for (int i = 0; i < kSecond; ++i) model.AddLog("again " + std::to_string(i));
    done = true;
  });
  while (!done) QCoreApplication::processEvents();
  writer.join();
  QCoreApplication::processEvents();

  // At most one refresh is on its way at a time, so the window refreshes far less often
  // than the model changes, and still ends up showing all of it.
  QVERIFY2(counter.calls < (kFirst + kSecond) / 10, qPrintable(QString::number(counter.calls)));
  QCOMPARE(f.window.Memo2()->document()->blockCount(), kSecond);
  QCOMPARE(f.window.Memo2()->toPlainText(), f.LogText());
}

namespace {
// What a message box showed when it came up: its parent, whether it stays on top, its text.
struct SeenBox {
  QWidget* parent = nullptr;
  bool onTop = false;
  QString text;
};
// Answers the next message box that comes up (OK, or its Escape button), noting it first.
void AnswerNextBox(std::vector<SeenBox>& seen) {
  auto* poll = new QTimer;
  QObject::connect(poll, &QTimer::timeout, poll, [poll, &seen] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    seen.push_back(
        {box->parentWidget(), box->windowFlags().testFlag(Qt::WindowStaysOnTopHint), box->text()});
    if (QAbstractButton* ok = box->button(QMessageBox::Ok))
      ok->click();
    else
      box->reject();
    poll->deleteLater();
  });
  poll->start(20);
}
}  // namespace

void StatusWindowTest::theLogIsReadOnlyAndLooksLikeText() {
  Fixture f(0);
  const QPlainTextEdit* log = f.window.Memo2();
  QVERIFY(log->isReadOnly());
  QVERIFY(log->isEnabled());
  // The ground of an ordinary text field, not the grey of a disabled one.
  const QPalette normal = QApplication::palette(log);
  QCOMPARE(log->palette().color(QPalette::Active, QPalette::Base),
           normal.color(QPalette::Active, QPalette::Base));
  QVERIFY(log->palette().color(QPalette::Active, QPalette::Base) !=
          normal.color(QPalette::Disabled, QPalette::Base));
}

void StatusWindowTest::boxesDuringARunShowAboveTheWindow() {
  QWidget mainWindow;
  mainWindow.show();
  Fixture f(0);
  ui::QtUserInterface person;
  person.SetParent(&mainWindow);
  person.SetJobWindow(&f.window);
  std::vector<SeenBox> seen;

  // While the status window shows, every box belongs to it and stays above it.
  f.status.Window().Show();
  QTRY_VERIFY(f.window.isVisible());
  AnswerNextBox(seen);
  person.ReportError("530 Authentication failed.", "the reply to PASS");
  AnswerNextBox(seen);
  QCOMPARE(person.Ask("Go on?", Buttons::OkCancel, MessageKind::Error), Answer::Ok);
  // Hidden, the main window has them again.
  QTest::mouseClick(f.window.Button5(), Qt::LeftButton);
  QVERIFY(!f.window.isVisible());
  AnswerNextBox(seen);
  person.ShowError("after the run");

  QCOMPARE(seen.size(), std::size_t{3});
  QCOMPARE(seen[0].parent, &f.window);
  QVERIFY(seen[0].onTop);
  QCOMPARE(seen[0].text, QStringLiteral("530 Authentication failed."));
  QCOMPARE(seen[1].parent, &f.window);
  QVERIFY(seen[1].onTop);
  QCOMPARE(seen[2].parent, &mainWindow);
  QVERIFY(!seen[2].onTop);
}

// A wrong password, as the program runs the update: the error box comes up above the status
// window, which still shows, and the log's last line says that the update failed and why.
void StatusWindowTest::anFtpErrorIsShownAboveTheWindowAndInItsLog() {
  FtpServer server;
  QWidget mainWindow;
  mainWindow.show();
  ui::QtUserInterface person;
  person.SetParent(&mainWindow);
  SiteDocument doc(person);
  TFilesArray deletions;
  TStatus status(deletions);
  StatusWindow window(status, doc, &mainWindow);
  person.SetJobWindow(&window);
  doc.SetText(Field::FtpHost, "127.0.0.1");
  doc.SetText(Field::FtpPort, std::to_string(server.Port()));
  doc.SetText(Field::UserName, kUser);
  doc.SetText(Field::PassWord, "wrong");
  doc.SetText(Field::HTMFileName, "news.htm");
  doc.SetText(Field::CssName, "news.css");
  SiteUpdate update(doc, status);
  update.useWorkerThread = true;
  std::vector<SeenBox> seen;
  AnswerNextBox(seen);
  QVERIFY(!update.UpdateSiteExecute());
  QCOMPARE(seen.size(), std::size_t{1});
  QCOMPARE(seen[0].parent, &window);
  QVERIFY(seen[0].onTop);
  QCOMPARE(seen[0].text, QStringLiteral("530 Authentication failed."));
  QVERIFY(window.isVisible());
  QTRY_VERIFY(window.Memo2()->toPlainText().endsWith(
      QStringLiteral("\nUpdate failed: 530 Authentication failed.")));
}

QTEST_MAIN(StatusWindowTest)
#include "test_status_window.moc"
