// The send component on FakePort with a played Class 2 modem: its answers to the engine's
// next-job requests, the dial settings as the record keeps them, and the dial attempt it
// shows during a redial.
#include "faxsession/components/send_fax.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "faxsession/modem.h"
#include "faxsession/sender.h"
#include "platform/comm/fake_port.h"
#include "platform/core/ticks.h"
#include "tests/faxsession/class2_modem_player.h"
#include "tests/faxsession/modem_rig.h"
#include "tests/faxsession/sender_pages.h"

namespace vel {
namespace {

// Runs whole send calls, redials included, on a virtual clock against a scripted port and a played
// Class 2 modem. SetUp scripts the replies to the init string and ATH0, and Transmit passes what
// the component writes from AT+FCLASS= onward to modem_, whose recorded commands and pages the
// tests then check. The finish handler raises finishes_, which is also what stops the loop in
// Transmit. The property test at the end uses its own port and component and makes no call.
class SendFaxComponent : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("vel_sendcomp_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    fax_ = std::make_unique<TVelSendFax>(nullptr, &port_);
    fax_->SetFaxClass(fcClass2);
    fax_->SetDialRetryWait(1);
    fax_->OnFaxFinish = [this](QObject*, int code) {
      ++finishes_;
      finishCode_ = code;
    };
    fax_->OnFaxLog = [this](QObject*, TFaxLogCode code) { logs_.push_back(code); };
    port_.Respond(std::string(kBuiltInInit) + "\r", "\r\nOK\r\n", 20, true);
    port_.Respond("ATH0\r", "\r\nOK\r\n", 20, true);
    test::WriteAPFPages(Path("fax.apf"), {test::PatternPage(10, 1)});
  }
  void TearDown() override {
    // The component goes before its files are deleted and while port_, which it was given by
    // address, still exists.
    fax_.reset();
    std::filesystem::remove_all(dir_);
  }
  std::string Path(const char* name) { return (dir_ / name).string(); }

  // One BeginTransmit, run on the virtual clock until its finish.
  void Transmit(int seconds = 300) {
    // Compared with the earlier count, not with zero, so a second Transmit in one test waits for
    // its own finish.
    const int before = finishes_;
    fax_->BeginTransmit();
    std::string w = port_.TakeWritten();
    // The init string is answered by the port's own script, so the player gets only the text from
    // the last AT+FCLASS= on, or an empty string if there is none.
    const std::size_t at = w.rfind("AT+FCLASS=");
    modem_.Take(at == std::string::npos ? std::string() : w.substr(at));
    // At 20 ms a step, 50 steps make a second, so 300 seconds allow 15000 steps. A call that never
    // finishes leaves the loop and fails in the test's own checks.
    for (int t = 0; t < seconds * 50 && finishes_ == before; ++t) {
      port_.Advance(20);
      modem_.Take(port_.TakeWritten());
      PumpMessages();
    }
    // If the finish came inside BeginTransmit the loop never ran, and this is the only pump.
    PumpMessages();
  }
  std::vector<std::string> Dials() const {
    std::vector<std::string> d;
    // rfind with position 0 matches only at the start, so this keeps commands that begin with ATD.
    for (const std::string& c : modem_.commands)
      if (c.rfind("ATD", 0) == 0) d.push_back(c);
    return d;
  }

  FakePort port_;
  // Takes the address of port_, as modem_ below takes a reference, so port_ has to be declared
  // first.
  ScopedMsClock clock_{&port_};
  test::Class2Modem modem_{port_, false};
  std::unique_ptr<TVelSendFax> fax_;
  std::filesystem::path dir_;
  int finishes_ = 0;
  // Starts at 1 so that a check for 0 cannot pass when no finish arrived.
  int finishCode_ = 1;
  std::vector<int> logs_;
};

TEST_F(SendFaxComponent, AnEmptyNumberFailsAtOnceWithoutDialling) {
  fax_->SetFaxFile(Path("fax.apf"));
  Transmit();
  EXPECT_EQ(finishes_, 1);
  EXPECT_EQ(finishCode_, kErrNoFaxNumber);
  EXPECT_TRUE(Dials().empty());
}

TEST_F(SendFaxComponent, ANumberWithoutDialCharactersIsRefusedBeforeTheDial) {
  fax_->SetPhoneNumber("fax me");
  fax_->SetFaxFile(Path("fax.apf"));
  Transmit();
  EXPECT_EQ(finishCode_, kErrNoFaxNumber);
  EXPECT_EQ(logs_, (std::vector<int>{lcSendStarted, lcSendFailed}));
  EXPECT_TRUE(Dials().empty());
}

// Only the number changes between the two calls; the file property is kept. The hyphen in 555-1234
// does not reach the dial command.
TEST_F(SendFaxComponent, EachBeginTransmitSendsThePropertiesFaxOnce) {
  fax_->SetPhoneNumber("555-1234");
  fax_->SetFaxFile(Path("fax.apf"));
  Transmit();
  EXPECT_EQ(finishCode_, 0);
  fax_->SetPhoneNumber("5559876");
  Transmit();
  EXPECT_EQ(finishes_, 2);
  EXPECT_EQ(finishCode_, 0);
  EXPECT_EQ(Dials(), (std::vector<std::string>{"ATDT5551234", "ATDT5559876"}));
  EXPECT_EQ(modem_.pages.size(), 2u);
  EXPECT_EQ(logs_, (std::vector<int>{1, 2, 1, 2}));
}

TEST_F(SendFaxComponent, AHandlerWithTwoJobsSendsTwoFaxesInOneSession) {
  test::WriteAPFPages(Path("two.apf"), {test::PatternPage(12, 2), test::PatternPage(8, 3)});
  std::vector<std::vector<std::string>> jobs = {{"111", Path("fax.apf"), ""}, {"222", Path("two.apf"), ""}};
  int asked = 0;
  fax_->OnFaxNext = [&](QObject*, std::string& number, std::string& file, std::string& cover) {
    // The three strings arrive empty at every request, so a handler that fills in nothing answers
    // that there are no more jobs.
    EXPECT_TRUE(number.empty() && file.empty() && cover.empty());
    if (asked < static_cast<int>(jobs.size())) {
      number = jobs[asked][0];
      file = jobs[asked][1];
    }
    ++asked;
  };
  // This number is never dialled, because the handler's answers take the place of the properties.
  fax_->SetPhoneNumber("999");
  Transmit();
  EXPECT_EQ(finishes_, 1);
  EXPECT_EQ(finishCode_, 0);
  // Two requests bring jobs and the third, left empty, ends the session.
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(Dials(), (std::vector<std::string>{"ATDT111", "ATDT222"}));
  EXPECT_EQ(modem_.pages.size(), 3u);
  // The last answer was the empty one.
  EXPECT_EQ(fax_->PhoneNumber(), "");
  EXPECT_EQ(fax_->FaxFile(), "");
  EXPECT_EQ(fax_->CoverFile(), "");
}

TEST_F(SendFaxComponent, TheDialAttemptIsTwoDuringTheFirstRedial) {
  fax_->SetPhoneNumber("5551234");
  fax_->SetFaxFile(Path("fax.apf"));
  fax_->SetDialAttempts(2);
  // One BUSY fails the first dial, and the second goes through.
  modem_.dialResults = {"BUSY"};
  std::vector<std::pair<int, int>> seen;  // status, attempt
  fax_->OnFaxStatus = [&](QObject*, bool, bool) {
    seen.emplace_back(fax_->SessionStatus(), fax_->DialAttempt());
  };
  EXPECT_EQ(fax_->DialAttempt(), 1);
  Transmit();
  EXPECT_EQ(finishCode_, 0);
  EXPECT_EQ(Dials().size(), 2u);
  // Zero means not seen yet, which works because attempts count from 1; only the first report of
  // each status is kept.
  int firstDial = 0, redialWait = 0;
  for (auto [status, attempt] : seen) {
    if (status == scDialing && !firstDial) firstDial = attempt;
    if (status == scRedialWait && !redialWait) redialWait = attempt;
  }
  EXPECT_EQ(firstDial, 1);
  // The count has already moved on while the session waits, before the second dial is made.
  EXPECT_EQ(redialWait, 2);
}

TEST(SendFaxProperties, DefaultsAndDialTimes) {
  FakePort port;
  TVelSendFax fax(nullptr, &port);
  EXPECT_FALSE(fax.BlindDial());
  EXPECT_TRUE(fax.DetectBusy());
  EXPECT_TRUE(fax.ToneDial());
  EXPECT_EQ(fax.DialAttempts(), 3);
  EXPECT_EQ(fax.MaxSendCount(), 50);
  EXPECT_EQ(fax.BufferMinimum(), 1000);
  EXPECT_TRUE(fax.SafeMode());
  EXPECT_EQ(fax.Kind(), 1);
  // Seconds to 55 ms ticks and back.
  struct Case {
    std::uint16_t seconds;
    std::uint32_t ticks;
    std::uint16_t readBack;
  };
  // At about 18.2065 ticks a second, 60 seconds give 1092.4, kept as 1092. 3600 seconds would give
  // 65543, so the record holds 65535, which reads back as 3599.
  for (const Case c : {Case{60, 1092, 60}, Case{1, 18, 1}, Case{3599, 65525, 3599}, Case{3600, 65535, 3599},
                       Case{65535, 65535, 3599}}) {
    fax.SetDialRetryWait(c.seconds);
    EXPECT_EQ(fax.Sender()->Session->DialRetryWait, c.ticks) << c.seconds;
    EXPECT_EQ(fax.DialRetryWait(), c.readBack) << c.seconds;
  }
  fax.SetDialWait(60);
  EXPECT_EQ(fax.Sender()->Modem->DialWait, 1092u);
  EXPECT_EQ(fax.DialWait(), 60);
  fax.SetToneDial(false);
  EXPECT_EQ(fax.Sender()->Modem->ToneDial, 0);
  // A prefix of 50 characters is cut to 40.
  fax.SetDialPrefix(std::string(50, '9'));
  EXPECT_EQ(fax.DialPrefix().size(), 40u);
  fax.SetHeaderSender("Ann");
  EXPECT_EQ(fax.Sender()->Session->HeaderSender, "Ann");
}

}  // namespace
}  // namespace vel
