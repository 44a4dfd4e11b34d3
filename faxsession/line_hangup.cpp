#include "faxsession/line_hangup.h"

#include <string>

#include "faxsession/engine_util.h"
#include "faxsession/modem.h"
#include "faxsession/session.h"
#include "platform/comm/port.h"
#include "platform/core/ticks.h"

namespace vel {

namespace {
constexpr unsigned kEscapeGuardMs = 1000;
}

void HangUpFaxLine(TFaxEngine* engine) {
  SerialPort* port = engine ? SessionPort(engine) : nullptr;
  if (!port || !engine->Modem) return;
  port->FlushOutput();
  if (port->CarrierDetect()) {
    DelayMs(kEscapeGuardMs);
    SendModemChars(engine, "+++");
    DelayMs(kEscapeGuardMs);
  }
  // The answer is read here, without suspending the dispatcher: an abort runs this on the
  // user-interface thread while the session's lock is held, and a notification of the port
  // in flight waits for that lock, so waiting for it to finish would never end.
  bool ok = false;
  DelayMs(kCommandPauseMs);
  if (SendModemChars(engine, "ATH0\r") == 0) {
    Countdown answer;
    answer.Start(static_cast<std::int32_t>(kHangupAnswerTicks));
    std::string line;
    while (!ok && !answer.Expired()) {
      std::uint8_t c = 0;
      bool any = false;
      while (port->CharReady() && port->GetChar(c) == 0) {
        any = true;
        if (c == '\r' || c == '\n') {
          ok = TrimLine(line) == "OK";
          line.clear();
          if (ok) break;
        } else if (c >= 32) {
          AppendResponseChar(line, static_cast<char>(c));
        }
      }
      if (!any) port->WaitForInput(5);
    }
  }
  if (!ok) ResetModemLine(engine);
  port->FlushInput();
}

}  // namespace vel
