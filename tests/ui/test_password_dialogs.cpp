// The two password dialogs as a person meets them: the question names the password it
// wants, a wrong entry followed by Enter is answered, the change dialog asks for the new
// password twice and says when the two differ, and every dialog takes the keyboard focus and
// gives it back to where it was.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include "core/messages.h"
#include "ui/article_list.h"
#include "ui/password_dialogs.h"
#include "ui/text.h"
#include "ui/window_fixture.h"

using namespace corvane;

namespace {

struct Fixture : test::WindowFixture {
  Fixture() : WindowFixture(1) { body = FocusFirstArticleText(); }
  QWidget* body = nullptr;
};

// Runs `step` on the modal dialog once it is open.
void OnModal(std::function<void(ui::TEnterPass*)> step) {
  QTimer::singleShot(50, [step] {
    auto* dialog = qobject_cast<ui::TEnterPass*>(QApplication::activeModalWidget());
    QVERIFY(dialog);
    step(dialog);
  });
}

}  // namespace

class PasswordDialogsTest : public QObject {
  Q_OBJECT
 private slots:
  void theQuestionNamesThePasswordAndAnswersAWrongOne();
  void theChangeDialogAsksTwiceAndSaysWhenTheyDiffer();
  void dialogsTakeTheFocusAndGiveItBack();
};

void PasswordDialogsTest::theQuestionNamesThePasswordAndAnswersAWrongOne() {
  Fixture f;
  f.doc().SetText(Field::EditPass, "abc");
  QString question;
  bool wrongBeforeEnter = true, wrongAfterEnter = false, wrongAfterTyping = true;
  bool openAfterEnter = false;
  OnModal([&](ui::TEnterPass* d) {
    question = d->Question()->text();
    QTest::keyClicks(d->EPass(), "abd");
    wrongBeforeEnter = d->WrongLine()->isVisible();
    QTest::keyClick(d->EPass(), Qt::Key_Return);
    wrongAfterEnter = d->WrongLine()->isVisible();
    openAfterEnter = d->isVisible();
    QTest::keyClick(d->EPass(), Qt::Key_Backspace);
    wrongAfterTyping = d->WrongLine()->isVisible();
    QTest::keyClicks(d->EPass(), "c");  // "abc": closes at once, without Enter
  });
  f.window->Action(ActionId::EditHTM)->trigger();
  QCOMPARE(question, ui::ToQt(Msg(MsgSettingsPasswordQuestion)));
  QVERIFY(question.contains(QStringLiteral("settings")));
  QVERIFY(!wrongBeforeEnter);
  QVERIFY(wrongAfterEnter);
  QVERIFY(openAfterEnter);
  QVERIFY(!wrongAfterTyping);
  QVERIFY(!f.window->SettingsLocked());

  // The editor password's question names that one.
  ui::TEnterPass editor(Bytes("x"), false, f.window.get());
  QCOMPARE(editor.Question()->text(), ui::ToQt(Msg(MsgEditorPasswordQuestion)));
  QVERIFY(editor.Question()->text() != question);
}

void PasswordDialogsTest::theChangeDialogAsksTwiceAndSaysWhenTheyDiffer() {
  Fixture f;
  f.window->Action(ActionId::PwdSet)->trigger();
  ui::TPassChangeDialog* d = f.window->PassChangeDialog();
  QVERIFY(d);
  QCoreApplication::processEvents();
  QCOMPARE(d->findChild<QLabel*>(QStringLiteral("Label3"))->text(),
           QStringLiteral("Confirm New Password:"));
  struct Step {
    const char* first;
    const char* second;
    bool ok;
    bool differ;
  };
  const Step steps[] = {
      {"", "", true, false},         // an empty pair removes the password
      {"secret", "", false, false},  // the confirmation not begun yet
      {"secret", "sec", false, true},
      {"secret", "Secret", false, true},
      {"secret", "secret", true, false},
  };
  for (const Step& s : steps) {
    d->NewPass1()->setText(QString::fromLatin1(s.first));
    d->NewPass2()->setText(QString::fromLatin1(s.second));
    QCOMPARE(d->BtnOK()->isEnabled(), s.ok);
    QCOMPARE(d->DifferLine()->isVisible(), s.differ);
  }
  QCOMPARE(d->DifferLine()->text(), QStringLiteral("The two new passwords differ."));
  d->BtnOK()->click();
  QCOMPARE(f.doc().Text(Field::EditorPassword), Bytes("secret"));
}

void PasswordDialogsTest::dialogsTakeTheFocusAndGiveItBack() {
  Fixture f;
  QVERIFY(qobject_cast<QTextEdit*>(f.body));

  // The change dialog is not modal, and still takes the focus at once.
  f.window->Action(ActionId::PwdSet)->trigger();
  ui::TPassChangeDialog* change = f.window->PassChangeDialog();
  QVERIFY(change);
  QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget*>(change));
  QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(change->NewPass1()));
  QTest::keyClicks(QApplication::focusWidget(), "typed");
  QCOMPARE(change->NewPass1()->text(), QStringLiteral("typed"));
  change->findChild<QPushButton*>(QStringLiteral("Cancel"))->click();
  QTRY_COMPARE(QApplication::focusWidget(), f.body);

  // With a password, the current one is asked first.
  f.doc().SetText(Field::EditorPassword, "old");
  f.window->Action(ActionId::PwdSet)->trigger();
  change = f.window->PassChangeDialog();
  QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(change->OldPass()));
  change->close();
  QTRY_COMPARE(QApplication::focusWidget(), f.body);

  // The password question.
  f.doc().SetText(Field::EditPass, "abc");
  f.body->setFocus();
  QWidget* focused = nullptr;
  OnModal([&](ui::TEnterPass* d) {
    focused = QApplication::focusWidget();
    QVERIFY(focused == d->EPass());
    d->findChild<QPushButton*>(QStringLiteral("Cancel"))->click();
  });
  f.window->Action(ActionId::EditHTM)->trigger();
  QVERIFY(focused);
  QTRY_COMPARE(QApplication::focusWidget(), f.body);
}

QTEST_MAIN(PasswordDialogsTest)
#include "test_password_dialogs.moc"
