// Send Fax Now for real: the dialog's port on tools/faxline's Class 1 modem, spandsp's T.30
// terminal answering at the far end and writing the pages it received, which libtiff counts.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <QCoreApplication>
#include <QLineEdit>
#include <QComboBox>
#include <chrono>
#include <thread>

#include "app/controls/radio_group.h"
#include "app/dialogs/send_fax_form.h"
#include "platform/comm/posix_serial_port.h"
#include "platform/msg/qt/qt_message_pump.h"
#include "tests/app/dialogs/dialog_fixture.h"
#include "tests/app/dialogs/modem_rigs.h"
#include "tests/faxsession/sender_pages.h"
#include "ui_TSendFaxForm.h"

namespace vel {
namespace {

// Counts one page per TIFF directory. A file that is missing or unreadable counts as 0 pages, so
// the caller's comparison fails with the report attached.
int TiffPages(const std::string& path) {
  TIFF* t = TIFFOpen(path.c_str(), "r");
  if (!t) return 0;
  const int n = TIFFNumberOfDirectories(t);
  TIFFClose(t);
  return n;
}

class SendFaxFormLine : public testing::DialogTest {
 protected:
  // The base fixture comes first. The Qt message pump is then installed for the transmission,
  // which runs while the test processes events.
  void SetUp() override {
    DialogTest::SetUp();
    InstallQtMessagePump();
  }
  // One Send Fax Now over a fresh line; the far end's report.
  std::string SendOnce(TSendFaxForm& d, const std::string& apf, int pages) {
    Faxline line({"--far", "answer", "--rx-tiff", "@DIR/rx.tif"});
    EXPECT_TRUE(line.WaitForLink());
    // Points Com1 at this call's line. The dialog keeps ComPort at index 0, so a second call
    // reaches its new modem without touching the controls.
    testing::LinkPort(home_, 1, line.link());
    test::WriteAPFPages(apf, [&] {
      std::vector<test::RasterPage> p;
      for (int i = 0; i < pages; ++i) p.push_back(test::PatternPage(80, i));
      return p;
    }());
    d.FaxFileName = apf;
    // Queued before the click because the notice appears from inside the event loop below, when
    // the fax finishes.
    prompter.Expect("Fax sent successfully", IDOK, "Information");
    testing::Click(d, "SendFaxButton");
    EXPECT_TRUE(d.Sending);
    // The dialog returns from the click while still sending, so the test has to drive the events
    // itself. The limit of 100 seconds turns a stuck call into a failure instead of a hang.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(100);
    while (d.Sending && std::chrono::steady_clock::now() < until) {
      QCoreApplication::processEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(d.Sending);
    EXPECT_FALSE(d.VelComPort1().IsOpen());
    const std::string report = line.Report();
    EXPECT_EQ(TiffPages((line.dir() / "rx.tif").string()), pages) << report;
    return report;
  }
};

TEST_F(SendFaxFormLine, SendFaxNowReachesTheTerminalAndSendsAgain) {
  if (!FaxlineBuilt()) GTEST_SKIP() << "tools/faxline is not built";
  TSendFaxForm d;
  auto& u = d.ui();
  u.ComPort->SetItemIndex(0);
  u.sfFaxClass->SetItemIndex(1);
  u.sfToneOrPulse->SetItemIndex(0);
  // The last entry of the rate list.
  u.TransferRate->setCurrentIndex(5);
  u.sfusername->setText("Ann");
  u.sfStationID->setText("VEL TEST");
  u.sfPhoneNumber->setText("5551234");
  u.sfDialAttempts->setText("1");
  u.sfRetryWait->setText("5");
  u.sfTimeOut->setText("60");
  const std::string first = SendOnce(d, At("first.apf"), 2);
  // Checked before the second call, which would overwrite it.
  EXPECT_EQ(d.SendResult, "Sent");
  EXPECT_EQ(ReportValue(first, "number"), "5551234") << first;
  EXPECT_NE(Read(At("QZSEND.TRC")), "");
  // The dialog stays open and sends again.
  SendOnce(d, At("second.apf"), 1);
  EXPECT_EQ(d.SendResult, "Sent");
}

}  // namespace
}  // namespace vel
