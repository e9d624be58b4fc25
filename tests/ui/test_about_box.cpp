// The About box: what only the window can get wrong. The document's values and the initial
// captions on the developer's page, link lines and where a click leads, the logo loaded from
// a file at its own size, a refused picture, and the hidden unlock of the settings.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "core/program.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"
#include "ui/about_box.h"
#include "ui/field_pages.h"
#include "ui/main_window.h"
#include "ui/text.h"
#include "ui/window_fixture.h"

using namespace corvane;
using corvane::ui::TAbout;
using corvane::ui::TCorvane;
namespace fs = std::filesystem;

namespace {

// Built from the source folder the build passes in, so the tests find the picture whatever folder
// they run from.
const std::string kBitmap = std::string(CORVANE_SOURCE_DIR) + "/tests/articles/data/bmp_24bit.bmp";

// A window on a site folder of its own with a scripted user interface; links are recorded.
struct Fixture : test::WindowFixture {
  // Grows with each click on a link and is not cleared between steps, so a test checks its size or
  // its last entry.
  std::vector<Bytes> opened;

  // Replacing openLink keeps a click from opening a real browser or mail client. The lambda holds
  // this fixture's address, so the fixture must outlive the window's use of it and must not be
  // moved. Events are processed once so that work queued while the window was built is done before
  // the first check.
  explicit Fixture(int documents = 0) : WindowFixture(documents) {
    about()->openLink = [this](const Bytes& url) { opened.push_back(url); };
    QCoreApplication::processEvents();
  }
  TAbout* about() { return window->AboutBox(); }
  QString line(AboutLine l) { return about()->Line(l)->text(); }
  // Goes through the menu entry, found by its object name, and not through show(), so the path a
  // user takes is tested too.
  void showAbout() {
    auto* entry = window->findChild<QAction*>(QStringLiteral("MenAbout"));
    QVERIFY(entry);
    entry->trigger();
    QCoreApplication::processEvents();
  }
  // Null when no child has both this object name and the type W, which is why tests check the
  // pointer before relying on it.
  template <typename W>
  W* field(const char* name) {
    return window->findChild<W*>(QLatin1String(name));
  }
};

}  // namespace

// Qt Test runs each private slot as one test, so a new test must be declared here to run. Each
// test builds its own Fixture, which keeps documents, scripted answers and recorded links from
// leaking into the next.
class AboutBoxTest : public QObject {
  Q_OBJECT
 private slots:
  void builtOnceAndShownNotModal();
  void showsTheDocumentAndInitialCaptions();
  void linkBoxesMakeLinksThatOpenTheirAddress();
  void loadedLogoIsShownAtItsOwnSize();
  void refusedPicturesChangeNothing();
  void typingTheSettingsPasswordUnlocks();
  void customAboutControlsEnableTogether();
};

// The box exists, hidden, before it is first asked for. Its address is kept and compared after
// closing and reopening, which would expose a box rebuilt on each showing.
void AboutBoxTest::builtOnceAndShownNotModal() {
  Fixture f;
  TAbout* about = f.about();
  QVERIFY(about);
  QVERIFY(!about->isVisible());
  QCOMPARE(about->objectName(), QStringLiteral("About"));
  QCOMPARE(about->windowTitle(), QStringLiteral("About"));
  QVERIFY(about->windowFlags() & Qt::WindowStaysOnTopHint);
  f.showAbout();
  QVERIFY(about->isVisible());
  QVERIFY(!about->isModal());
  QCOMPARE(about->PageControl2()->currentWidget(), about->DevelopersSheet());
  QCOMPARE(about->AboutVersion()->text(), QString::fromStdString(VersionText()));
  const QString credits = about->CorvaneInfo()->toPlainText();
  QVERIFY(credits.contains(QStringLiteral("Please report any bugs.")));
  QVERIFY(credits.contains(QStringLiteral("Independent JPEG Group")));
  QVERIFY(
      credits.contains(QStringLiteral("Many thanks to all contributors for your excellent work!")));
  about->Button3()->click();
  QVERIFY(!about->isVisible());
  // Shown again, it is the same box.
  f.showAbout();
  QCOMPARE(f.about(), about);
  QVERIFY(about->isVisible());
}

// The inner block ends the window without a document before the one with the demo document is
// built.
void AboutBoxTest::showsTheDocumentAndInitialCaptions() {
  {
    Fixture f;  // no document
    QCOMPARE(f.line(AboutLine::DeveloperEmail), QStringLiteral("No Email"));
    QCOMPARE(f.line(AboutLine::DeveloperSite), QStringLiteral("No Website"));
    QCOMPARE(f.line(AboutLine::CustomerName), QStringLiteral("Customer name"));
    QCOMPARE(f.line(AboutLine::CustomerEmail), QStringLiteral("Customer email"));
    QCOMPARE(f.line(AboutLine::CustomerSite), QStringLiteral("Customer website"));
    QVERIFY(f.about()->CustomText()->toPlainText().isEmpty());
    // Typing into the About text field shows it at once and the other lines as their
    // (empty) fields.
    auto* text = f.field<QPlainTextEdit>("CTextEdit");
    QVERIFY(text);
    QTest::keyClicks(text, "Hello");
    QCOMPARE(f.about()->CustomText()->toPlainText(), QStringLiteral("Hello"));
    QCOMPARE(f.line(AboutLine::DeveloperEmail), QString());
    QCOMPARE(f.line(AboutLine::CustomerSite), QString());
  }
  Fixture f(1);  // the demo document has its own About data
  const SiteDocument& doc = f.doc();
  // Guards the comparisons below: with a demo document lacking this data, empty lines would match
  // empty fields and prove little.
  QVERIFY(!doc.Text(Field::CNEdit).empty());
  QCOMPARE(f.about()->CustomText()->toPlainText(), ui::LinesToQt(doc.Text(Field::CTextEdit)));
  // Walks the table that pairs lines with fields, so a line added there is checked without a
  // change here.
  for (const AboutLineInfo& info : AboutLines())
    QCOMPARE(f.line(info.line), ui::ToQt(doc.Text(info.field)));
}

// One label is taken from plain to link and back to plain, with a click in each state.
void AboutBoxTest::linkBoxesMakeLinksThatOpenTheirAddress() {
  Fixture f;
  f.showAbout();
  auto* email = f.field<QLineEdit>("SDEdit");
  QVERIFY(email);
  QTest::keyClicks(email, "dev@example.org");
  QLabel* lem = f.about()->Line(AboutLine::DeveloperEmail);
  QCOMPARE(lem->text(), QStringLiteral("dev@example.org"));
  // Plain and not clickable until its box is checked.
  QVERIFY(!lem->font().underline());
  QTest::mouseClick(lem, Qt::LeftButton);
  QVERIFY(f.opened.empty());
  auto* box = f.field<QCheckBox>("SDL");
  QVERIFY(box);
  box->click();
  QVERIFY(f.doc().Flag(Field::SDL));
  QVERIFY(lem->font().underline());
  QVERIFY(!lem->font().bold());
  QCOMPARE(lem->cursor().shape(), Qt::PointingHandCursor);
  QTest::mouseClick(lem, Qt::LeftButton);
  // The field holds only the bare address; "mailto:" is added when the link is opened.
  QCOMPARE(f.opened, std::vector<Bytes>{"mailto:dev@example.org"});
  // The other lines stayed plain.
  QVERIFY(!f.about()->Line(AboutLine::CustomerEmail)->font().underline());
  box->click();
  QVERIFY(!lem->font().underline());
  QCOMPARE(lem->cursor().shape(), Qt::ArrowCursor);
  QTest::mouseClick(lem, Qt::LeftButton);
  // Still the one entry from the click made while the box was checked; the click just now added
  // none.
  QCOMPARE(f.opened.size(), std::size_t{1});

  // The customer's site leads to the web.
  QTest::keyClicks(f.field<QLineEdit>("CSEdit"), "www.example.org");
  f.field<QCheckBox>("CSL")->click();
  QTest::mouseClick(f.about()->Line(AboutLine::CustomerSite), Qt::LeftButton);
  QCOMPARE(f.opened.back(), Bytes("http://www.example.org"));
  // "More Info at:" leads to the program's page.
  QTest::mouseClick(f.about()->Label34(), Qt::LeftButton);
  // Only the scheme at the start is compared, so the page's address can change without breaking
  // the test.
  QVERIFY(f.opened.back().rfind("https://", 0) == 0);
}

// Each path pushed to the scripted interface answers one file dialog, so every click on the load
// button needs its own push.
void AboutBoxTest::loadedLogoIsShownAtItsOwnSize() {
  Fixture f;
  // A logo larger than its place is cut off, not scaled.
  QImage big(400, 200, QImage::Format_RGB32);
  // A single colour lets any drawn pixel show whether the picture reaches that spot.
  big.fill(Qt::red);
  // The capital extension also checks that case does not matter when the file type is recognised.
  const std::string bigPath = f.site / "big.BMP";
  QVERIFY(big.save(QString::fromStdString(bigPath), "BMP"));
  struct Case {
    std::string path;
    QSize size;
  };
  const QImage small(QString::fromStdString(kBitmap));
  QVERIFY(!small.isNull());
  // The red picture must come last, because the pixel checks after the loop look at the logo
  // loaded then.
  for (const Case& c : {Case{kBitmap, small.size()}, Case{bigPath, QSize(400, 200)}}) {
    f.ui.files.push_back(c.path);
    f.window->Fields().LoadLogoButton()->click();
    QVERIFY(f.ui.errors.empty());
    QVERIFY(f.doc().Flag(Field::LogoPresent));
    QCOMPARE(f.doc().GetLogo()->kind, Bytes("TBitmap"));
    QCOMPARE(f.about()->CustomImage()->pixmap().size(), c.size);
    // The label keeps its place of 337 by 113 although the pixmap may be 400 by 200; then 63
    // columns and 87 rows are cut off.
    QCOMPARE(f.about()->CustomImage()->size(), QSize(337, 113));
    QVERIFY(f.doc().DocumentModified);
  }
  // The top-left pixel drawn is the picture's own.
  f.showAbout();
  const QImage shot = f.about()->CustomImage()->grab().toImage();
  QCOMPARE(shot.size().boundedTo(QSize(337, 113)), QSize(337, 113));
  QCOMPARE(QColor(shot.pixel(0, 0)), QColor(Qt::red));
  // The last pixel of the 337 by 113 place: red here means the picture fills it to the corner.
  QCOMPARE(QColor(shot.pixel(336, 112)), QColor(Qt::red));
  // Cancelling the dialog keeps the logo.
  f.window->Fields().LoadLogoButton()->click();
  QVERIFY(f.doc().Flag(Field::LogoPresent));
}

void AboutBoxTest::refusedPicturesChangeNothing() {
  Fixture f;
  f.ui.files.push_back(kBitmap);
  f.window->Fields().LoadLogoButton()->click();
  // A copy of the bytes, so that later loads can be compared with it.
  const Bytes before = f.doc().GetLogo()->data;
  const QSize shown = f.about()->CustomImage()->pixmap().size();
  const std::string png = std::string(CORVANE_SOURCE_DIR) + "/tests/articles/data/png_gray.png";
  const std::string broken = f.site / "broken.jpg";
  { std::ofstream(broken, std::ios::binary) << "not a picture"; }
  struct Case {
    std::string path;
    const char* message;
  };
  // Three ways to fail: a picture with an extension that is not accepted, an accepted extension
  // with unreadable content, and a file that does not exist. A null message means that any text
  // will do, as long as there is one.
  for (const Case& c : {Case{png, "Unknown picture file extension (.png)"}, Case{broken, nullptr},
                        Case{f.site / "missing.bmp", nullptr}}) {
    // Cleared for each case, so that exactly one error belongs to this load.
    f.ui.errors.clear();
    f.ui.files.push_back(c.path);
    f.window->Fields().LoadLogoButton()->click();
    QCOMPARE(f.ui.errors.size(), std::size_t{1});
    if (c.message) QCOMPARE(f.ui.errors[0].first, Bytes(c.message));
    QVERIFY(!f.ui.errors[0].first.empty());
    QVERIFY(f.doc().Flag(Field::LogoPresent));
    QCOMPARE(f.doc().GetLogo()->data, before);
    QCOMPARE(f.about()->CustomImage()->pixmap().size(), shown);
  }
  // Without a logo a refused picture leaves none.
  Fixture g;
  g.ui.files.push_back(png);
  g.window->Fields().LoadLogoButton()->click();
  QVERIFY(!g.doc().Flag(Field::LogoPresent));
  QVERIFY(g.about()->CustomImage()->pixmap().isNull());
}

// The six characters of "secret" do not unlock even when typed correctly, while the seven of
// "secret7" do. Wrong keys before the password do no harm ("secXsecret7"), one in its middle does
// ("secXret7"), and capitals count.
void AboutBoxTest::typingTheSettingsPasswordUnlocks() {
  struct Case {
    const char* password;
    const char* typed;
    bool unlocks;
  };
  for (const Case& c : {Case{"secret", "secret", false}, Case{"secret7", "secret7", true},
                        Case{"secret7", "secXsecret7", true}, Case{"secret7", "secXret7", false},
                        Case{"Secret7", "secret7", false}}) {
    Fixture f;
    f.doc().SetText(Field::EditPass, c.password);
    QVERIFY(f.window->SettingsLocked());
    f.showAbout();
    // Both texts of the box listen; the developer's page first.
    QPlainTextEdit* memo = f.about()->CustomText();
    memo->setFocus();
    QTest::keyClicks(memo, c.typed);
    QCOMPARE(!f.window->SettingsLocked(), c.unlocks);
    // Unlocking also closes the box, so its visibility is the opposite of the expected result.
    QCOMPARE(f.about()->isVisible(), !c.unlocks);
    QVERIFY(memo->toPlainText().isEmpty());  // nothing is inserted
  }
  // The credits text counts too, also when the settings are unlocked already.
  Fixture f;
  f.doc().SetText(Field::EditPass, "password");
  f.window->UnlockSettings();
  f.showAbout();
  f.about()->PageControl2()->setCurrentWidget(f.about()->VendorSheet());
  QTest::keyClicks(f.about()->CorvaneInfo(), "password");
  QVERIFY(!f.window->SettingsLocked());
  // As the settings were unlocked beforehand, only the closed box shows that the password was
  // recognised here.
  QVERIFY(!f.about()->isVisible());
}

void AboutBoxTest::customAboutControlsEnableTogether() {
  Fixture f;
  const std::vector<QWidget*> controls = f.window->Fields().CustomAboutControls();
  // Pins the size of the list, since the loops below would not notice a control that dropped out
  // of it.
  QCOMPARE(controls.size(), std::size_t{20});
  for (QWidget* w : controls) QVERIFY2(w->isEnabled(), qPrintable(w->objectName()));
  f.window->Fields().CAboutAble(false);
  for (QWidget* w : controls) QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
  f.window->Fields().CAboutAble(true);
  for (QWidget* w : controls) QVERIFY2(w->isEnabled(), qPrintable(w->objectName()));
}

// Supplies main() with an application object for the widgets. The moc output is included after it
// because the class with Q_OBJECT is defined in this source and not in a header.
QTEST_MAIN(AboutBoxTest)
#include "test_about_box.moc"
