// The cover sheet editor offscreen through the window seams: the Save checks as a table, the
// sender hint, the template picker, the phone book and the preferences.
#include "app/covers/cover_editor.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <sys/stat.h>

#include "app/controls/enter_edit.h"
#include "app/covers/cover_picker.h"
#include "app/dialogs/phone_book.h"
#include "app/settings/fax_settings.h"
#include "app/settings/folders.h"
#include "platform/widgets/testing/fake_seams.h"
#include "platform/widgets/testing/qt_app.h"
#include "tests/faxformat/unpack_fixtures.h"

namespace vel::test {
namespace {

// Drives the cover sheet editor by script, with fakes in place of the user, the message boxes and
// the help viewer. A test sets the fields, then Run queues its script and RunDialog plays it on
// the open dialog. Whatever a click opens must be queued just before that click, because the inner
// dialog or box runs inside it; this is why scripts nest. The tests share the global FaxSettings,
// reset in SetUp, and a temporary home folder that holds two templates.
class Editor : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::EnsureQApplication();
    ::setenv("VELBROOK_HOME", home.File("").c_str(), 1);
    ::mkdir(home.File("Covers").c_str(), 0755);
    // The two names differ in case on purpose for the tests below. Three zero bytes make a
    // template that exists but has no picture, so the picker reports "Image not available".
    home.Write("Covers/QZ0001.FCT", Bytes(3, 0));
    home.Write("Covers/qz0002.fct", Bytes(3, 0));
    // The settings are global and the tests change them, so values from an earlier test would
    // otherwise show up in the sender hint.
    FaxSettings = TFaxSettings{};
  }
  // The queued lambda holds script by reference, which works because RunDialog plays it before Run
  // returns. The name passed to Expect is what backs the static_cast.
  int Run(TCreateEditQuickFax& d, const std::function<void(TCreateEditQuickFax&)>& script) {
    runner.Expect([&](QDialog& q) { script(static_cast<TCreateEditQuickFax&>(q)); }, "TCreateEditQuickFax");
    return RunDialog(d);
  }
  // The cast is unchecked: w must be a QPushButton and not null, so a control name has to be
  // spelled as in the form.
  static void Click(QWidget* w) { static_cast<QPushButton*>(w)->click(); }
  static QString Hint(TCreateEditQuickFax& d) { return d.Control("ChangeSenderInfoButton")->toolTip(); }
  static QString Label(TCreateEditQuickFax& d) { return static_cast<QLabel*>(d.Control("CurrentQFileLabel"))->text(); }

  TempDir home;
  testing::FakePrompter prompter;
  testing::FakeDialogRunner runner;
  testing::FakeHelpViewer help;
};

TEST_F(Editor, SaveChecksInOrderAndOnlyTheFirstFailureShows) {
  struct Case {
    const char* what;
    QString recipient, fax, regarding, message;
    std::string templ;
    const char* notice;  // null: closes with OK
    const char* focus;
  };
  // In the first row the template is missing too, yet only the recipient is reported. A single
  // blank counts as text, and so does a message of one empty line. "qz0001.FCT" matches QZ0001.FCT
  // on disk, while "../Covers/qz0002.fct" is refused although it leads to an existing file: the
  // name must come without a folder.
  const std::vector<Case> cases = {
      {"all empty", "", "", "", "", "gone.fct", "Please enter a recipient", "Recipient"},
      {"no fax number", "Ann", "", "", "", "qz0001.fct", "Please enter a recipient fax number", "RecipientFax"},
      {"no subject, no message", "Ann", "555", "", "", "qz0001.fct",
       "Please enter text for the \"regarding\" field\rand/or enter a message", "Regarding"},
      {"no subject, two lines", "Ann", "555", "", "one\ntwo", "qz0001.fct", nullptr, nullptr},
      {"no subject, one empty line", "Ann", "555", "", "\n", "qz0001.fct", nullptr, nullptr},
      {"blanks are text", " ", " ", " ", "", "qz0001.fct", nullptr, nullptr},
      {"template in another case", "Ann", "555", "Offer", "", "qz0001.FCT", nullptr, nullptr},
      {"template gone", "Ann", "555", "Offer", "", "gone.fct",
       "The fax cover template \"gone.fct\" is not in the Covers folder.\rPlease select another template.",
       "ExplorerButton1"},
      {"template with a folder", "Ann", "555", "Offer", "", "../Covers/qz0002.fct",
       "The fax cover template \"../Covers/qz0002.fct\" is not in the Covers folder.\rPlease select another template.",
       "ExplorerButton1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The prompter lives through all rows, so each row compares against the count at its start.
    const std::size_t boxes = prompter.shown.size();
    TCreateEditQuickFax d;
    d.CurrentQFile = c.templ;
    d.Recipient()->setText(c.recipient);
    d.RecipientFax()->setText(c.fax);
    d.Regarding()->setText(c.regarding);
    d.FaxMessage()->setPlainText(c.message);
    const int r = Run(d, [&](TCreateEditQuickFax& q) {
      // Has to be queued before the click, since the box appears while the click is being handled.
      if (c.notice) prompter.Expect(c.notice, IDOK);
      Click(q.Control("OkButton"));
      if (c.notice) {
        EXPECT_TRUE(q.isVisible());  // the dialog stays
        EXPECT_EQ(QApplication::focusWidget(), q.Control(c.focus));
        // A refused Save leaves the dialog running; Cancel ends it, which is why such a row
        // returns Rejected.
        Click(q.Control("Cancelbutton"));
      }
    });
    EXPECT_EQ(r, c.notice ? QDialog::Rejected : QDialog::Accepted);
    EXPECT_EQ(prompter.shown.size(), boxes + (c.notice ? 1 : 0));
  }
}

TEST_F(Editor, SenderHintOnShowAndAfterThePreferences) {
  {
    TCreateEditQuickFax d;
    d.CurrentQFile = "qz0001.fct";
    Run(d, [&](TCreateEditQuickFax& q) {
      // With empty settings the editor opens with a fixed sentence in place of the values.
      EXPECT_EQ(Hint(q), "No sender information entered");
      EXPECT_EQ(Label(q), "qz0001.fct");
      // Preferences, then Cancel: nothing changes; the hint is the four values, empty or not.
      runner.Expect([&](QDialog& p) { Click(p.findChild<QWidget*>("Cancelbutton")); }, "TPreferences");
      Click(q.Control("ChangeSenderInfoButton"));
      // Four empty values joined by three line breaks. The fixed sentence does not come back, even
      // though Preferences was cancelled.
      EXPECT_EQ(Hint(q), "\n\n\n");
      EXPECT_EQ(FaxSettings.Name, "");
      // Preferences, then Accept with a new name: taken and shown.
      runner.Expect(
          [&](QDialog& p) {
            p.findChild<QLineEdit*>("Name")->setText("Ann Smith");
            Click(p.findChild<QWidget*>("Acceptbutton"));
          },
          "TPreferences");
      Click(q.Control("ChangeSenderInfoButton"));
      EXPECT_EQ(FaxSettings.Name, "Ann Smith");
      EXPECT_EQ(Hint(q), "Ann Smith\n\n\n");
      Click(q.Control("Cancelbutton"));
    });
  }
  // Set directly, without Preferences, so the hint can only come from what the next editor reads
  // when it is shown.
  FaxSettings.Company = "Velbrook Ltd";
  FaxSettings.Voice = "555 0101";
  TCreateEditQuickFax d;
  Run(d, [&](TCreateEditQuickFax& q) {
    // The name is still there from the block above, because settings are reset per test and not
    // per dialog. The third value is empty and keeps its line.
    EXPECT_EQ(Hint(q), "Ann Smith\nVelbrook Ltd\n\n555 0101");
    Click(q.Control("Cancelbutton"));
  });
}

TEST_F(Editor, TemplatePickerChangesTheTemplateOnlyOnOk) {
  TCreateEditQuickFax d;
  d.CurrentQFile = "qz0002.fct";
  Run(d, [&](TCreateEditQuickFax& q) {
    // The picker opens on qz0002.fct and at once reports that it has no picture. This box comes
    // before the inner script runs, so it is queued outside it; the box for the newly selected row
    // is queued inside.
    prompter.Expect("Image not available", IDOK);
    runner.Expect(
        [&](QDialog& p) {
          auto& picker = static_cast<TPreviewQuickFaxForms&>(p);
          EXPECT_EQ(picker.Folder(), GetCoversDir());
          EXPECT_EQ(picker.CurrentQFile, "qz0002.fct");
          prompter.Expect("Image not available", IDOK);
          static_cast<QListWidget*>(picker.Control("FileListBox1"))->setCurrentRow(0);  // QZ0001.FCT
          Click(picker.Control("Cancelbutton"));
        },
        "TPreviewQuickFaxForms");
    Click(q.Control("ExplorerButton1"));
    // The other file was selected in the picker, but Cancel leaves the editor's own name and label
    // alone.
    EXPECT_EQ(q.CurrentQFile, "qz0002.fct");
    EXPECT_EQ(Label(q), "qz0002.fct");
    prompter.Expect("Image not available", IDOK);
    runner.Expect(
        [&](QDialog& p) {
          auto& picker = static_cast<TPreviewQuickFaxForms&>(p);
          prompter.Expect("Image not available", IDOK);
          static_cast<QListWidget*>(picker.Control("FileListBox1"))->setCurrentRow(0);
          Click(picker.Control("OKButton"));
        },
        "TPreviewQuickFaxForms");
    Click(q.Control("ExplorerButton1"));
    // OK takes the name as it is spelled on disk, in capitals.
    EXPECT_EQ(q.CurrentQFile, "QZ0001.FCT");
    EXPECT_EQ(Label(q), "QZ0001.FCT");
    Click(q.Control("Helpbutton"));
    Click(q.Control("Cancelbutton"));
  });
  // Help was clicked once during the script. The ASSERT also guards the index on the next line.
  ASSERT_EQ(help.shown.size(), 1u);
  EXPECT_EQ(help.shown[0].second, 1029);
}

TEST_F(Editor, PhoneBookCancelKeepsTheRecipient) {
  TCreateEditQuickFax d;
  d.CurrentQFile = "qz0001.fct";
  d.Recipient()->setText("Ann");
  d.RecipientFax()->setText("555");
  Run(d, [&](TCreateEditQuickFax& q) {
    runner.Expect(
        [&](QDialog& p) {
          // Opened from the editor the phone book is there to pick an entry, so it offers Accept
          // and hides Close.
          EXPECT_FALSE(p.findChild<QWidget*>("Closebutton")->isVisible());
          EXPECT_TRUE(p.findChild<QWidget*>("Acceptbutton")->isVisible());
          Click(p.findChild<QWidget*>("Cancelbutton"));
        },
        "TPhoneBook");
    Click(q.Control("AddressButton"));
    EXPECT_EQ(q.Recipient()->text(), "Ann");
    EXPECT_EQ(q.RecipientFax()->text(), "555");
    Click(q.Control("Cancelbutton"));
  });
}

TEST_F(Editor, PhoneBookAcceptFillsRecipientAndNumber) {
  {
    // Two entries in the phone book (name order: "Ann & Co", "Zoe").
    TPhoneBook book;
    ASSERT_TRUE(book.OpenTable());
    // Zoe is added first, so finding her in row 1 later shows that the grid sorts by name and not
    // by entry order.
    for (const auto& [name, phone] : {std::pair{"Zoe", "9 88"}, std::pair{"Ann & Co", "555 1234"}}) {
      book.PhoneTable().Append();
      book.PhoneTable().SetAsString("NAME", name);
      book.PhoneTable().SetAsString("PHONE", phone);
      book.PhoneTable().Post();
    }
  }
  TCreateEditQuickFax d;
  d.CurrentQFile = "qz0001.fct";
  d.Recipient()->setText("Ann");
  d.RecipientFax()->setText("555");
  d.Regarding()->setText("Offer");
  Run(d, [&](TCreateEditQuickFax& q) {
    runner.Expect(
        [&](QDialog& p) {
          auto* grid = p.findChild<QTableView*>("PhoneGrid");
          ASSERT_EQ(grid->model()->rowCount(), 2);
          // Row 1 is the second entry, Zoe. Row 0 would give "Ann & Co", too close to the "Ann"
          // already in the field to show a change clearly.
          grid->setCurrentIndex(grid->model()->index(1, 0));
          Click(p.findChild<QWidget*>("Acceptbutton"));
        },
        "TPhoneBook");
    Click(q.Control("AddressButton"));
    EXPECT_EQ(q.Recipient()->text(), "Zoe");
    EXPECT_EQ(q.RecipientFax()->text(), "9 88");
    EXPECT_EQ(q.Regarding()->text(), "Offer");  // only the two fields
    Click(q.Control("Cancelbutton"));
  });
  // Listed in the order they were opened, the editor first. The phone book that added the entries
  // is not in the list, as it was never run as a dialog.
  EXPECT_EQ(runner.shown, (std::vector<std::string>{"TCreateEditQuickFax", "TPhoneBook"}));
}

TEST_F(Editor, FormHasTheControlsCaptionsAndLimits) {
  // The dialog is not run here: captions, limits and the default button are in place once it is
  // constructed.
  TCreateEditQuickFax d;
  EXPECT_EQ(d.windowTitle(), "Fax Cover Sheet Editor");
  EXPECT_EQ(d.Notes()->maxLength(), 50);
  EXPECT_EQ(d.Codes()->maxLength(), 25);
  // In index order: Flag(i) is addressed by number, so swapping two boxes on the form would fail
  // here.
  const char* flags[5] = {"Urgent", "For Review", "Please Comment", "Please Reply", "Please Recycle"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(d.Flag(i)->text(), flags[i]);
  // The & marks S as the shortcut key and is part of the text that Qt returns.
  EXPECT_EQ(static_cast<QPushButton*>(d.Control("OkButton"))->text(), "&Save");
  EXPECT_EQ(d.Control("AddressButton")->toolTip(), "Click here to access the Phone Book");
  EXPECT_TRUE(static_cast<QPushButton*>(d.Control("OkButton"))->isDefault());
}

}  // namespace
}  // namespace vel::test
