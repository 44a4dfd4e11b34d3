// The window seams: the Qt prompter's boxes by their Win32 numbers, the fakes that tests use
// in their place, the dialog runner, the clock and its formatter, help and sound.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "platform/core/wall_clock.h"
#include "platform/widgets/clock.h"
#include "platform/widgets/forms.h"
#include "platform/widgets/help.h"
#include "platform/widgets/prompter.h"
#include "platform/widgets/printer_provider.h"
#include "platform/widgets/sound.h"
#include "platform/print/recording_target.h"
#include "platform/widgets/testing/fake_seams.h"
#include "platform/widgets/testing/qt_app.h"

namespace vel {

// The tests reach each window service in two ways. Through free functions such as RunDialog,
// ShowInfo or CurrentPrompter, a call lands in the fake alive in the current scope, which answers
// from its script and records what it was asked. The Qt versions are called directly, and as a
// modal call blocks until its window closes, a timer set beforehand acts from inside its event
// loop. TDemoDialog serves both routes: it has a fixed starting size for the placement checks and
// a flag that is set only once queued events have run. Tests that change the clock, locale or
// environment reset them before they end.
class TDemoDialog : public QDialog {
  Q_OBJECT
 public:
  TDemoDialog() {
    auto* layout = new QVBoxLayout(this);
    edit = new QLineEdit(this);
    edit->setObjectName("Name");
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(edit);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The placement checks depend on this size: on a 1024 by 768 screen the centred corner is
    // (1024-200)/2 = 412 and (768-100)/2 = 334.
    resize(200, 100);
  }
  void showEvent(QShowEvent* e) override {
    QDialog::showEvent(e);
    // The timer fires only when control is back in the event loop, so the flag is still false when
    // show() returns. With the dialog as context, the call is dropped if the dialog is destroyed
    // first.
    QTimer::singleShot(0, this, [this] { activated = true; });  // as an activation handler runs
  }
  // Owned by the dialog as its Qt parent, so it is valid only as long as the dialog is.
  QLineEdit* edit;
  bool activated = false;
};

namespace {

class SeamsTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::EnsureQApplication(); }
};

// Runs `inspect` on the Qt message box as soon as it is shown; it presses a button.
void WhenBoxShows(std::function<void(QMessageBox&)> inspect) {
  // The function holds a shared pointer to itself, which keeps it alive between timer shots after
  // WhenBoxShows has returned.
  auto poll = std::make_shared<std::function<void()>>();
  *poll = [inspect, poll] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      inspect(*box);
      *poll = nullptr;  // break the cycle
      return;
    }
    // The box may not be up yet, so try again in 5 ms. The timer takes its own copy of the
    // function, which is why clearing *poll during a call does not destroy the code that is
    // running.
    QTimer::singleShot(5, *poll);
  };
  QTimer::singleShot(0, *poll);
}

TEST_F(SeamsTest, QtBoxesFollowTheWin32Numbers) {
  QtPrompter qt;
  // Both the CR LF pair and the lone CR must reach the box as a single LF. The markup and the
  // ampersand must come through unchanged.
  const std::string longText = std::string(300, 'x') + "\r\nsecond line\rthird <b>not bold</b> & more";
  struct Case {
    unsigned flags;
    QMessageBox::StandardButton expectDefault;
    QMessageBox::StandardButton press;
    int result;
    QMessageBox::Icon icon;
  };
  // The flags are sums: 36 is 32 for the question icon plus 4 for Yes and No, and 292 adds 256,
  // which makes the second button the default. Rows with the same flags press different buttons,
  // so the result must follow the press and not the default.
  const Case cases[] = {
      {64, QMessageBox::Ok, QMessageBox::Ok, IDOK, QMessageBox::Information},
      {36, QMessageBox::Yes, QMessageBox::Yes, IDYES, QMessageBox::Question},
      {36, QMessageBox::Yes, QMessageBox::No, IDNO, QMessageBox::Question},
      {292, QMessageBox::No, QMessageBox::Yes, IDYES, QMessageBox::Question},
      {292, QMessageBox::No, QMessageBox::No, IDNO, QMessageBox::Question},
  };
  for (const Case& c : cases) {
    bool seen = false;
    // Must be set up before AppMessageBox, which blocks. The captured locals stay valid because
    // the box is answered before this pass of the loop ends.
    WhenBoxShows([&](QMessageBox& box) {
      seen = true;
      EXPECT_EQ(Qt::PlainText, box.textFormat());
      EXPECT_EQ(QString::fromStdString(std::string(300, 'x') + "\nsecond line\nthird <b>not bold</b> & more"), box.text())
          << "plain text, shown whole";
      EXPECT_EQ("Caption", box.windowTitle());
      EXPECT_EQ(c.icon, box.icon());
      ASSERT_NE(nullptr, box.defaultButton());
      EXPECT_EQ(c.expectDefault, box.standardButton(box.defaultButton()));
      box.button(c.press)->click();
    });
    EXPECT_EQ(c.result, qt.AppMessageBox(longText, "Caption", c.flags)) << "flags " << c.flags;
    EXPECT_TRUE(seen);
  }
}

TEST_F(SeamsTest, FakePrompterAnswersFromItsScriptAndRecords) {
  testing::FakePrompter fake;
  // The three answers are queued in the order in which the calls below ask for them.
  fake.Expect("Delete this fax ?", IDYES, "Confirm", 292);
  fake.Expect("Send now ?", IDNO);
  fake.Expect("Saved.", IDOK, "Information", 64);
  EXPECT_TRUE(AskYesNoDefNo("Delete this fax ?", "Confirm"));
  EXPECT_FALSE(AskYesNo("Send now ?", "Question"));
  ShowInfo("Saved.");
  MessageBeep();
  ASSERT_EQ(3u, fake.shown.size());
  // The second box came from AskYesNo: 36 has no 256 in it, so Yes is the default, unlike the 292
  // of AskYesNoDefNo.
  EXPECT_EQ(36u, fake.shown[1].flags);
  EXPECT_EQ("Question", fake.shown[1].caption);
  EXPECT_EQ(1, fake.beeps);
  fake.ExpectOpenFile("/tmp/ring.wav");
  EXPECT_EQ("/tmp/ring.wav", CurrentPrompter().AskOpenFileName("Open", "/tmp", "*.wav"));
}

TEST_F(SeamsTest, FakePrompterFailsTheTestOnABoxItWasNotToldOf) {
  // The macro passes only if its statement raises exactly one non-fatal failure containing the
  // given text.
  EXPECT_NONFATAL_FAILURE(
      {
        testing::FakePrompter fake;
        ShowInfo("surprise");
      },
      "unexpected box \"surprise\"");
  // No box is asked for here, so the failure can come only when the fake is destroyed. The fake
  // must therefore live inside the statement.
  EXPECT_NONFATAL_FAILURE(
      {
        testing::FakePrompter fake;
        fake.Expect("never", IDOK);
      },
      "expected box never shown");
  EXPECT_NONFATAL_FAILURE(
      {
        testing::FakePrompter fake;
        fake.Expect("one text", IDOK);
        ShowInfo("another text");
      },
      "box text");
}

TEST_F(SeamsTest, FakeDialogRunnerHandsTheShownActivatedDialogToTheScript) {
  testing::ScopedScreen screen({1024, 768, 96});
  testing::FakeDialogRunner runner;
  // Scripts are used up in order: this one serves the first RunDialog and the rejecting one below
  // serves the second.
  runner.Expect(
      [](QDialog& d) {
        auto& demo = static_cast<TDemoDialog&>(d);
        EXPECT_TRUE(demo.isVisible());
        EXPECT_TRUE(demo.activated) << "queued activation work has run";
        EXPECT_EQ(QPoint(412, 334), demo.pos()) << "centred before it is shown";
        demo.findChild<QLineEdit*>("Name")->setText("Ann");
        demo.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
      },
      "TDemoDialog");
  runner.Expect([](QDialog& d) { d.reject(); });
  TDemoDialog dialog;
  EXPECT_EQ(QDialog::Accepted, RunDialog(dialog));
  EXPECT_EQ("Ann", dialog.edit->text());
  EXPECT_FALSE(dialog.isVisible());
  TDemoDialog second;
  EXPECT_EQ(QDialog::Rejected, RunDialog(second));
  EXPECT_EQ((std::vector<std::string>{"TDemoDialog", "TDemoDialog"}), runner.shown);

  // Both scripts are spent by now, so the runner from the enclosing scope has none left for a
  // third dialog.
  EXPECT_NONFATAL_FAILURE(
      {
        TDemoDialog third;
        RunDialog(third);
      },
      "unexpected dialog TDemoDialog");
}

TEST_F(SeamsTest, QtRunnerCentresAndRunsTheDialogModally) {
  testing::ScopedScreen screen({1024, 768, 96});
  QtDialogRunner qt;
  TDemoDialog dialog;
  QPoint shownAt;
  // This cannot fire before qt.Run starts the event loop, so it sees the dialog already placed.
  // accept() then ends the loop and lets Run return.
  QTimer::singleShot(0, &dialog, [&] {
    EXPECT_TRUE(dialog.isModal() || dialog.isVisible());
    shownAt = dialog.pos();
    dialog.edit->setText("typed");
    dialog.accept();
  });
  EXPECT_EQ(QDialog::Accepted, qt.Run(dialog));
  EXPECT_EQ(QPoint(412, 334), shownAt);
  EXPECT_EQ("typed", dialog.edit->text());
}

TEST_F(SeamsTest, NestedDialogsGoToTheirScriptsInTurn) {
  testing::FakeDialogRunner runner;
  std::vector<std::string> order;
  // This script is still running when it opens the inner dialog, so the runner must have moved on
  // to the second script by then. The recorded order shows that the inner dialog closes before the
  // outer script resumes.
  runner.Expect([&](QDialog& outer) {
    order.push_back("outer shown");
    TDemoDialog inner;
    EXPECT_EQ(QDialog::Accepted, RunDialog(inner));
    order.push_back("inner closed");
    EXPECT_TRUE(outer.isVisible());
    outer.reject();
  });
  runner.Expect([&](QDialog& inner) {
    order.push_back("inner shown");
    inner.accept();
  });
  TDemoDialog outer;
  EXPECT_EQ(QDialog::Rejected, RunDialog(outer));
  EXPECT_EQ((std::vector<std::string>{"outer shown", "inner shown", "inner closed"}), order);
}

// 889106820 is 10290 whole days after the start of 1970 plus 50820 seconds, which is 14 * 3600 + 7
// * 60.
std::time_t March5th1998() { return 889106820; }  // 14:07:00 UTC

TEST_F(SeamsTest, ClockReadsTheOneWallClockAndFormatsInTheLocale) {
  const char* oldTz = std::getenv("TZ");
  // Copied because setenv may invalidate the pointer from getenv. Afterwards the pointer only
  // tells whether TZ was set at all.
  const std::string keep = oldTz ? oldTz : "";
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
  SetWallClock(&March5th1998);
  // With "ap" in the picture, hh counts in 12 hours, so 14:07 becomes 02:07pm. The quotes keep the
  // letters of "at" from being read as format codes.
  EXPECT_EQ("5 Mar 1998 at 02:07pm", FormatPicture(ClockNow(), "d MMM yyyy 'at' hh:mmap"));
  EXPECT_EQ("05/03/1998", FormatDate(ClockNow()));
  EXPECT_EQ("14:07", FormatTime(ClockNow()));
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  EXPECT_EQ("05.03.98", FormatDate(ClockNow()));
  // The checks above are EXPECTs, which carry on after a failure, so this clean-up still runs and
  // later tests do not inherit the fixed clock, locale or zone.
  SetWallClock(nullptr);
  QLocale::setDefault(QLocale::system());
  if (oldTz) ::setenv("TZ", keep.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
}

TEST_F(SeamsTest, HelpWithoutItsFileGivesTheNotice) {
  // mkdtemp writes the final name over the X's, so this must be a writable array.
  char tmpl[] = "/tmp/vel-help-XXXXXX";
  const std::string home = ::mkdtemp(tmpl);
  ::setenv("VELBROOK_HOME", home.c_str(), 1);
  {
    testing::FakePrompter prompter;
    prompter.Expect("Help is not installed.", IDOK, "Information", 64);
    // The home directory is new and empty, so the viewer finds no help file and must fall back to
    // the prompter.
    DesktopHelpViewer().ShowHelp("QZ.hlp", 1009);
  }
  {
    testing::FakeHelpViewer fake;
    CurrentHelpViewer().ShowHelp("QZ.hlp", 1032);
    EXPECT_EQ((std::vector<std::pair<std::string, int>>{{"QZ.hlp", 1032}}), fake.shown);
  }
  ::unsetenv("VELBROOK_HOME");
  std::filesystem::remove_all(home);
}

TEST_F(SeamsTest, PrintersComeFromTheInstalledProvider) {
  {
    testing::FakePrinterProvider fake;
    fake.names = {"Office", "Fax room"};
    fake.defaultName = "Office";
    // The page width of 1000 checked below shows that OpenPrinter returns what this factory made.
    fake.make = [](const std::string&) { return std::make_unique<RecordingPrintTarget>(1000, 1400, 100); };
    PrinterProvider& p = CurrentPrinterProvider();
    EXPECT_EQ(fake.names, p.PrinterNames());
    EXPECT_EQ("Office", p.DefaultPrinter());
    auto target = p.OpenPrinter("Fax room");
    ASSERT_NE(nullptr, target);
    EXPECT_EQ(1000, target->PageWidth());
    EXPECT_EQ((std::vector<std::string>{"Fax room"}), fake.opened);
  }
  // Without a fake, the CUPS queues: a machine without CUPS simply has none.
  EXPECT_NE(nullptr, dynamic_cast<CupsPrinterProvider*>(&CurrentPrinterProvider()));
  // Passes with no queues at all, so the result does not depend on the machine's printers.
  for (const std::string& name : CurrentPrinterProvider().PrinterNames()) EXPECT_FALSE(name.empty());
}

TEST_F(SeamsTest, SoundWithoutFileOrDeviceIsNoError) {
  auto qt = MakeQtSoundPlayer();
  // Nothing is asserted for these two calls: the test passes if they return without throwing or
  // crashing.
  qt->Play("");
  qt->Play("/nonexistent/ring.wav");
  testing::FakeSoundPlayer fake;
  CurrentSoundPlayer().Play("ring.wav");
  EXPECT_EQ((std::vector<std::string>{"ring.wav"}), fake.played);
}

}  // namespace
}  // namespace vel

#include "seams_test.moc"
