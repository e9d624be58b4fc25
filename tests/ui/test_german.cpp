// The program in German, as a person who reads German meets it: Qt's own buttons speak the
// language the localization file names, the About box shows every caption whole, and the
// names screen readers read follow the translation.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <optional>

#include "app/localization.h"
#include "core/messages.h"
#include "core/project_urls.h"
#include "ui/about_box.h"
#include "ui/article_list.h"
#include "ui/find_bar.h"
#include "ui/news_panel.h"
#include "ui/qt_translations.h"
#include "ui/window_fixture.h"

using namespace corvane;

namespace {

LocalizationSource GermanSource() {
  const std::string path = std::string(CORVANE_SOURCE_DIR) + "/examples/localization/de.json";
  std::ifstream in(path, std::ios::binary);
  const std::string json((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return SourceFromJson(json);
}

// Start-up in a working directory of its own that holds the given localization file.
struct Started {
  test::TempDir cwd;
  QString before = QDir::currentPath();
  std::unique_ptr<test::WindowFixture> f;

  explicit Started(const std::optional<LocalizationSource>& source) {
    if (source) {
      const Bytes file = PackLocalization(*source);
      std::ofstream out(cwd / "Local.lkz", std::ios::binary);
      out.write(file.data(), static_cast<std::streamsize>(file.size()));
    }
    QDir::setCurrent(QString::fromStdString(cwd.Path().string()));
    f = std::make_unique<test::WindowFixture>(1);
  }
  ~Started() {
    QDir::setCurrent(before);
    SetDefaultTexts();
    ui::LoadQtTranslations({});
  }
  ui::TCorvane& w() { return *f->window; }
};

QString YesButtonText() {
  QMessageBox box(QMessageBox::Question, QStringLiteral("?"), QStringLiteral("?"),
                  QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
  return box.button(QMessageBox::Yes)->text().remove(QLatin1Char('&'));
}

// Labels of the About box whose caption does not fit their place, or whose place leaves the
// box or its page.
QStringList CutLabels(ui::TAbout& about) {
  about.show();
  QCoreApplication::processEvents();
  QStringList cut;
  for (QLabel* label : about.findChildren<QLabel*>()) {
    if (label->text().isEmpty() || !label->isVisibleTo(&about)) continue;
    const QWidget* parent = label->parentWidget();
    const bool fits = label->width() >= label->sizeHint().width() &&
                      label->height() >= label->fontMetrics().height();
    const bool inside = parent->rect().contains(label->geometry());
    if (!fits || !inside)
      cut << QStringLiteral("%1 \"%2\": %3 wide, needs %4%5")
                 .arg(label->objectName(), label->text())
                 .arg(label->width())
                 .arg(label->sizeHint().width())
                 .arg(inside ? QString() : QStringLiteral(", outside its parent"));
  }
  return cut;
}

}  // namespace

class GermanTest : public QObject {
  Q_OBJECT
 private slots:
  void qtButtonsSpeakTheLanguageOfTheFile();
  void aFileWithoutALanguageKeepsQtInEnglish();
  void theAboutBoxShowsEveryCaptionWhole();
  void screenReaderNamesFollowTheTranslation();
  void theFindBarSpeaksTheLanguageOfTheFile();
};

void GermanTest::theFindBarSpeaksTheLanguageOfTheFile() {
  Started s(GermanSource());
  ui::FindBar* bar = s.w().FindBar1();
  QCOMPARE(bar->MatchCase()->text(), QStringLiteral("Groß-/Kleinschreibung"));
  QCOMPARE(bar->ReplaceAllButton()->text(), QStringLiteral("Alle ersetzen"));
  QCOMPARE(s.w().Action(ActionId::Find)->text(), QStringLiteral("Suchen und Ersetzen..."));
  bar->Open();
  bar->FindField()->setText(QStringLiteral("gibt es nirgends"));
  QVERIFY(!bar->FindNext());
  QCOMPARE(bar->StatusLine()->text(), QStringLiteral("Nicht gefunden"));
}

void GermanTest::qtButtonsSpeakTheLanguageOfTheFile() {
  QCOMPARE(YesButtonText(), QStringLiteral("Yes"));
  const LocalizationSource german = GermanSource();
  QCOMPARE(german.language, std::string("de"));
  Started s(german);
  QCOMPARE(YesButtonText(), QStringLiteral("Ja"));
  QMessageBox box(QMessageBox::Question, QStringLiteral("?"), QStringLiteral("?"),
                  QMessageBox::Cancel);
  QCOMPARE(box.button(QMessageBox::Cancel)->text().remove(QLatin1Char('&')),
           QStringLiteral("Abbrechen"));
}

void GermanTest::aFileWithoutALanguageKeepsQtInEnglish() {
  LocalizationSource german = GermanSource();
  german.language.clear();  // as files made before a file could name its language
  Started s(german);
  QCOMPARE(s.w().Document().DocumentPath.empty(), false);
  QCOMPARE(YesButtonText(), QStringLiteral("Yes"));
  // Its texts are applied all the same.
  QCOMPARE(s.w().AboutBox()->findChild<QLabel*>(QStringLiteral("Label28"))->text(),
           QStringLiteral("Website entwickelt für:"));
}

void GermanTest::theAboutBoxShowsEveryCaptionWhole() {
  {
    Started s(std::nullopt);
    const QStringList cut = CutLabels(*s.w().AboutBox());
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral("; "))));
  }
  Started s(GermanSource());
  ui::TAbout& about = *s.w().AboutBox();
  QCOMPARE(about.findChild<QLabel*>(QStringLiteral("Label28"))->text(),
           QStringLiteral("Website entwickelt für:"));
  const QStringList cut = CutLabels(about);
  QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral("; "))));
  // The customer's lines start after the longer caption, not under it,
  const QLabel* label28 = about.findChild<QLabel*>(QStringLiteral("Label28"));
  // with a gap between, as between "More Info at:" and its link.
  QVERIFY(about.Line(AboutLine::CustomerName)->x() > label28->geometry().right() + 4);
  const QLabel* label35 = about.findChild<QLabel*>(QStringLiteral("Label35"));
  QVERIFY(about.Label34()->x() > label35->geometry().right() + 4);
  // The home page shown is the one the link opens, whatever the file wrote there.
  QCOMPARE(about.Label34()->text(), QString::fromLatin1(kProjectHomePage));
}

void GermanTest::screenReaderNamesFollowTheTranslation() {
  Started s(GermanSource());
  s.w().UnlockSettings();
  QCoreApplication::processEvents();
  auto* button = s.w().findChild<QPushButton*>(QStringLiteral("Button1"));
  QCOMPARE(button->accessibleName(), QStringLiteral("Nachrichtenartikel hinzufügen"));
  // A field named by its label takes the translated label.
  auto* port = s.w().findChild<QWidget*>(QStringLiteral("ServerPort"));
  QVERIFY(port);
  QCOMPARE(port->accessibleName(), QStringLiteral("Portnummer des internen Webservers"));
  // The article's heading is named by its label, in the file's words.
  auto* heading = s.w().findChild<QLineEdit*>(QStringLiteral("Heading"));
  QVERIFY(heading);
  QCOMPARE(heading->accessibleName(), QStringLiteral("Überschrift"));
  auto* date = s.w().findChild<QWidget*>(QStringLiteral("NewsDate"));
  QCOMPARE(date->accessibleName(), QStringLiteral("Datum"));
}

QTEST_MAIN(GermanTest)
#include "test_german.moc"
