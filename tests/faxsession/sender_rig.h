// A sender record with an owner window on the test thread: it hands out the test's jobs on
// FXM_NEXTJOB and records the statuses, logs, errors and the finish.
#pragma once

#include <chrono>
#include <functional>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "faxsession/sender.h"
#include "faxsession/session.h"
#include "platform/comm/port.h"
#include "platform/msg/message.h"

namespace vel::test {

struct SenderJob {
  std::string phone, fax, cover;
};

class SenderRig {
 public:
  SenderRig(SerialPort& port, const char* stationID = "Vel Test") : port_(port) {
    window_ = std::make_unique<MessageWindow>(
        [this](WindowHandle, std::uint32_t m, std::uintptr_t w, std::intptr_t) { return Owner(m, w); });
    CreateFaxSender(sender, stationID, port.HandleNoOpen(), window_->handle());
  }
  ~SenderRig() {
    PumpMessages();
    FreeFaxSender(sender);
  }
  SenderRig(const SenderRig&) = delete;
  SenderRig& operator=(const SenderRig&) = delete;

  TFaxSender* sender = nullptr;
  std::vector<SenderJob> jobs;
  std::vector<int> logs, errors, statuses;
  int finishes = 0;
  int finishCode = 0;
  std::function<void(std::uint32_t, std::uintptr_t)> onMessage;  // runs for every message

  TFaxSession& session() { return *sender->Session; }
  TFaxModemState& modem() { return *sender->Modem; }

  void Launch() { LaunchFaxSession(sender, PrepareSender, SenderStateMachine); }
  // Runs the message loop until the finish arrives or the time is up; true on the finish.
  bool RunUntilFinish(int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (finishes == 0 && std::chrono::steady_clock::now() < end) {
      if (WaitForMessage(std::chrono::milliseconds(100))) PumpMessages();
    }
    return finishes > 0;
  }

 private:
  std::intptr_t Owner(std::uint32_t m, std::uintptr_t w) {
    if (onMessage) onMessage(m, w);
    switch (m) {
      case FXM_NEXTJOB:
        if (next_ >= jobs.size()) return 0;
        SetNextJob(sender, jobs[next_].phone, jobs[next_].fax, jobs[next_].cover);
        ++next_;
        return 1;
      case FXM_STATUS:
        statuses.push_back(TakeFaxNotice(sender, m).Status);
        return 0;
      case FXM_LOG:
        TakeFaxNotice(sender, m);
        logs.push_back(static_cast<int>(w));
        return 0;
      case FXM_ERROR:
        TakeFaxNotice(sender, m);
        errors.push_back(FaxCodeOfWParam(w));
        return 0;
      case FXM_FINISH:
        ++finishes;
        finishCode = FaxCodeOfWParam(w);
        return 0;
      default:
        return 0;
    }
  }

  SerialPort& port_;
  std::unique_ptr<MessageWindow> window_;
  std::size_t next_ = 0;
};

}  // namespace vel::test
