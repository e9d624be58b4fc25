// Spell checking in the article panel with the system's real en-US and de-DE dictionaries:
// misspelt words of the body, the heading and the picture text are marked, the right-click
// menu offers suggestions, "Add to Dictionary" (the word list written, the mark gone) and
// "Ignore All"; addresses and words in capitals are not marked; "None" turns it off; the
// language is a setting of the document that travels with it. And the body's word count
// under it while it has the focus.
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <filesystem>
#include <fstream>

#include "app/localization.h"
#include "articles/news_article.h"
#include "articles/spelling.h"
#include "core/messages.h"
#include "document/site_document.h"
#include "html/rich_text.h"
#include "support/temp_dir.h"
#include "ui/article_list.h"
#include "ui/body_edit.h"
#include "ui/news_panel.h"
#include "ui/qt_translations.h"
#include "ui/spelling.h"
#include "window_fixture.h"
#include "wsu/wsu_file.h"

using namespace corvane;

namespace {

// The words of a rich-text field that carry the spelling mark.
QStringList Marked(QTextEdit* edit) {
  QStringList words;
  for (QTextBlock b = edit->document()->begin(); b.isValid(); b = b.next())
    for (const QTextLayout::FormatRange& r : b.layout()->formats())
      if (r.format.underlineStyle() == QTextCharFormat::SpellCheckUnderline)
        words << b.text().mid(r.start, r.length);
  return words;
}

QStringList Marked(QLineEdit* edit) {
  QStringList words;
  auto* spelled = qobject_cast<ui::SpellLineEdit*>(edit);
  if (!spelled) return {QStringLiteral("(not a spell-checked field)")};
  for (const WordSpan& s : spelled->Misspelt())
    words << edit->text().mid(static_cast<int>(s.start), static_cast<int>(s.length));
  return words;
}

// Waits for the dictionary and for the marks drawn anew after it came.
bool MarksSettled(QTextEdit* body) {
  ui::Spelling& spelling = ui::Spelling::Instance();
  auto* highlighter = body->document()->findChild<ui::SpellHighlighter*>();
  if (!highlighter) return false;
  spelling.Checker();
  return QTest::qWaitFor(
      [&] {
        return !spelling.Loading() && (spelling.Language().empty() || spelling.Checker()) &&
               !highlighter->Remarking();
      },
      10000);
}

// Chooses an entry of Edit → Spelling Language by its value ("en_US", "none").
bool ChooseLanguage(ui::TCorvane& window, const QString& value) {
  window.RebuildSpellingMenu();
  for (QAction* a : window.SpellingMenu()->actions()) {
    if (a->data().toString() == value) {
      a->trigger();
      return true;
    }
  }
  return false;
}

// Opens the right-click menu of a widget at a place, lets `use` look at it (and choose an
// entry), then closes it.
void WithContextMenu(QWidget* target, QPoint at, const std::function<void(QMenu*)>& use) {
  bool seen = false;
  QTimer::singleShot(0, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    seen = menu != nullptr;
    if (menu) {
      use(menu);
      menu->close();
    }
  });
  QContextMenuEvent event(QContextMenuEvent::Mouse, at, target->mapToGlobal(at));
  QApplication::sendEvent(target, &event);
  QVERIFY(seen);
}

QStringList Captions(QMenu* menu) {
  QStringList captions;
  for (QAction* a : menu->actions())
    captions << (a->isSeparator() ? QStringLiteral("|") : a->text());
  return captions;
}

QPoint PlaceOfWord(QTextEdit* body, const QString& word) {
  const int at = body->toPlainText().indexOf(word);
  QTextCursor c(body->document());
  c.setPosition(at + 1);
  return body->cursorRect(c).center();
}

}  // namespace

class SpellingTest : public QObject {
  Q_OBJECT
  test::TempDir data_;

 private slots:
  void initTestCase() {
    // The person's word lists go to a data folder of the test's own.
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(data_.Path().string()));
  }

  void misspeltWordsAreMarkedInEnglishAndGerman() {
    test::WindowFixture f(1);
    ui::TNews* panel = f.window->Articles()->PanelFor(0);
    QVERIFY(panel);
    QVERIFY(ChooseLanguage(*f.window, QStringLiteral("en_US")));
    QCOMPARE(f.doc().Text(Field::SpellLanguage), Bytes("en_US"));
    panel->Body()->setPlainText(QStringLiteral(
        "This sentense has a mistake.\nSee http://exampel.com/tset or www.exampel.org, "
        "write to anna@exampel.org; the NATO and the EUROPAEN summit, 4th tset5."));
    panel->HeadingEdit()->setText(QStringLiteral("Teh news of the day"));
    panel->AltText()->setText(QStringLiteral("A photgraph of the market"));
    QVERIFY(MarksSettled(panel->Body()));
    QCOMPARE(Marked(panel->Body()), QStringList{QStringLiteral("sentense")});
    QCOMPARE(Marked(panel->HeadingEdit()), QStringList{QStringLiteral("Teh")});
    QCOMPARE(Marked(panel->AltText()), QStringList{QStringLiteral("photgraph")});

    // Marking changes nothing of the document.
    f.doc().DocumentModified = false;
    ui::Spelling::Instance().SetLanguage("");
    ui::Spelling::Instance().SetLanguage("en_US");
    QVERIFY(MarksSettled(panel->Body()));
    QCOMPARE(Marked(panel->Body()), QStringList{QStringLiteral("sentense")});
    QVERIFY(!f.doc().DocumentModified);

    // Typing marks a new misspelt word in the paragraph typed in.
    QTextCursor end(panel->Body()->document());
    end.movePosition(QTextCursor::End);
    panel->Body()->setTextCursor(end);
    QTest::keyClicks(panel->Body(), QStringLiteral(" Anothr"));
    QCOMPARE(Marked(panel->Body()),
             (QStringList{QStringLiteral("sentense"), QStringLiteral("Anothr")}));

    QVERIFY(ChooseLanguage(*f.window, QStringLiteral("de_DE")));
    panel->Body()->setPlainText(
        QStringLiteral("Die Zeitnug von heute berichtet \xFC"
                       "ber den Markt."));
    panel->HeadingEdit()->setText(
        QStringLiteral("Gr\xFC\xDF"
                       "e aus K\xF6ln, Strase"));
    QVERIFY(MarksSettled(panel->Body()));
    QCOMPARE(Marked(panel->Body()), QStringList{QStringLiteral("Zeitnug")});
    QCOMPARE(Marked(panel->HeadingEdit()), QStringList{QStringLiteral("Strase")});
  }

  void suggestionsAddToDictionaryAndIgnoreAll() {
    test::WindowFixture f(1);
    ui::TNews* panel = f.window->Articles()->PanelFor(0);
    QVERIFY(ChooseLanguage(*f.window, QStringLiteral("en_US")));
    ui::BodyEdit* body = panel->Body();
    body->setPlainText(QStringLiteral("A recieve and a Corvanix and a Blorbex."));
    QVERIFY(MarksSettled(body));
    QCOMPARE(Marked(body), (QStringList{QStringLiteral("recieve"), QStringLiteral("Corvanix"),
                                        QStringLiteral("Blorbex")}));

    // The suggestions come first, then the two spelling entries, then the usual edit menu.
    WithContextMenu(body->viewport(), PlaceOfWord(body, QStringLiteral("recieve")),
                    [&](QMenu* menu) {
                      const QStringList captions = Captions(menu);
                      const int add = captions.indexOf(QStringLiteral("Add to Dictionary"));
                      QVERIFY2(add >= 1 && add <= 7, qPrintable(captions.join(QLatin1Char(','))));
                      QVERIFY(captions.mid(0, add).contains(QStringLiteral("receive")));
                      QCOMPARE(captions.value(add + 1), QStringLiteral("Ignore All"));
                      QCOMPARE(captions.value(add + 2), QStringLiteral("|"));
                      QVERIFY(captions.size() > add + 3);  // Undo, Cut, Copy, Paste, ...
                      for (QAction* a : menu->actions())
                        if (a->text() == QLatin1String("receive")) a->trigger();
                    });
    QCOMPARE(body->toPlainText(), QStringLiteral("A receive and a Corvanix and a Blorbex."));
    QVERIFY(ToPlainText(ReadRtf(f.doc().Article(0).Body())).find("A receive and") == 0);

    WithContextMenu(body->viewport(), PlaceOfWord(body, QStringLiteral("Corvanix")),
                    [&](QMenu* menu) {
                      for (QAction* a : menu->actions())
                        if (a->objectName() == QLatin1String("AddToDictionary")) a->trigger();
                    });
    WithContextMenu(body->viewport(), PlaceOfWord(body, QStringLiteral("Blorbex")),
                    [&](QMenu* menu) {
                      for (QAction* a : menu->actions())
                        if (a->objectName() == QLatin1String("IgnoreAll")) a->trigger();
                    });
    QVERIFY(MarksSettled(body));
    QCOMPARE(Marked(body), QStringList());
    // Only the added word is in the person's word list.
    std::ifstream list(PersonalWordListPath("en_US"));
    std::string line, all;
    while (std::getline(list, line)) all += line + ";";
    QCOMPARE(QString::fromStdString(all), QStringLiteral("Corvanix;"));

    // A word list that cannot be written is said; the word counts for the run all the same.
    {
      const std::string path = PersonalWordListPath("en_US");
      std::filesystem::remove(path);
      std::filesystem::create_directory(path);  // a folder where the file should be
      body->setPlainText(QStringLiteral("A Zorbexx."));
      QVERIFY(MarksSettled(body));
      WithContextMenu(body->viewport(), PlaceOfWord(body, QStringLiteral("Zorbexx")),
                      [&](QMenu* menu) {
                        for (QAction* a : menu->actions())
                          if (a->objectName() == QLatin1String("AddToDictionary")) a->trigger();
                      });
      QCOMPARE(f.ui.errors.size(), std::size_t{1});
      QVERIFY2(f.ui.errors[0].first.find("Cannot write the word list") != Bytes::npos,
               f.ui.errors[0].first.c_str());
      QVERIFY(MarksSettled(body));
      QCOMPARE(Marked(body), QStringList());
      std::filesystem::remove(path);
      body->setPlainText(QStringLiteral("A receive and a Corvanix and a Blorbex."));
      QVERIFY(MarksSettled(body));
    }
    // A word spelt right has no spelling entries in its menu.
    WithContextMenu(body->viewport(), PlaceOfWord(body, QStringLiteral("receive")),
                    [&](QMenu* menu) {
                      QVERIFY(!Captions(menu).contains(QStringLiteral("Add to Dictionary")));
                    });
    // A one-line field: the suggestion replaces the word as if typed.
    QLineEdit* heading = panel->HeadingEdit();
    heading->setText(QStringLiteral("We recieve"));
    QVERIFY(MarksSettled(body));
    QCOMPARE(Marked(heading), QStringList{QStringLiteral("recieve")});
    heading->setCursorPosition(5);
    bool replaced = false;
    QTimer::singleShot(0, [&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (!menu) return;
      for (QAction* a : menu->actions())
        if (a->text() == QLatin1String("receive")) {
          a->trigger();
          replaced = true;
        }
      menu->close();
    });
    QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(5, 5),
                          heading->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(heading, &key);
    QVERIFY(replaced);
    QCOMPARE(heading->text(), QStringLiteral("We receive"));
    QCOMPARE(f.doc().Article(0).Heading(), Bytes("We receive"));
    QCOMPARE(Marked(heading), QStringList());
  }

  void noneTurnsItOffAndTheLanguageTravelsWithTheDocument() {
    test::WindowFixture f(1);
    ui::TNews* panel = f.window->Articles()->PanelFor(0);
    QVERIFY(ChooseLanguage(*f.window, QStringLiteral("en_US")));
    panel->Body()->setPlainText(QStringLiteral("A sentense."));
    panel->HeadingEdit()->setText(QStringLiteral("Teh"));
    QVERIFY(MarksSettled(panel->Body()));
    QCOMPARE(Marked(panel->Body()), QStringList{QStringLiteral("sentense")});

    QVERIFY(ChooseLanguage(*f.window, QStringLiteral("none")));
    QCOMPARE(f.doc().Text(Field::SpellLanguage), Bytes("none"));
    QVERIFY(MarksSettled(panel->Body()));
    QCOMPARE(Marked(panel->Body()), QStringList());
    QCOMPARE(Marked(panel->HeadingEdit()), QStringList());
    f.window->RebuildSpellingMenu();
    QStringList checked;
    for (QAction* a : f.window->SpellingMenu()->actions())
      if (a->isChecked()) checked << a->text();
    QCOMPARE(checked, QStringList{QStringLiteral("None")});
    // The menu names the dictionaries by their languages.
    const QStringList captions = Captions(f.window->SpellingMenu());
    QVERIFY2(captions.contains(QStringLiteral("English (United States)")),
             qPrintable(captions.join(',')));
    QVERIFY2(captions.contains(QStringLiteral("German (Germany)")), qPrintable(captions.join(',')));

    // German, saved and read again: the document opens with its own language.
    QVERIFY(ChooseLanguage(*f.window, QStringLiteral("de_DE")));
    QVERIFY(f.doc().DocumentModified);
    const Bytes file = MakeFile(f.doc());
    QVERIFY(ChooseLanguage(*f.window, QStringLiteral("none")));
    QCOMPARE(ui::Spelling::Instance().Language(), std::string());
    QVERIFY(ParseFile(f.doc(), file));
    QCOMPARE(f.doc().Text(Field::SpellLanguage), Bytes("de_DE"));
    QCOMPARE(ui::Spelling::Instance().Language(), std::string("de_DE"));
    f.window->RebuildSpellingMenu();
    for (QAction* a : f.window->SpellingMenu()->actions())
      if (a->isChecked()) QCOMPARE(a->data().toString(), QStringLiteral("de_DE"));
  }

  void aDocumentWithoutALanguageTakesThatOfTheLocalizationFile() {
    // The German translation as Local.lkz in the folder the program starts from.
    const std::string jsonPath = std::string(CORVANE_SOURCE_DIR) + "/examples/localization/de.json";
    std::ifstream in(jsonPath, std::ios::binary);
    const std::string json((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    test::TempDir cwd;
    {
      const Bytes file = PackLocalization(SourceFromJson(json));
      std::ofstream out(cwd / "Local.lkz", std::ios::binary);
      out.write(file.data(), static_cast<std::streamsize>(file.size()));
    }
    const QString before = QDir::currentPath();
    QDir::setCurrent(QString::fromStdString(cwd.Path().string()));
    {
      test::WindowFixture f(1);
      QCOMPARE(f.doc().Text(Field::SpellLanguage), Bytes());
      QCOMPARE(f.window->SpellingLanguageInUse(), std::string("de_DE"));
      QCOMPARE(ui::Spelling::Instance().Language(), std::string("de_DE"));
      QCOMPARE(f.window->SpellingMenu()->title(), QStringLiteral("Rechtschreibsprache"));
      // The document's own choice comes first.
      QVERIFY(ChooseLanguage(*f.window, QStringLiteral("en_US")));
      QCOMPARE(ui::Spelling::Instance().Language(), std::string("en_US"));
      QVERIFY(ChooseLanguage(*f.window, QStringLiteral("none")));
      QCOMPARE(f.window->SpellingLanguageInUse(), std::string());
    }
    QDir::setCurrent(before);
    SetDefaultTexts();
    ui::LoadQtTranslations({});
  }

  void theBodyShowsItsWordCountWhileItHasTheFocus() {
    test::WindowFixture f(1);
    ui::TNews* panel = f.window->Articles()->PanelFor(0);
    panel->Body()->setPlainText(QStringLiteral("One two three.\nFour five"));
    QVERIFY(!panel->WordCount()->isVisible());
    const int fullHeight = panel->Body()->height();
    QCOMPARE(f.FocusFirstArticleText(), static_cast<QWidget*>(panel->Body()));
    QTRY_VERIFY(panel->WordCount()->isVisible());
    QCOMPARE(panel->WordCount()->text(), QStringLiteral("Words: 5   Characters: 23"));
    // Under the body, within the panel, and the body gives it the room.
    QVERIFY(panel->Body()->height() < fullHeight);
    QCOMPARE(panel->WordCount()->y(), panel->Body()->geometry().bottom() + 1);
    QVERIFY(panel->WordCount()->geometry().bottom() < panel->height());
    QVERIFY(panel->WordCount()->font().pointSizeF() < panel->font().pointSizeF());
    // Typing counts anew.
    panel->Body()->moveCursor(QTextCursor::Start);
    QTest::keyClicks(panel->Body(), QStringLiteral("Zero "));
    QTRY_COMPARE(panel->WordCount()->text(), QStringLiteral("Words: 6   Characters: 28"));
    // Elsewhere, the count goes and the body has its height back.
    panel->HeadingEdit()->setFocus();
    QTRY_VERIFY(!panel->WordCount()->isVisible());
    QCOMPARE(panel->Body()->height(), fullHeight);
  }
};

QTEST_MAIN(SpellingTest)
#include "test_spelling.moc"
