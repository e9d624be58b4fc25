// A backup as an update puts it into the web space keeps its settings and editor passwords as
// slow hashes. Opened in the window, the settings lock, the editor-password question and the
// change dialog check what is typed on a worker: the letters go in while the event loop keeps
// turning, nothing is called wrong while a check runs, and the right password opens.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "support/temp_dir.h"
#include "ui/password_dialogs.h"
#include "ui/window_fixture.h"
#include "wsu/file_commands.h"
#include "wsu/wsu_file.h"

using namespace corvane;

namespace {

constexpr const char* kSettings = "harbour-gate";
constexpr const char* kEditor = "market-day7";

// Writes the copy that an update uploads of a document with these passwords.
std::string WriteUploadedCopy(const std::filesystem::path& folder, const Bytes& settings,
                              const Bytes& editor) {
  test::ScriptedUi ui;
  SiteDocument doc(ui);
  doc.SetText(Field::EditPass, settings);
  doc.SetText(Field::EditorPassword, editor);
  doc.AddArticle().SetHeading("From the server");
  const std::string path = (folder / "retrieved.wsu").string();
  test::WriteFileBytes(path, MakeFile(doc, AccountPasswords::Left));
  return path;
}

// Runs `step` on the modal password question once it is open.
void OnModal(std::function<void(ui::TEnterPass*)> step) {
  QTimer::singleShot(50, [step] {
    auto* dialog = qobject_cast<ui::TEnterPass*>(QApplication::activeModalWidget());
    QVERIFY(dialog);
    step(dialog);
  });
}

// Counts the turns of the event loop.
struct Ticker {
  QTimer timer;
  int ticks = 0;
  Ticker() {
    timer.setInterval(0);
    QObject::connect(&timer, &QTimer::timeout, [this] { ++ticks; });
    timer.start();
  }
};

}  // namespace

class HashedPasswordsTest : public QObject {
  Q_OBJECT
 private slots:
  void theSettingsLockChecksTheHashWhileTypingGoesOn();
  void theEditorQuestionAndTheChangeDialogOpenWithTheRightPassword();
};

void HashedPasswordsTest::theSettingsLockChecksTheHashWhileTypingGoesOn() {
  test::WindowFixture f(1);
  const std::string path = WriteUploadedCopy(f.site.Path(), kSettings, "");
  QVERIFY(f.window->Files().OpenPath(Sender::OpenCommand, path));
  QVERIFY(f.doc().PasswordHashOf(Field::EditPass));

  Ticker ticker;
  bool wrongAtOnce = true, wrongAfterCheck = false, openAfterWrong = false;
  bool checkingAfterTyping = false, openAfterTyping = false;
  int ticksAfterTyping = 0, ticksAtAnswer = -1;
  OnModal([&](ui::TEnterPass* d) {
    QObject::connect(d, &QDialog::accepted, [&] { ticksAtAnswer = ticker.ticks; });
    // A wrong text with Enter: nothing is said until its check has ended.
    QTest::keyClicks(d->EPass(), "harbour-gatE");
    QTest::keyClick(d->EPass(), Qt::Key_Return);
    wrongAtOnce = d->WrongLine()->isVisible();
    QTRY_VERIFY_WITH_TIMEOUT(!d->Checking(), 30000);
    wrongAfterCheck = d->WrongLine()->isVisible();
    openAfterWrong = d->isVisible();
    // The right one, typed quickly: every letter goes in at once, the answer comes later.
    d->EPass()->clear();
    QTest::keyClicks(d->EPass(), kSettings);
    checkingAfterTyping = d->Checking();
    openAfterTyping = d->isVisible();
    ticksAfterTyping = ticker.ticks;
  });
  f.window->Action(ActionId::EditHTM)->trigger();
  QVERIFY(!wrongAtOnce);
  QVERIFY(wrongAfterCheck);
  QVERIFY(openAfterWrong);
  QVERIFY(checkingAfterTyping);
  QVERIFY(openAfterTyping);
  QVERIFY2(ticksAtAnswer > ticksAfterTyping, "the event loop turned while the hash was checked");
  QVERIFY(!f.window->SettingsLocked());
}

void HashedPasswordsTest::theEditorQuestionAndTheChangeDialogOpenWithTheRightPassword() {
  test::WindowFixture f(1);
  const std::string path = WriteUploadedCopy(f.site.Path(), "", kEditor);
  bool lockedWhileAsked = false;
  OnModal([&](ui::TEnterPass* d) {
    lockedWhileAsked = f.doc().EditorLocked;
    QTest::keyClicks(d->EPass(), "market-day");  // a prefix: stays open
    QTRY_VERIFY_WITH_TIMEOUT(!d->Checking(), 30000);
    QVERIFY(d->isVisible());
    QTest::keyClicks(d->EPass(), "7");
  });
  QVERIFY(f.window->Files().OpenPath(Sender::OpenCommand, path));
  QVERIFY(lockedWhileAsked);
  QVERIFY(!f.doc().EditorLocked);
  QCOMPARE(f.doc().ArticleCount(), 1);

  // Changing it: the old one is checked on a worker, then the new one replaces the hash.
  f.window->Action(ActionId::PwdSet)->trigger();
  ui::TPassChangeDialog* change = f.window->PassChangeDialog();
  QVERIFY(change);
  QTest::keyClicks(change->OldPass(), "market-daY7");
  QVERIFY(change->OldChecking());
  QTRY_VERIFY_WITH_TIMEOUT(!change->OldChecking(), 30000);
  QVERIFY(!change->NewPass1()->isEnabled());  // a wrong one opens nothing
  change->OldPass()->clear();
  QTest::keyClicks(change->OldPass(), kEditor);
  QVERIFY(!change->NewPass1()->isEnabled());  // still being checked
  QTRY_VERIFY_WITH_TIMEOUT(change->NewPass1()->isEnabled(), 30000);
  QTest::keyClicks(change->NewPass1(), "fresh");
  QTest::keyClicks(change->NewPass2(), "fresh");
  QTest::mouseClick(change->BtnOK(), Qt::LeftButton);
  QCOMPARE(f.doc().Text(Field::EditorPassword), Bytes("fresh"));
  QVERIFY(!f.doc().PasswordHashOf(Field::EditorPassword));
}

QTEST_MAIN(HashedPasswordsTest)
#include "test_hashed_passwords.moc"
