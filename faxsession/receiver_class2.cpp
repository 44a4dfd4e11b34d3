// The receiver's Class 2 and 2.0 dialogue: the modem runs T.30 and reports it ("+FCON",
// "+FTSI", "+FDCS", "+FPTS", "+FET", the hang-up report); the program sets it up, accepts
// the call, reads each page and says when to deliver the next.
#include <string>

#include "faxsession/engine_util.h"
#include "faxsession/modem.h"
#include "faxsession/receiver.h"
#include "faxsession/t30.h"
#include "platform/comm/port.h"

namespace vel::receiver_detail {

namespace {

TFaxSession& S(TFaxReceiver* r) { return *r->Session; }
TFaxModemState& M(TFaxReceiver* r) { return *r->Modem; }

bool Has(std::string_view line, std::string_view text) { return LineHasResultText(line, text); }

// A report line: its keyword anywhere in the line (the text of an ID report is never searched
// for result codes, but its own keyword is what names it).
bool IsReport(TFaxReceiver* r, std::string_view line, TClass2Slot slot) {
  const std::string_view key = M(r).Class2Names[static_cast<std::size_t>(slot)].view();
  return !key.empty() && line.find(key) != std::string_view::npos;
}

// The value of a report: the text after its first ":" (or "="), trimmed.
std::string ReportValue(std::string_view line) {
  TResponseLine value{line};
  StripResponsePrefix(value);
  return value.str();
}

void InitFailed(TFaxReceiver* r) {
  NotifyError(r, kErrModemInit);
  r->State = rsError;
}

// Accept or reject the call, once; on acceptance the first file is made.  False when the
// call ends here.
bool AcceptCall(TFaxReceiver* r) {
  if (r->Accepted) return true;
  if (!RequestAccept(r)) {
    // The modem's session ends first: Class 2 "AT+FK", Class 2.0 "AT+FKS".
    // Put directly: the hang-up follows whatever the port says.  It begins by flushing the
    // line, so the command is let out first (bounded: a stuck port does not hold the call).
    if (SerialPort* port = SessionPort(r)) {
      port->PutString(S(r).FaxClass == fcClass2_0 ? "AT+FKS\r" : "AT+FK\r");
      for (int i = 0; i < 100 && port->OutputUsed() > 0; ++i) DelayMs(10);
      DelayMs(kCommandPauseMs);  // and read by the modem before the line is flushed
    }
    NotifyError(r, kErrFileRejected);
    M(r).StatusPending = 1;
    NotifyLog(r, lcReceiveSkipped);
    r->State = rsError;  // hangs up
    return false;
  }
  r->Accepted = 1;
  S(r).Status = scRemoteIdKnown;
  M(r).StatusPending = 1;
  if (!CreateReceiveFile(r)) {
    NotifyError(r, S(r).ErrorCode);
    r->State = rsError;
    return false;
  }
  NotifyLog(r, lcReceiveStarted);
  r->PageDisposition = pdNextPage;
  S(r).CurrentPage = 0;
  return true;
}

void TakeSessionReport(TFaxReceiver* r, std::string_view line) {
  ArmTimeout(r, M(r).ResponseTimeout);
  ParseClass2Params(M(r), ReportValue(line));
  S(r).Status = scNegotiating;
  M(r).StatusPending = 1;
}

// "+FET:n": what the next page start does.  Procedure interrupts (3, 4, 5) count as the
// plain values, so page data never goes into the file without its page header.
std::uint8_t DispositionOf(char c) {
  switch (c) {
    case '0': case '3': return pdNextPage;
    case '1': case '4': return pdNewDocument;
    default: return pdEndOfFax;
  }
}

}  // namespace

void StepClass2(TFaxReceiver* r, std::string_view line) {
  TFaxSession& s = S(r);
  TFaxModemState& m = M(r);
  switch (r->State) {
    case rsClass2Select:
      if (!Has(line, "OK")) return InitFailed(r);
      SwitchBaud(r, true);
      {
        std::string command = m.Class2Names[c2ReceiveCapabilityCommand].str();
        command += "=1,";
        command.push_back(DesiredBPSCode(m));
        command += ",0,2,0,";
        command.push_back(m.DesiredECM == '1' ? '1' : '0');
        command += ",0,0";
        if (!Command(r, command)) return;
      }
      r->State = s.FaxClass == fcClass2_0 ? rsClass2Capability : rsClass2SetupDone;
      break;

    case rsClass2Capability:
      if (!Has(line, "OK")) return InitFailed(r);
      if (!Command(r, "AT+FLO=2")) return;
      r->State = rsClass2Flow;
      break;

    case rsClass2Flow:
      if (!Has(line, "OK")) return InitFailed(r);
      if (!Command(r, "AT+FNR=1,1,1,0")) return;
      r->State = rsClass2SetupDone;
      break;

    case rsClass2SetupDone:
      if (!Has(line, "OK")) return InitFailed(r);
      r->State = rsWaitRings;
      StopTimeout(r);
      s.Status = scAwaitingCall;
      break;

    case rsC2Connect:
      if (IsReport(r, line, c2ConnectReport)) {
        ArmTimeout(r, m.ResponseTimeout);
        s.Status = scCallIsFax;
        r->State = rsC2Session;
      } else {
        StartResponseTimer(r);
      }
      break;

    case rsC2Session:
      if (IsReport(r, line, c2TransmitIDReport)) {
        ArmTimeout(r, m.ResponseTimeout);
        s.RemoteID = TrimRemoteID(ReportValue(line)).substr(0, 20);
        AcceptCall(r);
      } else if (IsReport(r, line, c2SessionReport)) {
        TakeSessionReport(r, line);
      } else if (Has(line, "OK")) {
        // A caller without an ID report is asked too.
        if (!AcceptCall(r)) return;
        if (!Command(r, "AT+FDR")) return;
        m.StatusPending = 1;
        r->State = rsC2PageConnect;
        ArmTimeout(r, m.ResponseTimeout);
      } else {
        StartResponseTimer(r);
      }
      break;

    case rsC2PageConnect:
      if (IsReport(r, line, c2SessionReport)) {
        TakeSessionReport(r, line);
      } else if (Has(line, "CONNECT")) {
        SetReceiveFlow(r, true);
        r->State = rsPageStart;
      } else {
        StartResponseTimer(r);
      }
      break;

    case rsC2PageEnd:
      if (IsReport(r, line, c2PageStatusReport)) {
        s.Status = scAwaitingPageEnd;
        m.StatusPending = 1;
        const std::string value = ReportValue(line);
        const char verdict = value.empty() ? '2' : value[0];
        if (!r->PageInProgress) {
          // A further report of the page already finished or discarded: the first one
          // counted.  Taking it again would count a page the file does not hold, or cut the
          // finished page's number so that the next page overwrites its header.
        } else if (verdict == '1' || verdict == '3' || verdict == '5') {
          s.ErrorCode = FinishReceivedPage(r);
          if (s.ErrorCode != 0) {
            NotifyError(r, s.ErrorCode);
            r->State = rsError;
          }
        } else {
          bool seekFailed = false;
          const int result = DiscardReceivedPage(r, seekFailed);
          r->PageRefused = 1;
          if (result != 0) {
            NotifyError(r, result);
            r->State = rsError;
          }
        }
      } else if (Has(line, "+FET")) {
        s.Status = scAwaitingHangup;
        m.StatusPending = 1;
        const std::string value = ReportValue(line);
        // A refused page is sent again, into the same file.
        r->PageDisposition = r->PageRefused ? static_cast<std::uint8_t>(pdNextPage) : DispositionOf(value.empty() ? '2' : value[0]);
      } else if (Has(line, "OK")) {
        if (!Command(r, "AT+FDR")) return;
        if (r->PageDisposition == pdEndOfFax) {
          EndDocument(r);
          r->State = rsC2Hangup;
          s.Status = scAwaitingHangup;
          m.StatusPending = 1;
        } else {
          r->State = rsC2PageConnect;
        }
      } else {
        StartResponseTimer(r);
      }
      break;

    case rsC2Hangup:
      if (!m.HangupKeyword.empty() && line.find(m.HangupKeyword.view()) != std::string_view::npos) {
        m.HangupReason = static_cast<std::uint16_t>(HangupCodeOf(r, line));
        s.Status = scClass2HangupSeen;
        m.StatusPending = 1;
      } else if (Has(line, "+FET")) {
        s.Status = scAwaitingHangup;
        m.StatusPending = 1;
      } else if (Has(line, "OK")) {
        r->State = rsEndCall;
      }
      break;

    default:
      break;
  }
}

}  // namespace vel::receiver_detail
