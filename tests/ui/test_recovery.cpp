// Recovery copies kept by the window: written once the document has unsaved changes (not
// before), removed by a save, by "No" in the close question and by a clean exit, one for
// each document, and offered back at the next start.
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QTest>
#include <QTextEdit>
#include <filesystem>

#include "html/rich_text.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"
#include "ui/article_list.h"
#include "ui/main_window.h"
#include "ui/recovery_keeper.h"
#include "ui/window_fixture.h"
#include "wsu/recovery.h"
#include "wsu/wsu_file.h"

using namespace corvane;
using corvane::ui::RecoveryAnswer;
using corvane::ui::TCorvane;
namespace fs = std::filesystem;

namespace {

// A window on the demo document that keeps recovery copies in a folder of its own, quickly.
struct Fixture : test::WindowFixture {
  test::TempDir state;
  explicit Fixture(int documents = 1) : WindowFixture(documents) {
    window->KeepRecoveryCopies(Folder());
    window->Recovery()->afterLastEdit = std::chrono::milliseconds(300);
    window->Recovery()->atMost = std::chrono::milliseconds(1500);
  }
  std::string Folder() const { return (state.Path() / "recovery").string(); }
  std::string CopyFile() const { return window->Recovery()->Writer().FileFor(doc_().DocumentPath); }
  const SiteDocument& doc_() const { return window->Document(); }
  void Type(const char* text) {
    QWidget* body = FocusFirstArticleText();
    QTest::keyClicks(body, text);
  }
  // Waits until the writer has done what it was asked.
  void Settle(int ms = 700) {
    QTest::qWait(ms);
    window->Recovery()->Writer().Wait();
  }
};

// The texts of the document a recovery copy holds: every heading and body.
std::string TextsIn(const std::string& copyFile) {
  const std::optional<RecoveryCopy> copy = ReadRecoveryHeader(copyFile);
  if (!copy) return "(no copy)";
  test::ScriptedUi ui;
  SiteDocument doc(ui);
  ParseFile(doc, ReadRecoveryDocument(*copy));
  std::string texts;
  for (int i = 0; i < doc.ArticleCount(); ++i)
    texts += doc.Article(i).Heading() + "\n" + ToPlainText(ReadRtf(doc.Article(i).Body())) + "\n";
  return texts;
}

}  // namespace

class RecoveryTest : public QObject {
  Q_OBJECT
 private slots:
  void aCopyIsWrittenAfterChangesAndNotBefore();
  void aSaveRemovesTheCopy();
  void noInTheCloseQuestionRemovesTheCopy();
  void aCleanExitRemovesTheCopyOfANewDocument();
  void twoDocumentsNeverShareACopy();
  void theCopyIsOfferedRestoredDiscardedOrKept();
};

void RecoveryTest::aCopyIsWrittenAfterChangesAndNotBefore() {
  Fixture f;
  f.Settle(900);
  QVERIFY(!fs::exists(f.CopyFile()));  // opened, nothing changed
  QVERIFY(!fs::exists(f.Folder()) || fs::is_empty(f.Folder()));
  f.Type("Typed before the crash");
  QVERIFY(f.doc().DocumentModified);
  QTRY_VERIFY_WITH_TIMEOUT(fs::exists(f.CopyFile()), 3000);
  f.window->Recovery()->Writer().Wait();
  QVERIFY(TextsIn(f.CopyFile()).find("Typed before the crash") != std::string::npos);
  const std::optional<RecoveryCopy> copy = ReadRecoveryHeader(f.CopyFile());
  QVERIFY(copy);
  QCOMPARE(copy->documentPath, RecoveryDocumentPath(f.doc().DocumentPath));
  QCOMPARE(static_cast<int>(fs::status(f.CopyFile()).permissions() & fs::perms::all),
           static_cast<int>(fs::perms::owner_read | fs::perms::owner_write));
  // What the copy held the window for, making the document's bytes.
  qInfo("recovery copy of the demo document made in %lld µs on the window's thread",
        static_cast<long long>(f.window->Recovery()->LastCopyTime().count()));
  // Typing on keeps it up to date.
  const int made = f.window->Recovery()->CopiesMade();
  f.Type(" and more");
  QTRY_VERIFY_WITH_TIMEOUT(f.window->Recovery()->CopiesMade() > made, 3000);
  f.window->Recovery()->Writer().Wait();
  QVERIFY(TextsIn(f.CopyFile()).find("and more") != std::string::npos);
}

void RecoveryTest::aSaveRemovesTheCopy() {
  Fixture f;
  f.Type("Saved soon");
  QTRY_VERIFY_WITH_TIMEOUT(fs::exists(f.CopyFile()), 3000);
  QVERIFY(f.window->Files().SaveFileExecute());
  f.Settle();
  QVERIFY(!fs::exists(f.CopyFile()));
  f.Settle(900);
  QVERIFY(!fs::exists(f.CopyFile()));  // and no new one while nothing changes
}

void RecoveryTest::noInTheCloseQuestionRemovesTheCopy() {
  Fixture f;
  f.Type("Thrown away");
  QTRY_VERIFY_WITH_TIMEOUT(fs::exists(f.CopyFile()), 3000);
  const std::string copy = f.CopyFile();
  f.ui.answers = {Answer::No};
  QVERIFY(f.window->close());
  QCOMPARE(f.ui.asked.size(), std::size_t{1});
  QVERIFY(!fs::exists(copy));
}

void RecoveryTest::aCleanExitRemovesTheCopyOfANewDocument() {
  Fixture f;
  QVERIFY(f.window->Files().MakeNewExecute());
  {
    std::lock_guard lock(f.window->Document().PreviewLock());
    f.window->Document().AddArticle();
  }
  QCoreApplication::processEvents();
  f.Type("Never saved");
  QTRY_VERIFY_WITH_TIMEOUT(fs::exists(f.CopyFile()), 3000);
  QCOMPARE(fs::path(f.CopyFile()).filename().string(),
           "untitled-" + std::to_string(getpid()) + ".recovery");
  const std::string copy = f.CopyFile();
  f.ui.answers = {Answer::No};  // not saved
  QVERIFY(f.window->close());
  QVERIFY(!fs::exists(copy));
}

void RecoveryTest::twoDocumentsNeverShareACopy() {
  Fixture f(2);
  QVERIFY(f.window->Files().OpenPath(Sender::OpenCommand, f.site / "news0.wsu"));
  test::ScriptedUi otherUi;
  TCorvane other(TCorvane::Options{&otherUi, false, 0});
  other.KeepRecoveryCopies(f.Folder());
  other.Recovery()->afterLastEdit = std::chrono::milliseconds(300);
  other.show();
  QVERIFY(other.Files().OpenPath(Sender::OpenCommand, f.site / "news1.wsu"));
  f.Type("First window");
  other.activateWindow();
  QApplication::setActiveWindow(&other);
  other.Articles()->FocusArticle(0);
  QCoreApplication::processEvents();
  QTest::keyClicks(QApplication::focusWidget(), "Second window");
  const std::string first = f.CopyFile();
  const std::string second = other.Recovery()->Writer().FileFor(other.Document().DocumentPath);
  QVERIFY(first != second);
  QTRY_VERIFY_WITH_TIMEOUT(fs::exists(first) && fs::exists(second), 3000);
  f.window->Recovery()->Writer().Wait();
  other.Recovery()->Writer().Wait();
  QVERIFY(TextsIn(first).find("First window") != std::string::npos);
  QVERIFY(TextsIn(second).find("Second window") != std::string::npos);
  QVERIFY(TextsIn(first).find("Second window") == std::string::npos);
}

void RecoveryTest::theCopyIsOfferedRestoredDiscardedOrKept() {
  Fixture f(1);
  const std::string path = f.site / "news0.wsu";
  const std::string folder = f.Folder();
  // What a program that was killed left behind: its copy, newer than the document.
  Bytes changed;
  {
    test::ScriptedUi ui;
    SiteDocument doc(ui);
    FileCommands files(doc);
    QVERIFY(files.OpenPath(Sender::OpenCommand, path));
    doc.Article(doc.ArticleCount() - 1).SetHeading("Restored heading");
    changed = MakeFile(doc);
  }
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  WriteRecoveryCopy(folder, path, changed, NowMs() + 1000, gone);
  const std::string copyFile = folder + "/" + RecoveryFileName(path, gone);

  std::vector<QString> questions;
  RecoveryAnswer answer = RecoveryAnswer::Later;
  f.window->Recovery()->ask = [&](const QString& question, const QString& document) {
    questions.push_back(question + " | " + document);
    return answer;
  };
  // Later: kept for the next start, and not replaced by a copy of new changes meanwhile.
  QVERIFY(!f.window->OfferRecoveryCopies());
  QCOMPARE(questions.size(), std::size_t{1});
  QVERIFY(questions[0].startsWith("Restore unsaved changes from "));
  QVERIFY(questions[0].contains("news0.wsu"));
  f.Type("Other changes");
  QTRY_VERIFY_WITH_TIMEOUT(fs::exists(copyFile), 3000);
  f.window->Recovery()->Writer().Wait();
  QVERIFY(f.window->Files().SaveFileExecute());  // saved: this window's copy goes
  f.Settle();
  QVERIFY(!fs::exists(copyFile));
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1));
  QCOMPARE(RecoveryCopiesToOffer(folder).size(), std::size_t{1});  // the one kept for later
  QVERIFY(TextsIn(RecoveryCopiesToOffer(folder)[0].file).find("Restored heading") !=
          std::string::npos);
  questions.clear();
  // Restore: the document with the changes, at its own path, marked modified.
  answer = RecoveryAnswer::Restore;
  QVERIFY(f.window->OfferRecoveryCopies());
  QCOMPARE(f.doc().DocumentPath, RecoveryDocumentPath(path));
  QVERIFY(f.doc().DocumentModified);
  QCOMPARE(f.doc().Article(f.doc().ArticleCount() - 1).Heading(), Bytes("Restored heading"));
  QVERIFY(f.window->isWindowModified());
  QCOMPARE(questions.size(), std::size_t{1});
  // The restored copy made way for this window's own, written at once.
  QCOMPARE(
      static_cast<int>(std::distance(fs::directory_iterator(folder), fs::directory_iterator())), 1);
  QVERIFY(TextsIn(copyFile).find("Restored heading") != std::string::npos);
  // Saved, the copy is gone.
  QVERIFY(f.window->Files().SaveFileExecute());
  f.Settle();
  QVERIFY(!fs::exists(copyFile));
  for (const auto& entry : fs::directory_iterator(folder))
    QFAIL(("left behind: " + entry.path().string()).c_str());
  // Discard: the copy is deleted, the document stays as it is.
  WriteRecoveryCopy(folder, path, changed, NowMs() + 5000, gone);
  answer = RecoveryAnswer::Discard;
  QVERIFY(!f.window->OfferRecoveryCopies());
  QVERIFY(!fs::exists(copyFile));
  QVERIFY(!f.doc().DocumentModified);
}

QTEST_MAIN(RecoveryTest)
#include "test_recovery.moc"
