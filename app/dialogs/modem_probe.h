// Find Modem and Check Fax Class, as the send dialog and the preferences dialog both offer
// them: each talks to the modem through the dialog's own port and send component, shows its
// progress in the dialog's status line and puts the answer into the dialog's radio groups.
// Every way out (a port error, an exception, a box) puts cursor, status line and port back.
#pragma once

#include <string>

#include "faxsession/components/abstract_fax.h"
#include "platform/comm/port.h"

namespace vel {

class TGraphicPanel;
class TRadioGroup;

// The serial port of a dialog with the form values both dialogs give it: COM1, 8192-byte
// buffers, no automatic opening, RTS flow with CTS required, marks 7372 / 819, 32000 bytes of
// trace.
void SetDialogPortValues(SerialPort& port);

// The fax component's answer as the dialogs show it.
inline constexpr const char* kNoClassSupport = "Unable to determine Fax Class support from modem";

class ModemProbe {
 public:
  ModemProbe(SerialPort& port, TVelCustomAbstractFax& fax, TRadioGroup& comPort, TRadioGroup& faxClass,
             TGraphicPanel& status)
      : port_(port), fax_(fax), comPort_(comPort), faxClass_(faxClass), status_(status) {}

  // True while FindModem or CheckFaxClass talks to the modem (they handle window events
  // meanwhile, so the dialog must refuse what would touch the port).
  bool Busy() const noexcept { return busy_; }

  // Tries COM1 .. COM6 and offers the first that answers "OK" to "AT".
  void FindModem();
  // "AT&F" and up to two seconds for "OK"; false also on a port exception.
  bool ResetTheDamnedModem();
  // "OK", or kNoClassSupport; sets the three flags.
  std::string DetermineFaxClassSupport();
  // Opens the port at the radio group's choice, resets the modem, asks its classes and offers
  // the best.  `dumpTraces` also sets tracing and logging to dump at the end.
  void CheckFaxClass(bool dumpTraces);

  bool HasClass1 = false;
  bool HasClass2 = false;
  bool HasClass2_0 = false;

 private:
  class Session;
  void Status(const std::string& text);

  SerialPort& port_;
  TVelCustomAbstractFax& fax_;
  TRadioGroup& comPort_;
  TRadioGroup& faxClass_;
  TGraphicPanel& status_;
  bool busy_ = false;
};

}  // namespace vel
