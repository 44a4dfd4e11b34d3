/*
 * Talks to a modem over the serial port to find which port it is on and which fax classes it
 * supports, then offers to set the matching radio group. FindModem tries the ports one after
 * another; CheckFaxClass works on the port currently selected, resetting the modem before asking
 * for its classes. Both wrap the talk in a Session, whose destructor closes the port and restores
 * the display on every way out.
 */
#include "app/dialogs/modem_probe.h"

#include <QApplication>
#include <QCursor>

#include "app/controls/graphic_panel.h"
#include "app/controls/radio_group.h"
#include "app/dialogs/dialog_base.h"
#include "platform/widgets/prompter.h"

namespace vel {

void SetDialogPortValues(SerialPort& port) {
  port.SetComNumber(1);
  port.SetInSize(8192);
  port.SetOutSize(8192);
  port.SetAutoOpen(false);
  port.SetHWFlowOptions(hwfUseRTS | hwfRequireCTS);
  // The two marks are nine tenths and one tenth of the 8192 input size, rounded down (7372.8 and
  // 819.2).
  port.SetBufferFull(7372);
  port.SetBufferResume(819);
  port.SetTraceSize(32000);
}

// One talk with the modem: busy, and on every way out the status line emptied and hidden, the
// port closed and, when it was set, the cursor back to normal.
class ModemProbe::Session {
 public:
  // Qt stacks override cursors, so the flag is kept to make the destructor restore exactly what
  // was set here.
  Session(ModemProbe& p, bool hourglass) : p_(p), hourglass_(hourglass) {
    p_.busy_ = true;
    p_.status_.show();
    if (hourglass_) QApplication::setOverrideCursor(Qt::WaitCursor);
  }
  ~Session() {
    if (hourglass_) QApplication::restoreOverrideCursor();
    p_.status_.SetCaption(QString());
    p_.status_.hide();
    p_.port_.ClosePort();
    p_.busy_ = false;
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

 private:
  ModemProbe& p_;
  bool hourglass_;
};

void ModemProbe::Status(const std::string& text) { status_.SetCaption(QString::fromStdString(text)); }

// All six ports are tried even after a hit, so the report has a line for each; the first modem
// found is the one offered.
void ModemProbe::FindModem() {
  std::string report;
  int found = 0;
  {
    // The inner block ends the session before the result is shown, so the wait cursor and status
    // line are gone by then.
    Session session(*this, true);
    for (int n = 1; n <= 6; ++n) {
      Status("Testing com port " + std::to_string(n));
      HandlePendingEvents();
      port_.SetComNumber(n);
      std::string line = "Com " + std::to_string(n) + ": ";
      try {
        port_.Open(true);
        port_.SendString("AT\r");
        if (port_.WaitForString("OK", 18, false, true)) {
          line += "MODEM";
          if (found == 0) found = n;
        } else {
          line += "Unknown";
        }
      } catch (const VelPortError& e) {
        // A port error becomes that port's line in the report, and the scan goes on with the next
        // port.
        switch (e.code()) {
          case kErrNoSuchPort: line += "Port does not exist"; break;
          case kErrPortInUse:
          case kErrAlreadyOpen: line += "Port is already open (could be modem)"; break;
          default: line += PortErrorText(e.code()); break;
        }
      }
      // Reached after success and failure alike, so the port is closed before the next number is
      // set.
      port_.ClosePort();
      report += (n == 1 ? "" : "\r") + line;
    }
  }
  if (found == 0) {
    ShowInfo(report);
    return;
  }
  const std::string n = std::to_string(found);
  if (AskYesNo(report + "\r\rA modem was found on Com Port " + n + ". Set Port as Com " + n + " ?", "Modem Found!"))
    comPort_.SetItemIndex(found - 1);
}

// Exceptions are turned into false; CheckFaxClass goes on to the class query whatever the result.
bool ModemProbe::ResetTheDamnedModem() {
  try {
    port_.SendString("AT&F\r");
    return port_.WaitForString("OK", 36, false, true);
  } catch (const std::exception&) {
    return false;
  }
}

std::string ModemProbe::DetermineFaxClassSupport() {
  // Cleared first, so a query that fails does not leave the classes of an earlier modem behind.
  HasClass1 = HasClass2 = HasClass2_0 = false;
  try {
    Status("Querying modem Fax Class support...");
    HandlePendingEvents();
    const TFaxClassSet set = fax_.ModemFaxClasses();
    std::string result = "OK";
    HasClass2_0 = FaxClassIn(set, fcClass2_0);
    HasClass2 = FaxClassIn(set, fcClass2);
    HasClass1 = FaxClassIn(set, fcClass1);
    if (!HasClass1 && !HasClass2 && !HasClass2_0) result = kNoClassSupport;
    Status("");
    HandlePendingEvents();
    return result;
  } catch (const std::exception&) {
    Status("");
    return kNoClassSupport;
  }
}

void ModemProbe::CheckFaxClass(bool dumpTraces) {
  {
    Session session(*this, false);
    // The steps sit in a lambda so that an early return leaves only the lambda: the session still
    // ends and the trace dump below still runs.
    [&] {
      Status("Opening communications port...");
      HandlePendingEvents();
      // The radio group counts from 0 and the ports from 1: item 0 is Com 1.
      port_.SetComNumber(comPort_.ItemIndex() + 1);
      try {
        port_.Open(true);
      } catch (const VelPortError&) {
        port_.ClosePort();
        ShowInfo("Error opening communications port");
        return;
      }
      Status("Resetting modem...");
      HandlePendingEvents();
      ResetTheDamnedModem();
      const std::string answer = DetermineFaxClassSupport();
      if (answer != "OK") {
        ShowInfo(answer);
        return;
      }
      std::string list, best;
      int index = 0;
      // Classes are tested from highest to lowest. The first one present is marked recommended and
      // sets `best` and `index`; lower ones are only put in front of the list. With 2.0 and 1 the
      // list reads "Class 1 support", then "Class 2.0 support (recommended)", and index stays 3.
      if (HasClass2_0) {
        list = "Class 2.0 support (recommended)";
        best = "Class 2.0";
        index = 3;
      }
      if (HasClass2) {
        if (!list.empty()) list = "Class 2 support\r" + list;
        else {
          list = "Class 2 support (recommended)";
          best = "Class 2";
          index = 2;
        }
      }
      if (HasClass1) {
        if (!list.empty()) list = "Class 1 support\r" + list;
        else {
          list = "Class 1 support (recommended)";
          best = "Class 1";
          index = 1;
        }
      }
      Status("");
      HandlePendingEvents();
      if (AskYesNo(list + "\r\rSet Fax Class as " + best + " ?", "Fax Class")) faxClass_.SetItemIndex(index);
    }();
  }
  HandlePendingEvents();
  // Runs after the session has closed the port, so the dump covers the whole talk.
  if (dumpTraces) {
    port_.SetTracing(TraceMode::tlDump);
    port_.SetLogging(TraceMode::tlDump);
  }
}

}  // namespace vel
