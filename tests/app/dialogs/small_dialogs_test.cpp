// The small dialogs through the window seams: their controls and captions, which keys close
// them, what they hand back, their help contexts.
#include "app/dialogs/small_dialogs.h"

#include <gtest/gtest.h>

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "app/controls/radio_group.h"
#include "tests/app/dialogs/dialog_fixture.h"
#include "ui_TDeleteWhat.h"
#include "ui_TEditReceiveNotes.h"
#include "ui_TSplashform.h"

namespace vel {
namespace {

using testing::Child;
using testing::Click;
using testing::CloseByWindowManager;
using testing::PressKey;

// Each test builds a dialog, queues a script with runner.Expect, and then opens the dialog through
// RunDialog or the program's own call. The script plays the user while the dialog is open, and the
// modal result and the dialog's values are checked once that call returns. The script has to be
// queued before the dialog opens. What is true only while the dialog is open, such as visibility,
// is checked inside the script.
class SmallDialogsTest : public testing::DialogTest {};

TEST_F(SmallDialogsTest, DeleteWhatConfirmedAtOnceDeletesBoth) {
  TDeleteWhat d;
  EXPECT_EQ(d.windowTitle(), "Delete Fax");
  // Qt draws a doubled ampersand as one; Items() hands back the caption as stored, so the pair
  // stays.
  EXPECT_EQ(d.ui().WhatToDelete->Items(),
            QStringList({"Delete Fax Cover", "Delete Fax Body", "Delete Both Fax Cover && Fax Body"}));
  runner.Expect([](QDialog& dlg) { Click(dlg, "OkButton"); }, "TDeleteWhat");
  EXPECT_EQ(RunDialog(d), mrOk);
  // The script touched no radio button, so index 2, the third caption, is the preselected choice.
  EXPECT_EQ(d.WhatToDelete(), 2);
}

// Every way out of a dialog without its OK button: the result the caller reads as "not OK".
TEST_F(SmallDialogsTest, DeleteWhatCancelEscAndCloseAreCancel) {
  const struct {
    const char* how;
    void (*act)(QDialog&);
  } ways[] = {
      {"Cancel", [](QDialog& d) { Click(d, "Cancelbutton"); }},
      {"Esc", [](QDialog& d) { PressKey(&d, Qt::Key_Escape); }},
      {"window close", [](QDialog& d) { CloseByWindowManager(&d); }},
  };
  for (const auto& w : ways) {
    SCOPED_TRACE(w.how);
    TDeleteWhat d;
    bool hiddenAfter = false;
    runner.Expect([&](QDialog& dlg) {
      // A choice is made first, so that leaving without OK must still give mrCancel after the user
      // has changed something.
      dlg.findChild<QRadioButton*>("WhatToDeleteItem0")->click();
      w.act(dlg);
      // Read inside the script, straight after the act, so a dialog hidden only later by RunDialog
      // would not pass.
      hiddenAfter = !dlg.isVisible();
    });
    EXPECT_EQ(RunDialog(d), mrCancel);
    EXPECT_TRUE(hiddenAfter);
  }
}

TEST_F(SmallDialogsTest, EnterPressesOnlyTheDefaultButton) {
  TDeleteWhat d;
  runner.Expect([](QDialog& dlg) {
    // Enter on the Help button (not auto-default) goes to the dialog, which presses Ok.
    PressKey(dlg.findChild<QPushButton*>("Helpbutton"), Qt::Key_Return);
  });
  EXPECT_EQ(RunDialog(d), mrOk);
  EXPECT_TRUE(help.shown.empty());
  // Qt makes push buttons inside a dialog auto-default unless told otherwise, and a focused
  // auto-default button takes Enter for itself. Each button must therefore have it off, with
  // OkButton alone as the default.
  for (QPushButton* b : d.findChildren<QPushButton*>()) {
    EXPECT_FALSE(b->autoDefault()) << b->objectName().toStdString();
    EXPECT_EQ(b->isDefault(), b->objectName() == "OkButton") << b->objectName().toStdString();
  }
}

TEST_F(SmallDialogsTest, EditReceiveNotesClosesOnlyThroughItsButtons) {
  TEditReceiveNotes d;
  EXPECT_EQ(d.windowTitle(), "Received Fax Notes");
  d.SetDescript("From: A&B <i>Co</i>");
  d.SetNotes("old");
  EXPECT_EQ(d.ui().Notes->maxLength(), 60);
  runner.Expect([](QDialog& dlg) {
    auto* notes = dlg.findChild<QLineEdit*>("Notes");
    notes->setText("new notes");
    // Return and keypad Enter are different Qt keys, so both are tried.
    PressKey(notes, Qt::Key_Return);
    PressKey(&dlg, Qt::Key_Enter, Qt::KeypadModifier);
    PressKey(&dlg, Qt::Key_Escape);
    CloseByWindowManager(&dlg);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), QDialog::Rejected);  // as the runner set it: nothing closed it
    Click(dlg, "OKButton");
  });
  EXPECT_EQ(RunDialog(d), mrOk);
  EXPECT_EQ(d.Notes(), "new notes");
  // The sender's text as written: no mark-up, no mnemonic.
  EXPECT_EQ(d.ui().Descript->textFormat(), Qt::PlainText);
  // A QLabel treats an ampersand as a mnemonic only when it has a buddy, so having none keeps
  // "A&B" whole.
  EXPECT_EQ(d.ui().Descript->buddy(), nullptr);
  EXPECT_EQ(d.ui().Descript->text(), "From: A&B <i>Co</i>");

  TEditReceiveNotes c;
  runner.Expect([](QDialog& dlg) { Click(dlg, "Cancelbutton"); });
  EXPECT_EQ(RunDialog(c), mrCancel);
}

TEST_F(SmallDialogsTest, AboutBoxTexts) {
  // ShowAboutBox hands no dialog back to the test, so every check sits in the script.
  runner.Expect(
      [](QDialog& dlg) {
        EXPECT_EQ(dlg.windowTitle(), "About Velbrook");
        EXPECT_TRUE(dlg.windowFlags() & Qt::WindowStaysOnTopHint);
        EXPECT_FALSE(dlg.windowFlags() & Qt::WindowCloseButtonHint);
        EXPECT_EQ(Child<QLabel>(dlg, "VersionLabel")->text(), "Version 2.5b");
        EXPECT_EQ(Child<QLabel>(dlg, "Label3216")->text(), "32-bit version for Windows 95");
        EXPECT_FALSE(Child<QLabel>(dlg, "Logo")->pixmap().isNull());
        auto* ok = Child<QPushButton>(dlg, "OKbutton");
        EXPECT_TRUE(ok->isVisible());
        EXPECT_EQ(ok->text(), "OK");
        ok->click();
        EXPECT_FALSE(dlg.isVisible());
      },
      "TSplashform");
  ShowAboutBox();
}

TEST_F(SmallDialogsTest, HelpContexts) {
  TDeleteWhat d;
  runner.Expect([](QDialog& dlg) {
    Click(dlg, "Helpbutton");
    Click(dlg, "Cancelbutton");
  });
  RunDialog(d);
  // Stops the test when no help was recorded, since element 0 is read next.
  ASSERT_EQ(help.shown.size(), 1u);
  EXPECT_EQ(help.shown[0], std::make_pair(std::string("QZ.hlp"), 1031));
}

}  // namespace
}  // namespace vel
