// "Check the site after updating" on the Settings page, right under the site's address: a
// click goes into the document, the document keeps it through its file, and a file that was
// saved without it (an older one) shows it off.
#include <QCheckBox>
#include <QTest>

#include "document/extension_record.h"
#include "ui/field_pages.h"
#include "window_fixture.h"
#include "wsu/wsu_file.h"

using namespace corvane;

class SiteCheckSettingTest : public QObject {
  Q_OBJECT
 private slots:
  void theCheckBoxRoundTripsThroughTheDocument() {
    test::WindowFixture f(1);
    f.window->Action(ActionId::MakeNew)->trigger();
    QCoreApplication::processEvents();
    auto* page = f.window->Fields().SettingsPage();
    auto* box = page->findChild<QCheckBox*>(QStringLiteral("CheckSite"));
    QVERIFY(box);
    QCOMPARE(box->text(), QStringLiteral("Check the site after updating"));
    QVERIFY(box->isEnabled());
    QVERIFY(!box->isChecked());
    QVERIFY(!f.doc().Flag(Field::CheckSite));

    f.doc().DocumentModified = false;
    box->click();
    QVERIFY(f.doc().Flag(Field::CheckSite));
    QVERIFY(f.doc().DocumentModified);
    const Bytes file = MakeFile(f.doc());
    QVERIFY(f.doc().ReservedStrings[2].find("check.site=1;") != Bytes::npos);

    // Read back into the window: the box shows what the file holds.
    box->click();
    QVERIFY(!f.doc().Flag(Field::CheckSite));
    f.doc().ClearAll(Sender::Unknown);
    QVERIFY(ParseFile(f.doc(), file));
    QCoreApplication::processEvents();
    QVERIFY(f.doc().Flag(Field::CheckSite));
    QVERIFY(box->isChecked());

    // A file without the key (saved before there was the setting) reads as off.
    f.doc().SetFlag(Field::CheckSite, false);
    QCOMPARE(f.doc().ReservedStrings[2], Bytes());
    const Bytes older = MakeFile(f.doc());
    f.doc().SetFlag(Field::CheckSite, true);
    f.doc().ClearAll(Sender::Unknown);
    QVERIFY(ParseFile(f.doc(), older));
    QCoreApplication::processEvents();
    QVERIFY(!f.doc().Flag(Field::CheckSite));
    QVERIFY(!box->isChecked());

    // Foreign text where the extension settings go: off and not changeable.
    f.doc().ReservedStrings[2] = "foreign";
    f.doc().ReadExtensionRecord();
    QCoreApplication::processEvents();
    QVERIFY(!box->isEnabled());
    f.doc().ReservedStrings[2].clear();
    f.doc().ReadExtensionRecord();
    QCoreApplication::processEvents();
    QVERIFY(box->isEnabled());
  }
};

QTEST_MAIN(SiteCheckSettingTest)
#include "test_site_check_setting.moc"
