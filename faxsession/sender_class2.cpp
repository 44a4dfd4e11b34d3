// The sender's Class 2 and Class 2.0 dialogue: the set-up commands, the call set-up and
// session reports, and the exchange after each page (end of page, page status, repeat).
#include <string>

#include "faxformat/apf.h"
#include "faxsession/engine_util.h"
#include "faxsession/fax_class.h"
#include "faxsession/modem.h"
#include "faxsession/sender.h"
#include "faxsession/sender_internal.h"
#include "faxsession/t30.h"
#include "platform/comm/port.h"

namespace vel::sender_detail {

namespace {

// About one second, at the same rate that makes 546 ticks 30 s; when it runs out, the page data
// starts without the XON.
constexpr std::uint32_t kXonWaitTicks = 18;
constexpr std::uint32_t kPageTransmitTicks = 546;  // about 30 s for AT+FDT

// Leaves State alone, so the modem's next line comes back to the same step.
void Restart(TFaxSender* s) { StartResponseTimer(s); }

std::string_view Name(TFaxSender* s, TClass2Slot slot) { return Mod(s).Class2Names[slot].view(); }

// A report of the modem is known by its name anywhere in the line (the line-result tests
// skip the text of remote-ID reports, which the report names themselves start).
bool HasReport(TFaxSender* s, TClass2Slot slot) {
  // An empty name has to be ruled out first: find() of an empty string succeeds at position 0, so
  // every line would pass as that report.
  const std::string_view name = Name(s, slot);
  return !name.empty() && Mod(s).ResponseLine.view().find(name) != std::string_view::npos;
}

// The first character of a report's value.
char ReportValue(TFaxSender* s) {
  // Works on a copy, so ResponseLine stays whole for later tests. A report without a value gives
  // '\0', which the callers' switches send to their default error case.
  TResponseLine line = Mod(s).ResponseLine;
  StripResponsePrefix(line);
  return line.empty() ? '\0' : line[0];
}

// The session end command of the class: AT+FK in Class 2, AT+FKS in Class 2.0.
std::string_view SessionEndCommand(TFaxSender* s) { return IsClass20(s) ? "AT+FKS" : "AT+FK"; }

// The page was refused: sent again from its start (AT+FDT), until PageRetries passes the
// limit within one fax.
void RepeatPage(TFaxSender* s) {
  // Counted before the test: with a limit of 3 the page goes out three more times and the fourth
  // refusal ends the job. The count is cleared per fax, not per page, so all pages share it.
  ++s->PageRetries;
  if (s->PageRetries > s->PageRetryLimit) {
    std::string cmd(SessionEndCommand(s));
    cmd.push_back('\r');
    SendChars(s, cmd);
    Fail(s, kErrMidSession);
    Mod(s).StatusPending = 1;
    return;
  }
  // RewindCurrentPage has already reported its failure and set the error state, so State must not
  // be overwritten here.
  if (RewindCurrentPage(s) != 0) return;
  SendCmd(s, "AT+FDT");
  s->State = stClass2Session;
}

// Each set-up state checks the OK to the command sent before it, then sends its own command and
// names the state that will check that one. A state added to the chain must keep this one-step
// offset.
void SetupStep(TFaxSender* s, std::uint8_t next, std::string_view command) {
  if (!ResponseHasOK(Mod(s))) {
    Fail(s, kErrModemInit);
    return;
  }
  // An empty command is only right when `next` runs at once, as stDial does; a state that awaits a
  // response would get none.
  if (!command.empty()) SendCmd(s, command);
  s->State = next;
}

void Dialled(TFaxSender* s) {
  TFaxModemState& m = Mod(s);
  if (HasReport(s, c2ConnectReport)) {
    ArmTimeout(s, m.ResponseTimeout);
    // Cleared together with the CR LF match progress, so that the first session report is read
    // from an empty line.
    m.ResponseLine.clear();
    m.LineMatch = 0;
    s->State = stClass2Session;
  } else if (ResponseHasText(m, "BUSY") || ResponseHasText(m, "ANSWER")) {
    // BusyRule picks the next state itself: waiting to redial, the error state, or the next job.
    BusyRule(s, false);
  } else if (ResponseHasText(m, "VOICE")) {
    Fail(s, kErrVoice);
  } else if (ResponseHasText(m, "NO DIAL")) {
    Fail(s, kErrNoDialTone);
  } else {
    Restart(s);
  }
}

// Handles the lines between connection and page data. Reports keep the state, OK asks for the page
// phase and CONNECT leaves for page output. Repeated and following pages come back here after
// their own AT+FDT, so they skip the OK branch and wait for CONNECT.
void Session(TFaxSender* s) {
  TFaxModemState& m = Mod(s);
  TFaxSession& ses = Ses(s);
  if (HasReport(s, c2CalledIDReport)) {
    TResponseLine line = m.ResponseLine;
    StripResponsePrefix(line);
    ses.RemoteID = CutTo(TrimRemoteID(line.view()), 20);
    ses.Status = scRemoteIdKnown;
    m.StatusPending = 1;
    Restart(s);
  } else if (HasReport(s, c2RemoteCapabilityReport)) {
    TResponseLine line = m.ResponseLine;
    StripResponsePrefix(line);
    ParseClass2Params(m, line.view());
    // The page is not rescaled for the remote, so a wide or fine page it cannot take ends the job
    // here, before AT+FDT. ParseClass2Params has to run first, and only the current page's header
    // is tested.
    if (((m.PageHeader.Flags & pgWide) && !m.RemoteWide) ||
        ((m.PageHeader.Flags & pgHighResolution) && !m.RemoteFine)) {
      Fail(s, kErrIncompatible);
      return;
    }
    ses.Status = scNegotiating;
    m.StatusPending = 1;
    Restart(s);
  } else if (HasReport(s, c2SessionReport)) {
    TResponseLine line = m.ResponseLine;
    StripResponsePrefix(line);
    ParseClass2Params(m, line.view());
    ses.Status = scNegotiating;
    m.StatusPending = 1;
    Restart(s);
  } else if (ResponseHasOK(m)) {
    SendCmd(s, "AT+FDT");
    // Training with the remote comes before CONNECT, so this wait is longer than for an ordinary
    // command. It is set after SendCmd so that the long limit is the last one armed.
    ArmTimeout(s, kPageTransmitTicks);
    m.ResponseCountdown.Start(kPageTransmitTicks);
  } else if (ResponseHasConnect(m)) {
    // Class 2.0 starts output as soon as the port has 4096 bytes of room; Class 2 first waits for
    // the modem's XON.
    if (IsClass20(s)) {
      ArmOutFree(s, 4096);
      ArmTimeout(s, m.DataTimeout);
      s->State = stOutputRoom;
    } else {
      ArmTimeout(s, kXonWaitTicks);
      s->State = stXonWait;
    }
  } else {
    Restart(s);
  }
}

// State 40: the answer to AT+FET; the page counts only by its page status.
void PageStatus(TFaxSender* s) {
  TFaxModemState& m = Mod(s);
  TFaxSession& ses = Ses(s);
  if (HasReport(s, c2PageStatusReport)) {
    switch (ReportValue(s)) {
      case '1':
      case '3':
        ses.Status = scRemoteAcceptedPage;
        m.StatusPending = 1;
        // Only noted here; the page moves on when the OK that closes AT+FET arrives.
        s->PageVerdict = true;
        Restart(s);
        return;
      case '2':
        ses.Status = scSendPageError;
        m.StatusPending = 1;
        Restart(s);
        // The OK to AT+FET is still due, so the repeat waits for it in its own state instead of
        // sending AT+FDT now.
        s->State = stClass2Repeat;
        return;
      case '4':
      case '5':
        Fail(s, kErrCancelRequested);
        m.StatusPending = 1;
        return;
      default:
        Fail(s, kErrPageEnd);
        m.StatusPending = 1;
        return;
    }
  }
  if (ResponseHasHangup(m)) {
    // A hang-up report is normal after the last page, so the code is stored and the closing OK is
    // still awaited; PageVerdict then decides.
    m.HangupReason = static_cast<std::uint16_t>(SenderHangupCode(s));
    Restart(s);
    return;
  }
  if (ResponseHasOK(m)) {
    if (!s->PageVerdict) {
      // OK without the page's status: the page was not accepted.
      Fail(s, kErrPageEnd);
      m.StatusPending = 1;
      return;
    }
    s->State = stClass2NextPage;
    return;
  }
  Fail(s, kErrPageEnd);
  m.StatusPending = 1;
}

// State 43 (Class 2.0): the answer to the end-of-page characters; OK is the verdict.
void PageStatus20(TFaxSender* s) {
  TFaxModemState& m = Mod(s);
  TFaxSession& ses = Ses(s);
  if (ResponseHasError(m)) {
    // The page was refused; its status says whether to send it again.
    s->AskedPageStatus = 0;
    // With the stored status zeroed first, an OK that comes without any status ends in kErrPageEnd
    // instead of reusing an older answer.
    SendCmd(s, "AT+FPS?");
    s->State = stClass20AskStatus;
    return;
  }
  if (ResponseHasOK(m)) {
    // A hang-up report may precede the OK. Code 0 is a normal end and passes; a report of 20, read
    // as hexadecimal, is stored as 32 and fails the page.
    if (m.HangupReason != 0) {
      Fail(s, kErrPageEnd);
      m.StatusPending = 1;
      return;
    }
    ses.Status = scRemoteAcceptedPage;
    m.StatusPending = 1;
    s->State = stClass2NextPage;
    return;
  }
  if (ResponseHasHangup(m)) {
    m.HangupReason = static_cast<std::uint16_t>(SenderHangupCode(s));
    Restart(s);
    return;
  }
  if (HasReport(s, c2PageStatusReport)) {
    // Some modems report the page status before their verdict.
    Restart(s);
    return;
  }
  Fail(s, kErrPageEnd);
  m.StatusPending = 1;
}

// State 48 (Class 2.0): the answer to AT+FPS? after a refused page.
void AskedStatus(TFaxSender* s) {
  TFaxModemState& m = Mod(s);
  TFaxSession& ses = Ses(s);
  if (HasReport(s, c2PageStatusReport)) {
    // Holds the character, not the number: status 2 is stored as '2' (50), which is what the
    // switch below compares.
    s->AskedPageStatus = static_cast<std::uint8_t>(ReportValue(s));
    Restart(s);
    return;
  }
  if (ResponseHasOK(m)) {
    switch (s->AskedPageStatus) {
      case '2':
        ses.Status = scSendPageError;
        m.StatusPending = 1;
        // The OK has already been read here, so the repeat can start directly, without passing
        // through stClass2Repeat.
        RepeatPage(s);
        return;
      case '1':
      case '3':
        ses.Status = scRemoteAcceptedPage;
        m.StatusPending = 1;
        s->State = stClass2NextPage;
        return;
      default:
        Fail(s, kErrPageEnd);
        m.StatusPending = 1;
        return;
    }
  }
  const std::string_view line = m.ResponseLine.view();
  // Covers modems that answer with the bare value and no report name; only the first digit counts.
  if (!line.empty() && line[0] >= '0' && line[0] <= '9') {
    s->AskedPageStatus = static_cast<std::uint8_t>(line[0]);
    Restart(s);
    return;
  }
  Restart(s);
}

}  // namespace

// Needs PageResolution and PageHeader as FirstPage set them. A fine page of normal width with ECM
// wanted gives "=1,", the speed code, then ",0,2,0,1,0,0" after the command name.
std::string Class2CapabilityCommand(TFaxSender* s) {
  TFaxModemState& m = Mod(s);
  std::string cmd(Name(s, c2CapabilityCommand));
  cmd += '=';
  cmd += m.PageResolution == '1' ? '1' : '0';
  cmd += ',';
  cmd += DesiredBPSCode(m);
  cmd += ',';
  cmd += (m.PageHeader.Flags & pgWide) ? '1' : '0';
  cmd += ",2,0,";
  cmd += m.DesiredECM == '1' ? '1' : '0';
  cmd += ",0,0";
  return cmd;
}

// Response states get here with a complete line. The driver has already turned ERROR into the
// error state, except in stClass20PageStatus, where it means a refused page.
bool RunClass2State(TFaxSender* s, const TSenderEvent& /*ev*/) {
  TFaxModemState& m = Mod(s);
  TFaxSession& ses = Ses(s);
  switch (s->State) {
    case stClass2Select:
      SetupStep(s, IsClass20(s) ? stFlowControl : stCapabilities, Class2LocalIDCommand(s));
      return true;
    case stFlowControl:
      SetupStep(s, stReporting, "AT+FLO=2");
      return true;
    case stReporting:
      SetupStep(s, stCapabilities, "AT+FNR=1,1,1,0");
      return true;
    case stCapabilities:
      SetupStep(s, stSetupDone, Class2CapabilityCommand(s));
      return true;
    case stSetupDone:
      SetupStep(s, stDial, {});
      return true;
    case stClass2Connect:
      Dialled(s);
      return true;
    case stClass2Session:
      Session(s);
      return true;
    case stClass2PageDone:
      m.ResponseLine.clear();
      m.LineMatch = 0;
      ArmTimeout(s, m.DataTimeout);
      ses.Status = scSendingEop;
      m.StatusPending = 1;
      // Verdict and hang-up code belong to one page; left over from the page before, they would
      // let a bare OK accept this one or fail it wrongly.
      s->PageVerdict = false;
      m.HangupReason = 0;
      s->State = IsClass20(s) ? stClass20PageStatus : stClass2PageOK;
      return true;
    case stClass2PageOK:
      if (ResponseHasOK(m)) {
        // Class 2 tells the remote here whether more pages come; for Class 2.0 PageEnd has already
        // done so with its closing character.
        SendCmd(s, AnotherPageFollows(s) ? "AT+FET=0" : "AT+FET=2");
        ArmTimeout(s, m.DataTimeout);
        s->State = stClass2PageStatus;
      } else {
        Fail(s, kErrMidSession);
      }
      return true;
    case stClass2PageStatus:
      PageStatus(s);
      return true;
    case stClass2Repeat:
      if (ResponseHasOK(m)) {
        RepeatPage(s);
      } else {
        Fail(s, kErrMidSession);
        m.StatusPending = 1;
      }
      return true;
    case stClass2NextPage:
      // Must agree with the answer given at the end of the page, so CurrentPage and SendingCover
      // may not change in between. With 3 pages, page 2 leads on to page 3 and page 3 to
      // stFaxDone.
      if (AnotherPageFollows(s)) {
        const int r = NextSendPage(s);
        if (r != 0) {
          Fail(s, r);
          return true;
        }
        SendCmd(s, "AT+FDT");
        s->State = stClass2Session;
      } else {
        s->State = stFaxDone;
      }
      return true;
    case stClass20PageStatus:
      PageStatus20(s);
      return true;
    case stClass20AskStatus:
      AskedStatus(s);
      return true;
    default:
      return false;
  }
}

}  // namespace vel::sender_detail
