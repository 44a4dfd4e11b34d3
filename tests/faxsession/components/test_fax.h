// A fax component of the tests' own: what the send and receive components do in their
// constructors (window, engine record, kind, prepare step, state machine), with a plain
// engine record, and the companions as recorders.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "faxsession/components/abstract_fax.h"
#include "faxsession/modem.h"
#include "faxsession/session.h"

namespace vel::test {

class TestFax : public TVelAbstractFax {
 public:
  explicit TestFax(QObject* owner = nullptr, SerialPort* port = nullptr, TFaxPrepareStep prepare = nullptr,
                   TFaxStateMachine machine = nullptr)
      : TVelAbstractFax(owner, port) {
    RegisterFaxWindowClass();
    CreateNotifyWindow();
    CreateFaxSession(record_.Session, "LOCAL", 0, MessageWindowHandle());
    CreateModemState(record_.Modem);
    AttachEngine(&record_, 1, prepare, machine);
  }
  ~TestFax() override {
    EndSessionBeforeFree();
    FreeFaxSession(record_.Session);
    FreeModemState(record_.Modem);
  }

  using TVelCustomAbstractFax::Check;
  using TVelCustomAbstractFax::LaunchSession;

  TFaxSession& S() { return *record_.Session; }
  TFaxModemState& M() { return *record_.Modem; }

  // The requests, as the send and receive components answer them.
  std::string nextNumber, nextFile, nextCover, receiveName;
  bool accept = true;
  bool throwInRequests = false;
  std::vector<std::string>* trace = nullptr;
  std::function<void()> whileAccepting;  // runs inside the accept request

  void FireFaxNext(QObject*, std::string& Number, std::string& FaxFile, std::string& CoverFile) override {
    if (trace) trace->push_back("next");
    if (throwInRequests) throw VelError(-9001);
    Number = nextNumber;
    FaxFile = nextFile;
    CoverFile = nextCover;
  }
  void FireFaxName(QObject*, std::string& FaxFile) override {
    if (trace) trace->push_back("name " + FaxFile);
    if (throwInRequests) throw VelError(-9001);
    FaxFile = receiveName;
  }
  void FireFaxAccept(QObject*, bool& Accept) override {
    if (trace) trace->push_back("accept");
    if (whileAccepting) whileAccepting();
    if (throwInRequests) throw VelError(-9001);
    Accept = accept;
  }

 private:
  TFaxEngine record_;
};

class RecordingDisplay : public TVelAbstractFaxStatus {
 public:
  using TVelAbstractFaxStatus::TVelAbstractFaxStatus;
  void UpdateDisplay(bool First, bool Last) override {
    if (trace) trace->push_back(std::string("display ") + (First ? "1" : "0") + (Last ? "1" : "0"));
  }
  std::vector<std::string>* trace = nullptr;
};

class RecordingLog : public TVelFaxLog {
 public:
  using TVelFaxLog::TVelFaxLog;
  void WriteHistoryEntry(TFaxLogCode LogCode) override {
    if (trace) trace->push_back("history " + std::to_string(LogCode));
    if (fail) throw VelIOError(5);
  }
  std::vector<std::string>* trace = nullptr;
  bool fail = false;
};

// A pseudo-terminal pair: the port opens the terminal side, the test writes the other.
class Pty {
 public:
  Pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) name_ = ptsname(master_);
  }
  ~Pty() {
    if (master_ >= 0) close(master_);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  bool ok() const { return master_ >= 0 && !name_.empty(); }
  const std::string& name() const { return name_; }
  void Write(const std::string& s) { ASSERT_EQ(write(master_, s.data(), s.size()), static_cast<ssize_t>(s.size())); }

 private:
  int master_ = -1;
  std::string name_;
};

}  // namespace vel::test
