// The menu bar and the keys: a real menu bar whose entries carry mnemonics, Alt+letter opens
// a menu instead of typing into the article, F10 takes the keyboard to the menu bar, the
// actions show the keys the table gives them, and Strike has a key of its own.
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTextEdit>
#include <set>

#include "app/actions.h"
#include "ui/article_list.h"
#include "ui/menu_bar.h"
#include "ui/window_fixture.h"

using namespace corvane;

namespace {

struct Fixture : test::WindowFixture {
  Fixture() : WindowFixture(1) { body = qobject_cast<QTextEdit*>(FocusFirstArticleText()); }
  void closePopups() {
    while (QWidget* popup = QApplication::activePopupWidget()) {
      QTest::keyClick(popup, Qt::Key_Escape);
      QCoreApplication::processEvents();
    }
    // The menu bar leaves its keyboard mode too.
    if (window->MenuBar1()->hasFocus()) QTest::keyClick(window->MenuBar1(), Qt::Key_Escape);
    QCoreApplication::processEvents();
  }
  QTextEdit* body = nullptr;
};

}  // namespace

class MenuKeysTest : public QObject {
  Q_OBJECT
 private slots:
  void menuBarEntriesHaveTheirOwnMnemonics();
  void altLetterOpensTheMenuAndTypesNothing();
  void f10TakesTheKeyboardToTheMenuBar();
  void actionsShowTheTablesKeys();
  void strikeHasAKeyOfItsOwn();
};

void MenuKeysTest::menuBarEntriesHaveTheirOwnMnemonics() {
  Fixture f;
  QMenuBar* bar = f.window->menuBar();
  QCOMPARE(static_cast<QMenuBar*>(f.window->MenuBar1()), bar);
  QCOMPARE(bar->objectName(), QStringLiteral("MenuBar1"));
  std::set<QString> letters;
  QStringList names;
  for (QMenu* menu : f.window->MenuBar1()->Menus()) {
    names << menu->objectName();
    const QKeySequence mnemonic = QKeySequence::mnemonic(menu->title());
    QVERIFY2(!mnemonic.isEmpty(), qPrintable(menu->title()));
    QVERIFY2(letters.insert(mnemonic.toString()).second, qPrintable(menu->title()));
  }
  QCOMPARE(names, (QStringList{"MenFile", "menEdit", "MenSite", "View", "MenTools", "MenInfo"}));
  // The charsets in one level, named by language, as radio entries.
  QMenu* charsets = f.window->Menu("MenTools");
  QCOMPARE(charsets->actions().size(), 19);
  QCOMPARE(charsets->actions().front()->text(), QStringLiteral("Western (Windows-1252)"));
  for (QAction* a : charsets->actions()) {
    QVERIFY(!a->menu());
    QVERIFY(a->isCheckable() && a->actionGroup() && a->actionGroup()->isExclusive());
    QVERIFY2(!a->text().contains(QLatin1String("_CHARSET")), qPrintable(a->text()));
  }
}

void MenuKeysTest::altLetterOpensTheMenuAndTypesNothing() {
  Fixture f;
  QVERIFY(f.body);
  const QString before = f.body->toPlainText();
  const struct {
    Qt::Key key;
    const char* menu;
  } cases[] = {{Qt::Key_F, "MenFile"}, {Qt::Key_E, "menEdit"},  {Qt::Key_S, "MenSite"},
               {Qt::Key_V, "View"},    {Qt::Key_C, "MenTools"}, {Qt::Key_I, "MenInfo"}};
  for (const auto& c : cases) {
    f.body->setFocus();
    QTest::keyClick(f.body, c.key, Qt::AltModifier);
    QTest::qWait(100);
    QTRY_VERIFY2(QApplication::activePopupWidget() == f.window->Menu(c.menu), c.menu);
    f.closePopups();
  }
  QCOMPARE(f.body->toPlainText(), before);
  QVERIFY(!f.doc().DocumentModified);
}

void MenuKeysTest::f10TakesTheKeyboardToTheMenuBar() {
  Fixture f;
  QTest::keyClick(f.body, Qt::Key_F10);
  // The bar has the keyboard (its first entry highlighted) or shows its first menu.
  QTRY_VERIFY(f.window->MenuBar1()->hasFocus() ||
              QApplication::activePopupWidget() == f.window->Menu("MenFile"));
  if (!QApplication::activePopupWidget()) {
    QCOMPARE(f.window->MenuBar1()->activeAction(), f.window->MenuBar1()->actions().front());
    QTest::keyClick(f.window->MenuBar1(), Qt::Key_Return);
    QTRY_COMPARE(QApplication::activePopupWidget(),
                 static_cast<QWidget*>(f.window->Menu("MenFile")));
  }
  f.closePopups();
}

void MenuKeysTest::actionsShowTheTablesKeys() {
  Fixture f;
  for (const ActionInfo& info : ActionTable()) {
    const QList<QKeySequence> keys = f.window->Action(info.id)->shortcuts();
    QStringList expected;
    if (*info.shortcut) expected << QString::fromLatin1(info.shortcut);
    if (*info.alternate) expected << QString::fromLatin1(info.alternate);
    QStringList got;
    for (const QKeySequence& k : keys) got << k.toString(QKeySequence::PortableText);
    QCOMPARE(got, expected);
  }
  QCOMPARE(f.window->Action(ActionId::edStrike)->shortcut().toString(QKeySequence::PortableText),
           QStringLiteral("Ctrl+Shift+X"));
}

void MenuKeysTest::strikeHasAKeyOfItsOwn() {
  Fixture f;
  f.body->selectAll();
  QCoreApplication::processEvents();
  f.window->UpdateActions();
  QTest::keyClick(f.body, Qt::Key_X, Qt::ControlModifier | Qt::ShiftModifier);
  QVERIFY(f.body->textCursor().charFormat().fontStrikeOut());
  // Ctrl+S still saves and strikes nothing through.
  QVERIFY(f.doc().DocumentModified);
  QTest::keyClick(f.body, Qt::Key_S, Qt::ControlModifier);
  QVERIFY(!f.doc().DocumentModified);
}

QTEST_MAIN(MenuKeysTest)
#include "test_menu_keys.moc"
