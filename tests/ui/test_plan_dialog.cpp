// "Show What Update Site Will Do" as a person meets it: the plan in a list with sizes in KB
// and reasons in words, the check box "Send every file again" that puts the pictures the
// server has back into the list and into the run, Cancel that sends nothing, and Update
// that runs the update with the choice made.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <filesystem>
#include <functional>

#include "ui/plan_dialog.h"
#include "ui/window_fixture.h"
#include "upload/test_servers.h"

using namespace corvane;

namespace {

// Runs `step` on the plan's dialog once it is open.
void OnPlan(std::function<void(ui::PlanDialog*)> step) {
  QTimer::singleShot(50, [step] {
    auto* dialog = qobject_cast<ui::PlanDialog*>(QApplication::activeModalWidget());
    QVERIFY(dialog);
    step(dialog);
  });
}

QStringList Row(QTreeWidget* list, int row) {
  QStringList texts;
  QTreeWidgetItem* item = list->topLevelItem(row);
  for (int c = 0; item && c < list->columnCount(); ++c) texts << item->text(c);
  return texts;
}

long Count(const std::vector<std::string>& lines, const std::string& line) {
  return std::count(lines.begin(), lines.end(), line);
}

}  // namespace

class PlanDialogTest : public QObject {
  Q_OBJECT
 private slots:
  void theListReadsPlainlyAndTheCheckBoxSendsThePicturesKept();
  void cancelSendsNothingAndUpdateRunsWithTheChoice();
};

void PlanDialogTest::theListReadsPlainlyAndTheCheckBoxSendsThePicturesKept() {
  UpdatePlan plan;
  plan.sends = {
      {"/images\\Corv2.jpg", "Corv2.jpg", "www/images", 53000, PlanReason::PictureMissing, 0},
      {"\\news.htm", "news.htm", "www", 900, PlanReason::Page, 2}};
  plan.kept = {
      {"/images\\Corv1.jpg", "Corv1.jpg", "www/images", 2048, PlanReason::PictureOnServer, 1}};
  plan.deletions = {{"images/Corv0.jpg", "Corv0.jpg", "www/images"}};
  ui::PlanDialog dialog(plan);
  QTreeWidget* list = dialog.List();
  QCOMPARE(list->topLevelItemCount(), 4);
  QCOMPARE(Row(list, 0), (QStringList{"Picture", "Corv2.jpg", "www/images", "52 KB",
                                      "Missing on the server, sending again"}));
  QCOMPARE(Row(list, 1),
           (QStringList{"Page", "news.htm", "www", "0.9 KB", "The news page, sent every time"}));
  QCOMPARE(Row(list, 2)[4], QString("Deleted: its article was deleted"));
  QCOMPARE(Row(list, 3)[4], QString("Not sent: on the server already"));
  QCOMPARE(dialog.Summary()->text(),
           QString("The update will send 2 files (53 KB) and delete 1 old picture. 1 picture is "
                   "already on the server and is not sent again."));
  QVERIFY(!dialog.SendAll());

  dialog.SendAllBox()->click();
  QVERIFY(dialog.SendAll());
  QCOMPARE(list->topLevelItemCount(), 4);
  // The picture kept goes in its place, between the other picture and the page.
  QCOMPARE(Row(list, 1), (QStringList{"Picture", "Corv1.jpg", "www/images", "2.0 KB",
                                      "On the server already, sending every file again"}));
  QCOMPARE(dialog.Summary()->text(),
           QString("The update will send 3 files (55 KB) and delete 1 old picture."));
}

void PlanDialogTest::cancelSendsNothingAndUpdateRunsWithTheChoice() {
  test::FtpServer server;
  std::filesystem::create_directories(server.Home("www"));
  test::WindowFixture f(1);
  SiteDocument& doc = f.doc();
  doc.SetText(Field::FtpHost, "127.0.0.1");
  doc.SetText(Field::FtpPort, std::to_string(server.Port()));
  doc.SetText(Field::UserName, test::kFtpUser);
  doc.SetText(Field::PassWord, test::kFtpPassword);
  doc.SetFlag(Field::FtpPassive, true);
  doc.SetText(Field::BaseDir, "www");
  const auto stores = [&](const std::string& name) {
    return Count(server.Commands(), "RNTO " + name) + Count(server.Commands(), "STOR " + name);
  };

  // Cancel: nothing is sent, nothing is marked.
  int rows = 0;
  OnPlan([&](ui::PlanDialog* d) {
    rows = d->List()->topLevelItemCount();
    QCOMPARE(Row(d->List(), 0)[1], QString("Corv2.jpg"));
    QCOMPARE(Row(d->List(), 0)[4], QString("New picture"));
    d->CancelButton()->click();
  });
  f.window->Action(ActionId::ShowPlan)->trigger();
  QVERIFY(rows >= 4);
  QCOMPARE(stores("Corv2.jpg"), 0L);
  QCOMPARE(stores("news.htm"), 0L);
  QVERIFY(!doc.Article(2).ImageUploaded());

  // Update: the plan runs, and the pictures are on the server and marked.
  OnPlan([](ui::PlanDialog* d) { d->UpdateButton()->click(); });
  f.window->Action(ActionId::ShowPlan)->trigger();
  QTRY_COMPARE(stores("news.htm"), 1L);
  QCOMPARE(stores("Corv2.jpg"), 1L);
  QVERIFY(doc.Article(2).ImageUploaded());

  // The server has them now: only with the box ticked are they sent again.
  OnPlan([](ui::PlanDialog* d) {
    QCOMPARE(Row(d->List(), d->List()->topLevelItemCount() - 1)[4],
             QString("Not sent: on the server already"));
    d->UpdateButton()->click();
  });
  f.window->Action(ActionId::ShowPlan)->trigger();
  QTRY_COMPARE(stores("news.htm"), 2L);
  QCOMPARE(stores("Corv2.jpg"), 1L);
  OnPlan([](ui::PlanDialog* d) {
    d->SendAllBox()->click();
    d->UpdateButton()->click();
  });
  f.window->Action(ActionId::ShowPlan)->trigger();
  QTRY_COMPARE(stores("news.htm"), 3L);
  QCOMPARE(stores("Corv2.jpg"), 2L);
  QCOMPARE(stores("Corv1.jpg"), 2L);
}

QTEST_MAIN(PlanDialogTest)
#include "test_plan_dialog.moc"
