// The phone book browser and editor on a real QZPB in the program folder: button states, the
// editor nested inside the browser, name order as stored (index_dump reads our index), deletes
// that stay in the file until a rebuild, pick mode, and one browser at a time.
#include "app/dialogs/phone_book.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <array>
#include <cstdio>

#include "platform/xbase/qt/table_model.h"
#include "tests/app/dialogs/dialog_fixture.h"
#include "tests/faxsession/line_tools.h"
#include "ui_TPhoneBook.h"
#include "ui_TPhoneBookEditor.h"

namespace vel {
namespace {

using testing::Child;
using testing::Click;

using test::Shell;

// Enabled state of Edit, Delete and Accept as "EDA" letters ("-" for disabled).
std::string Buttons(TPhoneBook& b) {
  auto& u = b.ui();
  return std::string(u.ModifyButton->isEnabled() ? "E" : "-") + (u.DeleteButton->isEnabled() ? "D" : "-") +
         (u.Acceptbutton->isEnabled() ? "A" : "-");
}

// The grid's rows as "name|phone" lines.
std::string Rows(TPhoneBook& b) {
  std::string out;
  auto* m = b.Model();
  for (int r = 0; r < m->rowCount(); ++r)
    out += m->index(r, 0).data().toString().toStdString() + "|" + m->index(r, 1).data().toString().toStdString() + "\n";
  return out;
}

void SelectRow(TPhoneBook& b, int row) { b.ui().PhoneGrid->setCurrentIndex(b.Model()->index(row, 0)); }

class PhoneBookTest : public testing::DialogTest {
 protected:
  // "&New" in the running browser, the editor filled and accepted (or cancelled).
  void AddEntry(QDialog& browser, const std::string& name, const std::string& phone, bool accept = true) {
    runner.Expect(
        [=](QDialog& ed) {
          Child<QLineEdit>(ed, "Name")->setText(QString::fromStdString(name));
          Child<QLineEdit>(ed, "Number")->setText(QString::fromStdString(phone));
          Click(ed, accept ? "OKButton" : "Cancelbutton");
        },
        "TPhoneBookEditor");
    Click(browser, "Addbutton");
  }
};

TEST_F(PhoneBookTest, ButtonsFollowTheRowsAndTheOrderIsTheNameAsStored) {
  runner.Expect(
      [&](QDialog& dlg) {
        auto& b = static_cast<TPhoneBook&>(dlg);
        EXPECT_EQ(b.windowTitle(), "Phone Book Browser");
        EXPECT_EQ(Buttons(b), "---");
        EXPECT_TRUE(b.ui().Acceptbutton->isVisible());
        EXPECT_FALSE(b.ui().Closebutton->isVisible());
        AddEntry(dlg, "bob", "555 1");
        EXPECT_EQ(Buttons(b), "EDA");
        AddEntry(dlg, "Zed", "555 9", false);  // cancelled: nothing added
        AddEntry(dlg, "Alice", "555 2");
        AddEntry(dlg, "alice", "555 3");
        AddEntry(dlg, "Bob", "555 4");
        // Capitals before small letters: the key is NAME as stored, not in capitals.
        EXPECT_EQ(Rows(b), "Alice|555 2\nBob|555 4\nalice|555 3\nbob|555 1\n");
        Click(dlg, "Cancelbutton");
      },
      "TPhoneBook");
  std::string name = "caller's", phone = "kept";
  EXPECT_FALSE(PickFromPhoneBook(name, phone));
  EXPECT_EQ(name, "caller's");
  EXPECT_EQ(phone, "kept");
  // An independent reader of our index sees the same order.
  const std::string dump = Shell("index_dump -type=char '" + At("QZPB.CDX") + "' NAME 2>&1");
  std::string names;
  for (std::size_t at = 0; at < dump.size();) {
    std::size_t nl = dump.find('\n', at);
    if (nl == std::string::npos) nl = dump.size();
    std::string line = dump.substr(at, nl - at);
    at = nl + 1;
    const std::size_t sp = line.find(' ');
    if (sp != std::string::npos) names += line.substr(0, sp) + ",";
  }
  EXPECT_EQ(names, "Alice,Bob,alice,bob,") << dump;
}

TEST_F(PhoneBookTest, EditDeleteAndTheDeletedEntryStaysInTheFile) {
  runner.Expect([&](QDialog& dlg) {
    auto& b = static_cast<TPhoneBook&>(dlg);
    EXPECT_TRUE(b.ui().Closebutton->isVisible());
    EXPECT_FALSE(b.ui().Acceptbutton->isVisible());
    AddEntry(dlg, "Carol", "1");
    AddEntry(dlg, "Dave", "2");
    // Edit moves the entry to its place in name order.
    SelectRow(b, 0);
    runner.Expect(
        [](QDialog& ed) {
          EXPECT_EQ(Child<QLineEdit>(ed, "Name")->text(), "Carol");
          EXPECT_EQ(Child<QLineEdit>(ed, "Number")->text(), "1");
          Child<QLineEdit>(ed, "Name")->setText("Eve");
          Click(ed, "OKButton");
        },
        "TPhoneBookEditor");
    Click(dlg, "ModifyButton");
    EXPECT_EQ(Rows(b), "Dave|2\nEve|1\n");
    // No keeps the entry.
    SelectRow(b, 1);
    prompter.Expect("Delete the current phone book entry?:\rEve", IDNO, "Delete", 292);
    Click(dlg, "DeleteButton");
    EXPECT_EQ(Rows(b), "Dave|2\nEve|1\n");
    prompter.Expect("Delete the current phone book entry?:\rEve", IDYES, "Delete", 292);
    Click(dlg, "DeleteButton");
    EXPECT_EQ(Rows(b), "Dave|2\n");
    EXPECT_EQ(Buttons(b).substr(0, 2), "ED");
    SelectRow(b, 0);
    prompter.Expect("Delete the current phone book entry?:\rDave", IDYES, "Delete", 292);
    Click(dlg, "DeleteButton");
    EXPECT_EQ(Rows(b), "");
    EXPECT_EQ(Buttons(b).substr(0, 2), "--");
    // Without rows Edit and Delete only beep (their buttons are off; the handlers check too).
    const int beeps = prompter.beeps;
    b.ui().ModifyButton->setEnabled(true);
    b.ui().ModifyButton->click();
    EXPECT_EQ(prompter.beeps, beeps + 1);
    Click(dlg, "HelpButton");
    Click(dlg, "Closebutton");
  });
  ShowPhoneBook();
  EXPECT_EQ(help.shown, (std::vector<std::pair<std::string, int>>{{"QZ.hlp", 1019}}));
  // Both rows are still in the file, marked deleted: dbf_dump leaves them out, the record count
  // in the header keeps them.
  EXPECT_EQ(Shell("dbf_dump '" + At("QZPB.DBF") + "'"), "");
  const std::string header = Read(At("QZPB.DBF"));
  ASSERT_GE(header.size(), 8u);
  EXPECT_EQ(static_cast<unsigned char>(header[4]), 2u);
}

TEST_F(PhoneBookTest, PickModeHandsBackBothTextsAndThereIsOneBrowserAtATime) {
  runner.Expect([&](QDialog& dlg) {
    AddEntry(dlg, "Ann & Co", "555 1234");
    AddEntry(dlg, "Zoe", "9");
    // A second browser cannot open the table: nothing is shown (the runner has no script).
    ShowPhoneBook();
    SelectRow(static_cast<TPhoneBook&>(dlg), 0);
    Click(dlg, "Acceptbutton");
  });
  std::string name = "x", phone = "y";
  ASSERT_TRUE(PickFromPhoneBook(name, phone));
  EXPECT_EQ(name, "Ann & Co");
  EXPECT_EQ(phone, "555 1234");
  EXPECT_EQ(runner.shown, (std::vector<std::string>{"TPhoneBook", "TPhoneBookEditor", "TPhoneBookEditor"}));
}

TEST_F(PhoneBookTest, TheEditor) {
  TPhoneBookEditor ed;
  EXPECT_EQ(ed.windowTitle(), "Phone Book Editor");
  EXPECT_EQ(ed.ui().Name->maxLength(), 35);
  EXPECT_EQ(ed.ui().Number->maxLength(), 25);
  EXPECT_TRUE(ed.ui().OKButton->isDefault());
  Click(ed, "HelpButton");
  EXPECT_EQ(help.shown, (std::vector<std::pair<std::string, int>>{{"QZ.hlp", 1020}}));
  runner.Expect([](QDialog& d) { testing::PressKey(&d, Qt::Key_Escape); });
  EXPECT_EQ(RunDialog(ed), mrCancel);
}

}  // namespace
}  // namespace vel
