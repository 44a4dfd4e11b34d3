/*
 * Shows the phone book table in a grid and adds, changes, deletes or picks entries. OpenTable has
 * to succeed first, since it builds the model that the grid and the handlers work through. The
 * table has one current record of its own, apart from the grid's selection: GoToCurrent carries
 * the selection to the table and ShowCurrent carries the table's record back. The two free
 * functions at the end run the dialog from opening to result, one for browsing and one for
 * picking.
 */
#include "app/dialogs/phone_book.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>

#include "app/settings/folders.h"
#include "app/tables/fax_tables.h"
#include "platform/widgets/forms.h"
#include "platform/widgets/prompter.h"
#include "platform/xbase/qt/table_model.h"
#include "platform/xbase/sx.h"
#include "ui_TPhoneBook.h"
#include "ui_TPhoneBookEditor.h"

namespace vel {

TPhoneBookEditor::TPhoneBookEditor(QWidget* parent)
    : VelDialog(parent), ui_(std::make_unique<Ui::TPhoneBookEditor>()) {
  ui_->setupUi(this);
  SetButtons(ui_->OKButton, {ui_->Cancelbutton});
  connect(ui_->OKButton, &QPushButton::clicked, this, [this] { done(mrOk); });
  connect(ui_->Cancelbutton, &QPushButton::clicked, this, [this] { done(mrCancel); });
  connect(ui_->HelpButton, &QPushButton::clicked, this, [] { ShowHelpContext(1020); });
}

TPhoneBookEditor::~TPhoneBookEditor() = default;

TPhoneBook::TPhoneBook(QWidget* parent) : VelDialog(parent), ui_(std::make_unique<Ui::TPhoneBook>()) {
  ui_->setupUi(this);
  SetButtons(ui_->Acceptbutton, {ui_->Closebutton, ui_->Cancelbutton});
  // The dialog starts in browse mode; SetPickMode shows these two buttons and hides Close.
  ui_->Acceptbutton->hide();
  ui_->Cancelbutton->hide();
  QTableView* grid = ui_->PhoneGrid;
  // Changes go through the editor dialog, so cells are not edited in place. One whole row at a
  // time matches GoToCurrent, which turns a single current row into a record.
  grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid->setSelectionBehavior(QAbstractItemView::SelectRows);
  grid->setSelectionMode(QAbstractItemView::SingleSelection);
  grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  grid->setShowGrid(true);
  connect(ui_->Addbutton, &QPushButton::clicked, this, [this] { AddbuttonClick(); });
  connect(ui_->ModifyButton, &QPushButton::clicked, this, [this] { ModifyButtonClick(); });
  connect(ui_->DeleteButton, &QPushButton::clicked, this, [this] { DeleteButtonClick(); });
  connect(ui_->HelpButton, &QPushButton::clicked, this, [] { ShowHelpContext(1019); });
  connect(ui_->Acceptbutton, &QPushButton::clicked, this, [this] { AcceptbuttonClick(); });
  connect(ui_->Cancelbutton, &QPushButton::clicked, this, [this] { done(mrCancel); });
  connect(ui_->Closebutton, &QPushButton::clicked, this, [this] { done(mrCancel); });
}

TPhoneBook::~TPhoneBook() {
  // The order matters: the grid lets go of the model before it is destroyed, and the model goes
  // before the table it was built on is closed.
  ui_->PhoneGrid->setModel(nullptr);
  model_.reset();
  table_.Close();
}

bool TPhoneBook::OpenTable() {
  // On failure model_ stays empty, which GoToCurrent and ShowCurrent test for.
  if (!OpenPhoneBookDBF(table_, xbase_, GetAppDir())) return false;
  model_ = std::make_unique<xbase::XbaseTableModel>(
      table_, std::vector<xbase::XbaseTableModel::Column>{{"NAME", "Name"}, {"PHONE", "Fax #"}});
  ui_->PhoneGrid->setModel(model_.get());
  // The name column shows 50 characters.
  ui_->PhoneGrid->setColumnWidth(0, ui_->PhoneGrid->fontMetrics().averageCharWidth() * 50);
  ShowCurrent();
  return true;
}

void TPhoneBook::SetPickMode() {
  ui_->Closebutton->hide();
  ui_->Acceptbutton->show();
  ui_->Cancelbutton->show();
}

int TPhoneBook::RowCount() {
  return table_.Active() ? static_cast<int>(xbase::sx_QueryRecCount(xbase_)) : 0;
}

void TPhoneBook::FormActivate() {
  HandlePendingEvents();
  RefreshButtons();
}

void TPhoneBook::RefreshButtons() {
  const bool rows = RowCount() > 0;
  ui_->ModifyButton->setEnabled(rows);
  ui_->DeleteButton->setEnabled(ui_->ModifyButton->isEnabled());
  // isHidden tells whether the button itself was hidden, which holds even before the dialog is on
  // screen. In browse mode Accept is left alone; in pick mode an empty table disables it.
  if (!ui_->Acceptbutton->isHidden()) ui_->Acceptbutton->setEnabled(ui_->ModifyButton->isEnabled());
}

bool TPhoneBook::GoToCurrent() {
  if (!model_ || RowCount() == 0) return false;
  const QModelIndex current = ui_->PhoneGrid->currentIndex();
  // With no current row the first row stands in. Record number 0 means the row has no record; the
  // first row is then tried once more before giving up.
  std::uint32_t recno = model_->RecNoOfRow(current.isValid() ? current.row() : 0);
  if (recno == 0) recno = model_->RecNoOfRow(0);
  if (recno == 0) return false;
  xbase::sx_Go(xbase_, recno);
  return !table_.Eof();
}

void TPhoneBook::ShowCurrent() {
  if (!model_ || table_.Eof()) return;
  // A record the model cannot place gives a negative row, and the selection then stays where it
  // is.
  const int row = model_->RowOfRecNo(table_.RecNo());
  if (row >= 0) ui_->PhoneGrid->setCurrentIndex(model_->index(row, 0));
}

void TPhoneBook::AddbuttonClick() {
  TPhoneBookEditor editor(this);
  CentreForm(editor);
  if (RunDialog(editor) == mrOk) {
    // The record is appended after the editor was accepted, so a cancelled editor leaves no empty
    // entry behind.
    table_.Append();
    table_.SetAsString("NAME", editor.ui().Name->text().toStdString());
    table_.SetAsString("PHONE", editor.ui().Number->text().toStdString());
    table_.Post();
    ShowCurrent();
  }
  HandlePendingEvents();
  RefreshButtons();
}

void TPhoneBook::ModifyButtonClick() {
  if (!GoToCurrent()) return MessageBeep();
  // The record number is kept because the table may stand elsewhere once the editor closes. Going
  // back to it makes the edit land on the record whose texts were loaded.
  const std::uint32_t recno = table_.RecNo();
  TPhoneBookEditor editor(this);
  editor.ui().Name->setText(QString::fromStdString(table_.AsString("NAME")));
  editor.ui().Number->setText(QString::fromStdString(table_.AsString("PHONE")));
  CentreForm(editor);
  if (RunDialog(editor) == mrOk) {
    xbase::sx_Go(xbase_, recno);
    table_.Edit();
    table_.SetAsString("NAME", editor.ui().Name->text().toStdString());
    table_.SetAsString("PHONE", editor.ui().Number->text().toStdString());
    table_.Post();
    ShowCurrent();
  }
}

void TPhoneBook::DeleteButtonClick() {
  if (!GoToCurrent()) return MessageBeep();
  const std::uint32_t recno = table_.RecNo();
  if (AskYesNoDefNo("Delete the current phone book entry?:\r" + table_.AsString("NAME"), "Delete")) {
    xbase::sx_Go(xbase_, recno);
    table_.Delete();
  }
  // This part runs after a No as well, so grid and buttons match the table either way.
  table_.Refresh();
  ShowCurrent();
  HandlePendingEvents();
  RefreshButtons();
}

void TPhoneBook::AcceptbuttonClick() {
  // The texts are copied into the members because PickFromPhoneBook reads those, not the table,
  // after the dialog ends.
  if (GoToCurrent()) {
    SelectedName = table_.AsString("NAME");
    SelectedPhone = table_.AsString("PHONE");
  }
  done(mrOk);
}

void ShowPhoneBook(QWidget* parent) {
  TPhoneBook book(parent);
  if (!book.OpenTable()) return;
  CentreForm(book);
  RunDialog(book);
}

bool PickFromPhoneBook(std::string& name, std::string& phone, QWidget* parent) {
  TPhoneBook book(parent);
  if (!book.OpenTable()) return false;
  book.SetPickMode();
  CentreForm(book);
  // The caller's strings are written after an accept; a cancel or a table that does not open
  // leaves them untouched.
  if (RunDialog(book) != mrOk) return false;
  name = book.SelectedName;
  phone = book.SelectedPhone;
  return true;
}

}  // namespace vel
