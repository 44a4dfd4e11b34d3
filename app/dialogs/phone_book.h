// The phone book QZPB: TPhoneBook browses it in name order (browse mode from the main window,
// pick mode from the editors, which take an accepted entry back), TPhoneBookEditor edits one
// entry.  The browser holds the table open, exclusively, for its life.
#pragma once

#include <memory>
#include <string>

#include "app/dialogs/dialog_base.h"
#include "platform/xbase/dataset.h"

namespace Ui {
class TPhoneBook;
class TPhoneBookEditor;
}  // namespace Ui

namespace vel {

namespace xbase {
class XbaseTableModel;
}

class TPhoneBookEditor : public VelDialog {
  Q_OBJECT
 public:
  explicit TPhoneBookEditor(QWidget* parent = nullptr);
  ~TPhoneBookEditor() override;
  Ui::TPhoneBookEditor& ui() { return *ui_; }

 private:
  std::unique_ptr<Ui::TPhoneBookEditor> ui_;
};

class TPhoneBook : public VelDialog {
  Q_OBJECT
 public:
  explicit TPhoneBook(QWidget* parent = nullptr);
  ~TPhoneBook() override;

  // OpenPhoneBookDBF on the program folder; false when the table cannot be opened (another
  // browser holds it, or it cannot be made).
  bool OpenTable();
  // Accept and Cancel in place of Close.
  void SetPickMode();

  std::string SelectedName;
  std::string SelectedPhone;

  Ui::TPhoneBook& ui() { return *ui_; }
  xbase::TTable& PhoneTable() { return table_; }
  xbase::XbaseTableModel* Model() const { return model_.get(); }
  // Rows the browser shows.
  int RowCount();

 protected:
  void FormActivate() override;

 private:
  void AddbuttonClick();
  void ModifyButtonClick();
  void DeleteButtonClick();
  void AcceptbuttonClick();
  void RefreshButtons();
  // Puts the table on the grid's current row (the first one when none is current) and back.
  bool GoToCurrent();
  void ShowCurrent();

  std::unique_ptr<Ui::TPhoneBook> ui_;
  xbase::TTable table_;
  xbase::TXBase xbase_{table_};
  std::unique_ptr<xbase::XbaseTableModel> model_;
};

// Browse mode.
void ShowPhoneBook(QWidget* parent = nullptr);
// Pick mode: true (and the entry's texts) when an entry was accepted.
bool PickFromPhoneBook(std::string& name, std::string& phone, QWidget* parent = nullptr);

}  // namespace vel
