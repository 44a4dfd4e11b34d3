#include "faxsession/line_hangup.h"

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
  TFaxModemState& m = *engine->Modem;
  port->FlushOutput();
  if (port->CarrierDetect()) {
    DelayMs(kEscapeGuardMs);
    SendModemChars(engine, "+++");
    DelayMs(kEscapeGuardMs);
  }
  const std::uint16_t saved = m.ResponseTimeout;
  m.ResponseTimeout = kHangupAnswerTicks;
  const bool ok = SendCommandWait(engine, "ATH0");
  m.ResponseTimeout = saved;
  if (!ok) ResetModemLine(engine);
  port->FlushInput();
}

}  // namespace vel
