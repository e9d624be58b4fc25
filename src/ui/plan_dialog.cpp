/*
 * Shows an update plan as a list with a summary sentence and lets the user accept or cancel it.
 * The constructor builds the widgets and calls Fill, and each toggle of the check box calls Fill
 * again, which rebuilds the rows and the summary from the chosen plan. Nothing is sent from here:
 * the decision is left in the dialog's result and in SendAll().
 */
#include "ui/plan_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace corvane::ui {

namespace {

// The size is passed along, so the bytes need no terminating zero. Bytes that are not valid UTF-8
// come out as replacement characters.
QString Text(const Bytes& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString Folder(const Bytes& folder) {
  return folder.empty() ? QStringLiteral("(top folder)") : Text(folder);
}

// The first letter in capitals: the reasons start a column of their own.
QString Capitalized(const char* text) {
  QString s = QString::fromUtf8(text);
  if (!s.isEmpty()) s[0] = s[0].toUpper();
  return s;
}

}  // namespace

PlanDialog::PlanDialog(UpdatePlan plan, QWidget* parent) : QDialog(parent), plan_(std::move(plan)) {
  setObjectName("PlanDialog");
  setWindowTitle("What Update Site Will Do");
  auto* layout = new QVBoxLayout(this);
  summary_ = new QLabel(this);
  summary_->setObjectName("PlanSummary");
  summary_->setWordWrap(true);
  layout->addWidget(summary_);
  list_ = new QTreeWidget(this);
  list_->setObjectName("PlanList");
  list_->setRootIsDecorated(false);
  list_->setAlternatingRowColors(true);
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  list_->setHeaderLabels({"What", "File", "Folder on the server", "Size", "Why"});
  list_->setAccessibleName("Files of the update");
  layout->addWidget(list_, 1);
  sendAll_ = new QCheckBox("Send &every file again", this);
  sendAll_->setObjectName("SendAllBox");
  sendAll_->setToolTip("Also send the pictures the server has already");
  layout->addWidget(sendAll_);
  auto* buttons = new QDialogButtonBox(this);
  update_ = buttons->addButton("Update", QDialogButtonBox::AcceptRole);
  update_->setObjectName("PlanUpdate");
  cancel_ = buttons->addButton("Cancel", QDialogButtonBox::RejectRole);
  cancel_->setObjectName("PlanCancel");
  update_->setDefault(true);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(sendAll_, &QCheckBox::toggled, this, [this] { Fill(); });
  // Fill reads the check box and writes to the list and the label, so it must come after all three
  // are made.
  Fill();
  resize(760, 420);
}

bool PlanDialog::SendAll() const {
  return sendAll_->isChecked();
}

void PlanDialog::Fill() {
  // Works on a local plan and leaves plan_ as the starting point, so unticking the box brings the
  // first list back.
  const UpdatePlan plan = SendAll() ? plan_.EverySent() : plan_;
  list_->clear();
  const auto add = [this](const QString& what, const Bytes& name, const Bytes& folder,
                          const QString& size, const QString& why, bool dim) {
    // Giving the list as parent appends the row and makes the list its owner; clear() deletes it.
    // The values follow the order of the header labels, so column 3 below is the size.
    auto* item = new QTreeWidgetItem(list_, {what, Text(name), Folder(folder), size, why});
    item->setTextAlignment(3, Qt::AlignRight | Qt::AlignVCenter);
    if (dim)
      for (int c = 0; c < 5; ++c)
        item->setForeground(c, list_->palette().brush(QPalette::PlaceholderText));
  };
  for (const PlanEntry& e : plan.sends)
    add(Capitalized(PlanWhat(e.reason)), e.fileName, e.folder, Text(PlanSize(e.size)),
        Capitalized(PlanWhy(e.reason)), false);
  for (const PlanDeletion& e : plan.deletions)
    add("Picture", e.fileName, e.folder, QString(), "Deleted: its article was deleted", false);
  for (const PlanEntry& e : plan.kept)
    add(Capitalized(PlanWhat(e.reason)), e.fileName, e.folder, Text(PlanSize(e.size)),
        "Not sent: " + QString::fromUtf8(PlanWhy(e.reason)), true);
  // The last column, the reason, is left out because the header stretches it over the remaining
  // width.
  for (int c = 0; c < 4; ++c) list_->resizeColumnToContents(c);
  const int files = plan.Files();
  // With 1 file, 2 deletions and 3 kept pictures the text reads "The update will send 1 file
  // (size) and delete 2 old pictures. 3 pictures are already on the server and are not sent
  // again." The full stop is added after the optional deletions, so it fits both forms.
  QString text = QString("The update will send %1 %2 (%3)")
                     .arg(files)
                     .arg(files == 1 ? "file" : "files")
                     .arg(Text(PlanSize(plan.TotalBytes())));
  if (plan.Deletions() > 0)
    text += QString(" and delete %1 %2")
                .arg(plan.Deletions())
                .arg(plan.Deletions() == 1 ? "old picture" : "old pictures");
  text += ".";
  if (!plan.kept.empty())
    text += QString(" %1 %2 already on the server and %3 not sent again.")
                .arg(plan.kept.size())
                .arg(plan.kept.size() == 1 ? "picture is" : "pictures are")
                .arg(plan.kept.size() == 1 ? "is" : "are");
  summary_->setText(text);
}

}  // namespace corvane::ui
