// The receive component: its answers to the receiver's accept and file-name requests, on
// FakePort with a played Class 2 caller, and the names it gives without a handler.
#include "faxsession/components/receive_fax.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "faxsession/modem.h"
#include "faxsession/receiver.h"
#include "platform/comm/fake_port.h"
#include "platform/msg/message.h"

namespace vel {
namespace {

std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ReceiveFaxComponent : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vel_recvcomp_XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    fax_ = std::make_unique<TVelReceiveFax>(nullptr, &port_);
    fax_->SetStationID("LOCAL ID");
    fax_->SetFaxClass(fcClass2);
    fax_->SetDestinationDir(dir_.string());
    fax_->OnFaxFinish = [this](QObject*, int code) {
      ++finishes_;
      finishCode_ = code;
    };
    fax_->OnFaxLog = [this](QObject*, TFaxLogCode code) { logs_.push_back(code); };
    fax_->OnFaxError = [this](QObject*, int code) { errors_.push_back(code); };
  }
  void TearDown() override {
    fax_.reset();
    PumpMessages();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // A Class 2 modem set up, then `rings` RINGs; the caller's reports follow the answer and the
  // call ends with the caller's hang-up when the fax is rejected.
  void ScriptCall(int rings) {
    const std::string ok = "\r\nOK\r\n";
    port_.Respond(std::string(kBuiltInInit) + "\r", ok, 10, true);
    for (const char* cmd : {"AT+FCLASS=2\r", "AT+FCR=1\r", "AT+FLID=\"LOCAL ID\"\r", "AT+FAA=0\r"})
      port_.Respond(cmd, ok, 10, true);
    std::string ringing;
    for (int i = 0; i < rings; ++i) ringing += "\r\nRING\r\n";
    port_.Respond("AT+FDCC=1,3,0,2,0,0,0,0\r", ok + ringing, 10);
    port_.Respond("ATA\r", "\r\n+FCON\r\n\r\n+FTSI:\"C2 CALLER\"\r\n\r\n+FDCS:1,3,0,2,0,0,0,0\r\n" + ok, 300);
    port_.Respond("AT+FK\r", "\r\n+FHNG:0\r\n" + ok, 50, true);
    port_.Respond("ATH\r", ok, 10, true);
    port_.Respond("ATH0\r", ok, 10, true);
  }
  // Runs until the finish, or until the call was skipped (the session then waits for the next
  // call: it is cancelled).
  void Run(int ms = 20000) {
    fax_->BeginReceive();
    for (int t = 0; t < ms / 20 && finishes_ == 0; t++) {
      if (Skipped()) fax_->AbortSession();
      port_.Advance(20);
      PumpMessages();
    }
    PumpMessages();
  }

  bool Skipped() const { return std::find(logs_.begin(), logs_.end(), lcReceiveSkipped) != logs_.end(); }

  FakePort port_;
  ScopedMsClock clock_{&port_};
  std::unique_ptr<TVelReceiveFax> fax_;
  std::filesystem::path dir_;
  int finishes_ = 0;
  int finishCode_ = 1;
  std::vector<int> logs_, errors_;
};

TEST_F(ReceiveFaxComponent, AcceptAnswers) {
  bool accept = false;
  fax_->FireFaxAccept(fax_.get(), accept);
  EXPECT_TRUE(accept) << "no handler accepts";
  fax_->OnFaxAccept = [](QObject*, bool&) {};
  accept = true;
  fax_->FireFaxAccept(fax_.get(), accept);
  EXPECT_TRUE(accept) << "a handler that leaves it alone accepts";
  fax_->OnFaxAccept = [](QObject*, bool& a) { a = false; };
  fax_->FireFaxAccept(fax_.get(), accept);
  EXPECT_FALSE(accept);
}

TEST_F(ReceiveFaxComponent, ARejectedCallIsSkippedWithMinus6011) {
  ScriptCall(1);
  std::string asked;
  fax_->OnFaxAccept = [&](QObject*, bool& a) {
    asked = fax_->RemoteStationID();
    a = false;
  };
  Run();
  EXPECT_EQ(finishes_, 1) << port_.Written();
  EXPECT_EQ(asked, "C2 CALLER");
  EXPECT_NE(std::find(errors_.begin(), errors_.end(), kErrFileRejected), errors_.end());
  EXPECT_NE(std::find(logs_.begin(), logs_.end(), lcReceiveSkipped), logs_.end());
}

TEST_F(ReceiveFaxComponent, AnswerOnRingZeroAnswersTheFirstRing) {
  ScriptCall(1);
  fax_->SetAnswerOnRing(0);
  EXPECT_EQ(fax_->AnswerOnRing(), 0);
  fax_->OnFaxAccept = [](QObject*, bool& a) { a = false; };  // ends the call early
  Run();
  EXPECT_EQ(finishes_, 1);
  EXPECT_NE(port_.Written().find("ATA\r"), std::string::npos) << port_.Written();
}

TEST_F(ReceiveFaxComponent, NamesWithoutAHandler) {
  // The counter name: the first one free in DestinationDir.
  std::ofstream(dir_ / "FAX0001.APF") << "old";
  fax_->ReceiveNaming = rnFaxCounter;
  std::string name;
  fax_->FireFaxName(fax_.get(), name);
  EXPECT_EQ(name, (dir_ / "FAX0002.APF").string());

  // The fixed name, in the current folder, only while nothing of that name exists.
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
  for (std::uint8_t naming : {std::uint8_t{0}, std::uint8_t{7}}) {
    SCOPED_TRACE(static_cast<int>(naming));
    std::filesystem::remove(dir_ / "noname.apf");
    fax_->ReceiveNaming = naming;
    name = "x";
    fax_->FireFaxName(fax_.get(), name);
    EXPECT_EQ(name, "noname.apf");
    std::ofstream(dir_ / "noname.apf") << "the last fax";
    fax_->FireFaxName(fax_.get(), name);
    EXPECT_EQ(name, "") << "an existing noname.apf is never taken again";
    EXPECT_EQ(ReadAll(dir_ / "noname.apf"), "the last fax");
  }
  std::filesystem::current_path(cwd);

  // A handler names the file itself.
  fax_->OnFaxName = [](QObject*, std::string& n) { n = "mine.apf"; };
  fax_->FireFaxName(fax_.get(), name);
  EXPECT_EQ(name, "mine.apf");
}

TEST(ReceiveFaxProperties, DefaultsAndTheRecord) {
  FakePort port;
  TVelReceiveFax fax(nullptr, &port);
  EXPECT_EQ(fax.Kind(), 2);
  EXPECT_EQ(fax.AnswerOnRing(), 1);
  EXPECT_FALSE(fax.FaxAndData());
  EXPECT_FALSE(fax.OneFax());
  EXPECT_FALSE(fax.ConstantStatus());
  EXPECT_EQ(fax.ReceiveNaming, rnFaxCounter);
  EXPECT_EQ(fax.FaxFileExt(), "APF");
  fax.SetFaxAndData(true);
  EXPECT_TRUE(fax.FaxAndData());
  EXPECT_EQ(fax.Receiver()->Modem->FaxAndData, '1');
  fax.SetAnswerOnRing(3);
  EXPECT_EQ(fax.Receiver()->Modem->AnswerOnRing, 3u);
}

TEST(ReceiveFaxProperties, BeginReceiveWithoutAPortStartsNothing) {
  TVelReceiveFax fax;
  EXPECT_THROW(fax.BeginReceive(), EPortNotAssigned);
  EXPECT_FALSE(FaxSessionOpen(fax.Engine()));
}

}  // namespace
}  // namespace vel
