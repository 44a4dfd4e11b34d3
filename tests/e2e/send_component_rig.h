// One BeginTransmit of a send component on a real port, run as the send dialog runs it: the
// finish and log events recorded, the messages pumped on this thread until the finish.
// Shared by the whole-call tests and bench/call, so it holds no test-framework calls.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "faxsession/components/send_fax.h"
#include "platform/comm/posix_serial_port.h"
#include "platform/msg/message.h"

namespace vel::test {

struct SendComponentCall {
  std::function<void()> between;  // runs between message pumps, as the window's clicks do
  int finishes = 0;
  int finishCode = 1;
  std::vector<int> logs;
  int openResult = -1;

  // Opens `port` on `device`, links it to `fax` and transmits; the messages run until the
  // finish or `seconds`, then the port is closed.  True when the finish came.
  bool Run(const std::string& device, TVelSendFax& fax, PosixSerialPort& port, int seconds = 150) {
    port.SetDeviceName(device);
    fax.SetComPort(&port);
    openResult = port.OpenPort();
    if (openResult != 0) return false;
    fax.OnFaxFinish = [this](QObject*, int code) {
      ++finishes;
      finishCode = code;
    };
    fax.OnFaxLog = [this](QObject*, TFaxLogCode code) { logs.push_back(code); };
    fax.BeginTransmit();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (finishes == 0 && std::chrono::steady_clock::now() < end) {
      if (WaitForMessage(std::chrono::milliseconds(50))) PumpMessages();
      if (between) between();
    }
    PumpMessages();
    port.ClosePort();
    return finishes > 0;
  }
};

}  // namespace vel::test
