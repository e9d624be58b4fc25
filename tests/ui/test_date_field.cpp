// The editor's date field shows an article's date in the very format the pages write it
// (DateText), whatever that format is.
#include <QDateEdit>
#include <QTest>
#include <QVBoxLayout>
#include <optional>
#include <string>

#include "articles/news_article.h"
#include "core/clock.h"
#include "document/site_document.h"
#include "support/scripted_ui.h"
#include "ui/article_list.h"
#include "ui/news_panel.h"

using namespace corvane;

// Runs one check per date format: a document with a single article is shown in an article list,
// and the date editor's text is compared with the article's own DateText. The expected text comes
// from the article, so no row spells it out.
class DateFieldTest : public QObject {
  Q_OBJECT
 private slots:
  void showsWhatThePageShows_data() {
    QTest::addColumn<QString>("format");
    QTest::newRow("the locale's short date") << QString();
    QTest::newRow("day first") << QStringLiteral("%d.%m.%Y");
    QTest::newRow("ISO") << QStringLiteral("%F");
    QTest::newRow("two-digit year") << QStringLiteral("%m/%d/%y");
    QTest::newRow("month name") << QStringLiteral("%e %B %Y");
  }
  void showsWhatThePageShows() {
    QFETCH(QString, format);
    // An empty row string becomes nullopt, meaning no format is set; "%F" is passed on as it
    // stands.
    SetDateFormat(format.isEmpty() ? std::nullopt : std::optional(format.toStdString()));
    test::ScriptedUi ui;
    SiteDocument doc{ui};
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* list = new ui::ArticleList(doc, ui, &window);
    layout->addWidget(list);
    doc.onArticlesChanged = [list] { list->Rebuild(); };
    window.resize(800, 600);
    window.show();
    NewsArticle& a = doc.AddArticle();
    // Day 31 cannot pass for a month, so swapped fields would show: "%d.%m.%Y" gives 31.12.2026.
    a.SetNewsDate(ToDateTime({2026, 12, 31, 9, 0, 0}));
    // The date was set after AddArticle, so the list is rebuilt before its panel is read.
    list->Rebuild();
    QCoreApplication::processEvents();
    ui::TNews* panel = list->PanelFor(0);
    QVERIFY(panel);
    const Bytes page = a.DateText();
    QCOMPARE(panel->DateEdit()->text(),
             QString::fromUtf8(page.data(), static_cast<int>(page.size())));
    SetDateFormat(std::nullopt);
  }
};

QTEST_MAIN(DateFieldTest)
#include "test_date_field.moc"
