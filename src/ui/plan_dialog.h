// "Show What Update Site Will Do": the plan of the next site update as a list a person can
// read (each file, its folder, its size in KB and why it goes; the pictures to delete; the
// pictures left as they are), a check box "Send every file again", and Update / Cancel.
#pragma once

#include <QDialog>

#include "upload/update_plan.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QTreeWidget;

namespace corvane::ui {

class PlanDialog : public QDialog {
  Q_OBJECT
 public:
  PlanDialog(UpdatePlan plan, QWidget* parent = nullptr);

  // "Send every file again" is ticked.
  bool SendAll() const;

  QTreeWidget* List() const { return list_; }
  QCheckBox* SendAllBox() const { return sendAll_; }
  QLabel* Summary() const { return summary_; }
  QPushButton* UpdateButton() const { return update_; }
  QPushButton* CancelButton() const { return cancel_; }

 private:
  void Fill();

  UpdatePlan plan_;
  QLabel* summary_ = nullptr;
  QTreeWidget* list_ = nullptr;
  QCheckBox* sendAll_ = nullptr;
  QPushButton* update_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

}  // namespace corvane::ui
