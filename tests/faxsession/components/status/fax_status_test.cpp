// The status display over a send session on FakePort (a played Class 2 modem): what its
// window shows report by report, and its Cancel during page data.
#include "faxsession/components/status/fax_status.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QPushButton>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "faxsession/components/send_fax.h"
#include "faxsession/modem.h"
#include "faxsession/sender.h"
#include "platform/comm/fake_port.h"
#include "platform/widgets/testing/qt_app.h"
#include "tests/faxsession/class2_modem_player.h"
#include "tests/faxsession/sender_pages.h"

namespace vel {
namespace {

// Checks what the status window shows while a send component makes a call to a played Class 2
// modem. The fixture puts the display and the component under one parent object, and its status
// handler copies the window's texts and visibility at each report. Run moves the virtual clock,
// carries bytes between port and modem, and can click the window's Cancel once a condition on
// those copies holds. The tests then compare the collected texts, or the finish count and code.
void App() { testing::EnsureQApplication(); }

class FaxStatusDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    dir_ = std::filesystem::temp_directory_path() / ("vel_faxstatus_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    // form_ is the parent of both display_ and fax_ and deletes them, so those two stay raw
    // pointers. No call here joins them, yet the display is expected to have found the component
    // by itself.
    form_ = std::make_unique<QObject>();
    display_ = new TVelFaxStatus(form_.get());
    fax_ = new TVelSendFax(form_.get(), &port_);
    fax_->SetFaxClass(fcClass2);
    fax_->SetPhoneNumber("5551234");
    fax_->SetDialAttempts(2);
    fax_->SetDialRetryWait(1);
    fax_->OnFaxFinish = [this](QObject*, int code) {
      ++finishes_;
      finishCode_ = code;
    };
    // Reads the window from inside the report, so it relies on the display being updated before
    // this handler runs.
    fax_->OnFaxStatus = [this](QObject*, bool, bool) {
      FaxStatusWindow* w = display_->Window();
      const std::string status = w->StatusText().toStdString();
      // Repeats are dropped here, while the other lists get one entry per report, so an index into
      // statuses_ does not match one into pages_ or dials_.
      if (statuses_.empty() || statuses_.back() != status) statuses_.push_back(status);
      pages_.push_back(w->PageText().toStdString());
      dials_.push_back(w->DialText().toStdString());
      remotes_.push_back(w->RemoteText().toStdString());
      visible_.push_back(w->isVisible());
    };
    port_.Respond(std::string(kBuiltInInit) + "\r", "\r\nOK\r\n", 20, true);
    port_.Respond("ATH0\r", "\r\nOK\r\n", 20, true);
    test::WriteAPFPages(Path("fax.apf"),
                        {test::PatternPage(300, 1), test::PatternPage(300, 2), test::PatternPage(300, 3)});
    fax_->SetFaxFile(Path("fax.apf"));
  }
  void TearDown() override {
    // Deletes the display and the component together, ahead of the fax file and of port_.
    form_.reset();
    std::filesystem::remove_all(dir_);
  }
  std::string Path(const char* name) { return (dir_ / name).string(); }

  // Runs the call on the virtual clock; `cancelWhen` is looked at between steps and, when it
  // holds, the window's Cancel is clicked (once).
  void Run(std::function<bool()> cancelWhen = nullptr) {
    fax_->BeginTransmit();
    std::string w = port_.TakeWritten();
    const std::size_t at = w.rfind("AT+FCLASS=");
    modem_.Take(at == std::string::npos ? std::string() : w.substr(at));
    bool cancelled = false;
    // Waits for the first finish of the fixture, so Run serves for one call per test; the limit is
    // 300 virtual seconds.
    for (int t = 0; t < 300 * 50 && finishes_ == 0; ++t) {
      // A slow line: the output drains 2400 bytes a second.
      port_.Advance(20);
      modem_.Take(port_.TakeWritten());
      PumpMessages();
      // Looked at after the messages are pumped, so the condition sees the newest reports. The
      // flag keeps a condition that stays true from clicking again.
      if (cancelWhen && !cancelled && cancelWhen()) {
        cancelled = true;
        display_->Window()->CancelButton()->click();
      }
    }
    PumpMessages();
  }
  static bool Has(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
  }

  FakePort port_;
  ScopedMsClock clock_{&port_};
  test::Class2Modem modem_{port_, false};
  std::unique_ptr<QObject> form_;
  TVelFaxStatus* display_ = nullptr;
  TVelSendFax* fax_ = nullptr;
  std::filesystem::path dir_;
  int finishes_ = 0;
  int finishCode_ = 1;
  std::vector<std::string> statuses_, pages_, dials_, remotes_;
  std::vector<bool> visible_;
};

TEST_F(FaxStatusDisplay, TheLinesFollowTheCall) {
  ASSERT_EQ(display_->Fax(), fax_);
  // The busy first dial is what brings up the second attempt line checked below.
  modem_.dialResults = {"BUSY"};
  Run();
  EXPECT_EQ(finishCode_, 0);
  // The status texts in the order they came, each where it belongs.
  auto at = [&](const std::string& s) { return std::find(statuses_.begin(), statuses_.end(), s) - statuses_.begin(); };
  // Has to hold before the order is compared: at() gives the list's size for a missing text, so a
  // later status that never came would still pass as later.
  ASSERT_TRUE(Has(statuses_, "Dialing") && Has(statuses_, "Sending page data") && Has(statuses_, "Page accepted by remote"))
      << ::testing::PrintToString(statuses_);
  EXPECT_LT(at("Dialing"), at("Sending page data"));
  EXPECT_LT(at("Sending page data"), at("Page accepted by remote"));
  EXPECT_TRUE(Has(pages_, "Page 2 of 3")) << ::testing::PrintToString(pages_);
  EXPECT_TRUE(Has(dials_, "Dial attempt 1 of 2"));
  EXPECT_TRUE(Has(dials_, "Dial attempt 2 of 2"));
  EXPECT_TRUE(Has(remotes_, "REMOTE"));
  // Shown from the first report, hidden by the last.
  ASSERT_FALSE(visible_.empty());
  EXPECT_TRUE(visible_.front());
  EXPECT_FALSE(visible_.back());
  EXPECT_FALSE(display_->Visible());
}

// The ID looks like markup on purpose: the label must give back the tags as plain characters. It
// is set straight in the session record and drawn by UpdateDisplay, without a call.
TEST_F(FaxStatusDisplay, ARemoteIdIsShownAsItsCharacters) {
  fax_->Sender()->Session->RemoteID = "<b>X</b>";
  display_->UpdateDisplay(false, false);
  EXPECT_EQ(display_->Window()->RemoteText(), "<b>X</b>");
}

TEST_F(FaxStatusDisplay, CancelDuringPageDataEndsTheCallOnce) {
  // Both conditions are needed to click in the middle of the second page's data. The last entry of
  // each list describes the latest report, even though statuses_ skips repeats.
  Run([&] {
    return !pages_.empty() && pages_.back() == "Page 2 of 3" && !statuses_.empty() &&
           statuses_.back() == "Sending page data";
  });
  EXPECT_EQ(finishes_, 1);
  EXPECT_EQ(finishCode_, -6005);
  EXPECT_FALSE(display_->Window()->isVisible());
  // Nothing without a session.
  display_->Window()->CancelButton()->click();
  PumpMessages();
  // The count stays at 1, so the second click raised no further finish.
  EXPECT_EQ(finishes_, 1);
}

}  // namespace
}  // namespace vel
