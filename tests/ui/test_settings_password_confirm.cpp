// The settings password is typed twice on the Template page: the document takes it only once
// both fields agree, so a typing slip cannot lock the site's developer out.
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "ui/field_pages.h"
#include "window_fixture.h"

using namespace corvane;

class SettingsPasswordConfirmTest : public QObject {
  Q_OBJECT
 private slots:
  void thePasswordIsTakenOnlyWhenTypedTwice() {
    test::WindowFixture f(1);
    f.window->Action(ActionId::MakeNew)->trigger();
    QCoreApplication::processEvents();
    auto* page = f.window->Fields().TemplatePage();
    auto* pass = page->findChild<QLineEdit*>(QStringLiteral("EditPass"));
    auto* confirm = page->findChild<QLineEdit*>(QStringLiteral("EditPassConfirm"));
    QVERIFY(pass && confirm);
    QCOMPARE(confirm->echoMode(), QLineEdit::Password);
    f.window->PageControl1()->setCurrentWidget(page);
    f.window->activateWindow();
    QLabel* differ = nullptr;
    for (auto* label : page->findChildren<QLabel*>())
      if (label->text() == QStringLiteral("The two new passwords differ.")) differ = label;
    QVERIFY(differ);
    QVERIFY(differ->isHidden());

    pass->setFocus();
    QTest::keyClicks(pass, QStringLiteral("s3cret"));
    QCOMPARE(f.doc().Text(Field::EditPass), Bytes());  // not yet: typed once
    QVERIFY(!differ->isHidden());
    confirm->setFocus();
    QTest::keyClicks(confirm, QStringLiteral("s3cre"));
    QCOMPARE(f.doc().Text(Field::EditPass), Bytes());
    QTest::keyClicks(confirm, QStringLiteral("t"));
    QCOMPARE(f.doc().Text(Field::EditPass), Bytes("s3cret"));
    QVERIFY(differ->isHidden());

    // A slip in the first field afterwards keeps the password the document holds.
    pass->setFocus();
    QTest::keyClick(pass, Qt::Key_Backspace);
    QCOMPARE(f.doc().Text(Field::EditPass), Bytes("s3cret"));
    QVERIFY(!differ->isHidden());
    // Emptying both removes the password.
    pass->clear();
    QTest::keyClick(pass, Qt::Key_A);
    QTest::keyClick(pass, Qt::Key_Backspace);
    confirm->setFocus();
    confirm->selectAll();
    QTest::keyClick(confirm, Qt::Key_Delete);
    QCOMPARE(f.doc().Text(Field::EditPass), Bytes());

    // A password the document holds anew (set elsewhere, or by opening) shows in both.
    f.doc().SetText(Field::EditPass, "other");
    QCoreApplication::processEvents();
    QCOMPARE(pass->text(), QStringLiteral("other"));
    QCOMPARE(confirm->text(), QStringLiteral("other"));
    QVERIFY(differ->isHidden());
  }
};

QTEST_MAIN(SettingsPasswordConfirmTest)
#include "test_settings_password_confirm.moc"
