// The fax information editor: its five fields and their limits, Enter walking them without
// closing the dialog, and "&Phonebook" filling recipient and number from a picked entry.
#include "app/dialogs/fax_editor.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/controls/enter_edit.h"
#include "app/settings/folders.h"
#include "app/tables/fax_tables.h"
#include "app/dialogs/phone_book.h"
#include "platform/xbase/qt/table_model.h"
#include "tests/app/dialogs/dialog_fixture.h"
#include "ui_TFaxEditor.h"
#include "ui_TPhoneBook.h"

namespace vel {
namespace {

using testing::Child;
using testing::Click;

// Adds nothing of its own; the base class gives each test a fresh program folder, default settings
// and the fakes for dialogs and help.
class FaxEditorTest : public testing::DialogTest {};

TEST_F(FaxEditorTest, FieldsLimitsAndEnter) {
  TFaxEditor d;
  EXPECT_EQ(d.windowTitle(), "Fax Information Editor");
  EXPECT_TRUE(d.windowFlags() & Qt::WindowMaximizeButtonHint);
  // Each row is the edit's object name, the caption of its label and the most characters it takes.
  testing::ExpectEdits(d, {{"Recipient", "Recipient", 35},
                          {"FaxNumber", "Recipient Fax#", 25},
                          {"Subject", "Regarding", 50},
                          {"Notes", "Notes", 50},
                          {"Codes", "Codes", 25}});
  QWidget* previous = nullptr;
  for (const char* name : {"Recipient", "FaxNumber", "Subject", "Notes", "Codes"}) {
    SCOPED_TRACE(name);
    auto* e = Child<TEnterEdit>(d, name);
    ASSERT_NE(e, nullptr);
    // Enter moves on to the next field of the focus chain.
    if (previous) {
      // Widgets that do not take Tab can sit in the focus chain as well, so they are stepped over
      // before the next field is compared.
      QWidget* next = previous->nextInFocusChain();
      while (next && !(next->focusPolicy() & Qt::TabFocus)) next = next->nextInFocusChain();
      EXPECT_EQ(next, e);
    }
    previous = e;
  }
  testing::ExpectButtons(d, {
      {"AddressButton", "&Phonebook"}, {"HelpButton", "&Help"}, {"OKButton", "&Accept"}, {"CancelButton", "Cance&l"}});
  runner.Expect([](QDialog& dlg) {
    for (const char* f : {"Recipient", "FaxNumber", "Subject", "Notes", "Codes"}) {
      // Return and the keypad's Enter are different keys in Qt, so both are sent to each field.
      // Either one could press a dialog's default button, which the visibility check after the
      // loop rules out.
      testing::PressKey(Child<QWidget>(dlg, f), Qt::Key_Return);
      testing::PressKey(Child<QWidget>(dlg, f), Qt::Key_Enter, Qt::KeypadModifier);
    }
    EXPECT_TRUE(dlg.isVisible());
    Click(dlg, "HelpButton");
    Click(dlg, "OKButton");
  });
  EXPECT_EQ(RunDialog(d), mrOk);
  EXPECT_EQ(help.shown, (std::vector<std::pair<std::string, int>>{{"QZ.hlp", 1015}}));
}

TEST_F(FaxEditorTest, ThePhonebookButtonFillsRecipientAndNumber) {
  {
    // This table lives in a block of its own and is closed before the dialog opens the phone book
    // from the same folder.
    xbase::TTable t;
    xbase::TXBase x(t);
    ASSERT_TRUE(OpenPhoneBookDBF(t, x, GetAppDir()));
    t.Append();
    // The name looks like markup on purpose: it must reach the field letter for letter and not as
    // formatted text.
    t.SetAsString("NAME", "Ann <b>Smith</b>");
    t.SetAsString("PHONE", "555 1234");
    t.Post();
    t.Close();
  }
  TFaxEditor d;
  // Known values beforehand show that Cancel changes nothing and that a picked entry replaces the
  // old text instead of adding to it.
  d.ui().Recipient->setText("old");
  d.ui().FaxNumber->setText("000");
  // Cancel in the phone book leaves both fields.
  runner.Expect([](QDialog& pb) { Click(pb, "Cancelbutton"); }, "TPhoneBook");
  Click(d, "AddressButton");
  EXPECT_EQ(d.ui().Recipient->text(), "old");
  EXPECT_EQ(d.ui().FaxNumber->text(), "000");
  runner.Expect(
      [](QDialog& pb) {
        // The cast relies on the runner having matched the name "TPhoneBook" given with this
        // script.
        auto& b = static_cast<TPhoneBook&>(pb);
        // Row 0 is the one record appended above; it must be current before Accept, which takes
        // the entry from there.
        b.ui().PhoneGrid->setCurrentIndex(b.Model()->index(0, 0));
        Click(pb, "Acceptbutton");
      },
      "TPhoneBook");
  Click(d, "AddressButton");
  EXPECT_EQ(d.ui().Recipient->text(), "Ann <b>Smith</b>");
  EXPECT_EQ(d.ui().FaxNumber->text(), "555 1234");
  // The browser let go of the table: it opens again.
  xbase::TTable t;
  xbase::TXBase x(t);
  EXPECT_TRUE(OpenPhoneBookDBF(t, x, GetAppDir()));
}

}  // namespace
}  // namespace vel
