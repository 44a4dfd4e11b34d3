// The receiver's prepare step and the frame of its state machine: how an event becomes a
// step, status reports, reading response lines and frames, the time-out rule, and the states
// every fax class shares (preparing a call, rings, answering, page start and data, end of
// call, the error state).  The class-specific steps are in receiver_class1.cpp and
// receiver_class2.cpp.
//
// Each completed response line is examined once: the frame takes it out of ResponseLine and
// hands it to the step, so the text of one line (a remote ID holding "OK", say) is never
// read again as part of the next one.
#include <string>

#include "faxsession/engine_util.h"
#include "faxsession/fax_class.h"
#include "faxsession/modem.h"
#include "faxsession/receiver.h"
#include "faxsession/t30.h"
#include "platform/comm/port.h"

namespace vel {

using receiver_detail::TReceiverEvent;

namespace {

TFaxSession& S(TFaxReceiver* r) { return *r->Session; }
TFaxModemState& M(TFaxReceiver* r) { return *r->Modem; }

constexpr std::uint8_t kDC2 = 18;
constexpr std::uint32_t kHangupPauseMs = 1000;

// When the step of a state runs after a step chose it.
enum class TNext { AtOnce, Pending, Event };

bool IsResponseState(std::uint8_t state) {
  switch (state) {
    case rsPrepareCall:
    case rsAnswer:
    case rsC1Retry:
    case rsC1RetryFrames:
    case rsC1ReadTCF:
    case rsPageStart:
    case rsPageData:
    case rsC1FinishPage:
    case rsEndCall:
    case rsError:
    case rsFinished:
      return false;
    default:
      return true;
  }
}

TNext NextOf(std::uint8_t state) {
  switch (state) {
    case rsPrepareCall:
    case rsAnswer:
    case rsPageStart:
    case rsC1FinishPage:
    case rsEndCall:
    case rsError:
      return TNext::AtOnce;
    case rsC1Retry:
    case rsC1RetryFrames:
    case rsC1ReadTCF:
    case rsFinished:
      return TNext::Event;
    default:
      return TNext::Pending;
  }
}

void ArmTimer(TFaxReceiver* r, std::uint32_t ticks, bool active = true) {
  if (S(r).TimeoutTimer <= 0) return;
  if (SerialPort* port = SessionPort(r)) port->ArmTimerTrigger(S(r).TimeoutTimer, ticks, active);
}

// Reads one response line (true: complete, or a frame forced the error state).  The line
// is left in ResponseLine for the frame to take.
bool ReadReceiverResponse(TFaxReceiver* r) {
  SerialPort* port = SessionPort(r);
  TFaxModemState& m = M(r);
  if (!port) return false;
  const bool class2 = receiver_detail::IsClass2(r);
  while (port->CharReady()) {
    std::uint8_t c = 0;
    if (port->GetChar(c) != 0) break;
    switch (FeedClass1Byte(m, c)) {
      case TClass1Input::ciLine: {
        const std::string_view line = m.ResponseLine.view();
        // A T.31 modem says "+FCERROR" when frames come instead of the expected carrier:
        // the states that wait for page data or training take it as a repeated command.
        if (!class2 && LineHasResultText(line, "+FCERROR") &&
            (r->State == rsC1TrainConnect || r->State == rsC1PageConnect))
          return true;
        if (LineHasResultText(line, "ERROR")) {
          NotifyError(r, kErrBadModemResponse);
          r->State = rsError;
        } else if (class2 && ResponseHasHangup(m) && r->State != rsC2Hangup) {
          m.HangupReason = static_cast<std::uint16_t>(receiver_detail::HangupCodeOf(r, line));
          NotifyError(r, kErrMidSession);
          r->State = rsError;
        }
        return true;
      }
      case TClass1Input::ciFrame:
        if (class2) {
          ResetFrameBuffer(m.Frame);
        } else if (receiver_detail::TakeClass1Frame(r)) {
          return true;
        }
        break;
      case TClass1Input::ciNone:
        break;
    }
  }
  return false;
}

// ---- shared steps ---------------------------------------------------------------------------

void StepPrepareCall(TFaxReceiver* r) {
  TFaxSession& s = S(r);
  TFaxModemState& m = M(r);
  m.ReceiveCount = 0;
  r->LastDataByte = 255;
  m.ResponseLine.clear();
  m.LineMatch = 0;
  ResetFrameBuffer(m.Frame);
  r->PageDisposition = pdNewDocument;
  s.CurrentPage = 0;
  m.RingCount = 0;
  s.BytesDone = 0;
  s.RemoteID.clear();
  s.PhoneNumber.clear();
  s.FaxFile.clear();
  // Retries are counted per call: a receiver that once needed three would fail every later call.
  m.PostPageTries = 0;
  m.FinalFrame = 0;
  r->PageInProgress = 0;
  r->FileNamed = 0;
  r->Accepted = 0;
  r->PageRefused = 0;
  if (r->ConstantStatus && !r->FirstStatusSent) {
    r->FirstStatusSent = 1;
    NotifyStatus(r, true, false);
  }
  receiver_detail::SetReceiveFlow(r, false);
  if (SerialPort* port = SessionPort(r)) port->SetDtrRts(true, true);
  if (s.FaxClass == fcClass1) {
    r->State = rsClass1Select;
    if (!receiver_detail::Command(r, "AT+FCLASS=1")) return;
  } else {
    r->State = rsClass2Select;
    if (!receiver_detail::Command(r, m.Class2Names[c2ClassCommand].view())) return;
  }
  ArmTimer(r, m.ResponseTimeout);
}

void StepWaitRings(TFaxReceiver* r, std::string_view line) {
  TFaxModemState& m = M(r);
  if (LineHasResultText(line, "RING")) {
    ++m.RingCount;
    if (m.RingCount >= m.AnswerOnRing) {
      r->PageDisposition = pdNewDocument;
      r->State = rsAnswer;
      if (!r->FirstStatusSent) {
        r->FirstStatusSent = 1;
        NotifyStatus(r, true, false);
      }
    }
    // A caller that stops ringing short of the answer is forgotten when this runs out.
    ArmTimer(r, m.ResponseTimeout);
  } else if (LineHasResultText(line, "NO C")) {
    S(r).Status = scCallNotConnected;
    m.StatusPending = 1;
  } else if (LineHasResultText(line, "CONNECT")) {
    NotifyError(r, kErrDataCall);
    r->State = rsError;
  } else if (LineHasResultText(line, "VOICE")) {
    NotifyError(r, kErrVoice);
    r->State = rsError;
  }
  // Anything else (caller ID lines, a late OK) is no call event and changes nothing.
}

void StepAnswer(TFaxReceiver* r) {
  TFaxModemState& m = M(r);
  if (!receiver_detail::Command(r, "ATA")) return;
  ArmTimer(r, m.DialWait);
  m.ResponseCountdown.Start(static_cast<std::int32_t>(m.DialWait));
  S(r).Status = scAnsweringCall;
  m.StatusPending = 1;
  r->State = receiver_detail::IsClass2(r) ? rsC2Connect : rsC1Connect;
}

void StepPageStart(TFaxReceiver* r) {
  TFaxSession& s = S(r);
  TFaxModemState& m = M(r);
  ++s.CurrentPage;
  r->PageRefused = 0;
  if (r->PageDisposition == pdNewDocument) {
    // The document before this one is complete: it gets its own log 5.
    if (m.APFFile.IsOpen() && !s.FaxFile.empty()) receiver_detail::EndDocument(r);
    CloseReceiveFile(r);
    if (!CreateReceiveFile(r)) {
      NotifyError(r, s.ErrorCode);
      r->State = rsError;
      return;
    }
    NotifyLog(r, lcReceiveStarted);
  }
  if (r->PageDisposition == pdNextPage || r->PageDisposition == pdNewDocument) {
    s.ErrorCode = StartReceivedPage(r);
    if (s.ErrorCode != 0) {
      NotifyError(r, s.ErrorCode);
      r->State = rsError;
      return;
    }
  }
  m.ReceiveCount = 0;
  r->LastDataByte = 255;
  ArmTimer(r, m.DataTimeout);
  s.BytesDone = 0;
  if (receiver_detail::IsClass2(r)) {
    // DC2 tells the modem to deliver the page data.
    SerialPort* port = SessionPort(r);
    if (!receiver_detail::Sent(r, port ? port->PutChar(kDC2) : kErrPortNotOpen)) return;
  }
  r->State = rsPageData;
  s.Status = scReceivingPageData;
  m.StatusPending = 1;
}

void StepPageData(TFaxReceiver* r, TReceiverEvent event) {
  TFaxSession& s = S(r);
  TFaxModemState& m = M(r);
  if (event == TReceiverEvent::Timeout) {
    // The data stopped without a word from the modem.
    NotifyError(r, kErrFatalTimeout);
    r->State = rsError;
    return;
  }
  if (event != TReceiverEvent::Data || !ReadPageData(r)) return;
  if (s.ErrorCode == 0) {
    r->LastDataByte = 255;
    s.Status = scReceivingPageData;
    m.StatusPending = 1;
    StartResponseTimer(r);
    receiver_detail::SetReceiveFlow(r, false);
    r->State = receiver_detail::IsClass2(r) ? rsC2PageEnd : rsC1PageCarrierEnd;
  } else {
    r->State = rsError;
    m.StatusPending = 1;
  }
}

void StepEndCall(TFaxReceiver* r) {
  SwitchBaud(r, false);
  if (r->OneFax) {
    CloseFaxSession(r);
    M(r).ModemInitialised = 0;
    r->State = rsFinished;
    return;
  }
  if (!r->ConstantStatus) {
    NotifyStatus(r, false, true);
    r->FirstStatusSent = 0;
  }
  r->State = rsPrepareCall;
}

void StepError(TFaxReceiver* r, bool abort) {
  TFaxSession& s = S(r);
  if (!s.FaxFile.empty()) {
    // The page in progress keeps what arrived of it; the error code of the call stays.
    receiver_detail::FlushQuietly(r);
    if (r->PageInProgress) FinishReceivedPage(r);
    CloseReceiveFile(r);
    NotifyLog(r, lcReceiveFailed);
  } else if (r->FileNamed) {
    // The name was not ours to fill; the owner still learns that the call failed.
    CloseReceiveFile(r);
    NotifyLog(r, lcReceiveFailed);
  }
  r->FileNamed = 0;
  r->PageInProgress = 0;
  receiver_detail::HangUpReceiver(r);
  if ((r->FirstStatusSent && !r->ConstantStatus) || abort) {
    NotifyStatus(r, false, true);
    r->FirstStatusSent = 0;
  }
  if ((s.Options & ExitOnError) || abort || r->PortFailed) {
    CloseFaxSession(r);
    M(r).ModemInitialised = 0;
    r->State = rsFinished;
  } else {
    r->State = rsPrepareCall;
  }
}

// The time-out of a response state.  True when a step is to run for the state it leaves.
bool ApplyTimeoutRule(TFaxReceiver* r) {
  TFaxModemState& m = M(r);
  switch (r->State) {
    case rsWaitRings:
      // The rings stopped short of the answer: the next call counts from the start.
      m.RingCount = 0;
      return false;
    case rsC1Connect:
      if (m.PostPageTries > 0) {
        r->State = rsC1Retry;
        return true;
      }
      break;
    case rsC1ReceiveFrames:
      r->State = rsC1Retry;
      return true;
    case rsC1WaitDCN:
      // The fax is complete; the modem must not stay off hook in AT+FRH=3.
      receiver_detail::HangUpReceiver(r);
      r->State = rsEndCall;
      return true;
    default:
      break;
  }
  NotifyError(r, kErrFatalTimeout);
  r->State = rsError;
  return true;
}

TReceiverEvent EventOf(TFaxReceiver* r, std::uint32_t message, std::uintptr_t wParam) {
  const TFaxSession& s = S(r);
  const auto handle = static_cast<std::int32_t>(wParam);
  switch (message) {
    case 0:
      return wParam == 0 ? TReceiverEvent::Data : TReceiverEvent::Other;
    case kPortDataMessage:
      return TReceiverEvent::Data;
    case kPortTimerMessage:
      if (handle == s.TimeoutTimer) return TReceiverEvent::Timeout;
      if (handle == s.StatusTimer) return TReceiverEvent::Status;
      return TReceiverEvent::Other;
    case kPortStatusMessage:
      // The receiver arms no output trigger.
      return TReceiverEvent::Other;
    case FXM_ABORT:
      return TReceiverEvent::Abort;
    default:
      return TReceiverEvent::Other;
  }
}

// Runs the step of the current state.
void RunStep(TFaxReceiver* r, TReceiverEvent event, std::string_view line, bool abort) {
  switch (r->State) {
    case rsPrepareCall: StepPrepareCall(r); break;
    case rsWaitRings: StepWaitRings(r, line); break;
    case rsAnswer: StepAnswer(r); break;
    case rsPageStart: StepPageStart(r); break;
    case rsPageData: StepPageData(r, event); break;
    case rsEndCall: StepEndCall(r); break;
    case rsError: StepError(r, abort); break;
    case rsFinished: break;
    default:
      if (receiver_detail::IsClass2(r))
        receiver_detail::StepClass2(r, line);
      else
        receiver_detail::StepClass1(r, event, line);
      break;
  }
}

}  // namespace

// ---- shared helpers -------------------------------------------------------------------------

namespace receiver_detail {

bool IsClass2(const TFaxReceiver* r) {
  return r->Session->FaxClass == fcClass2 || r->Session->FaxClass == fcClass2_0;
}

void SetReceiveFlow(TFaxReceiver* r, bool on) {
  if (!(S(r).Options & SoftwareFlow)) return;
  if (SerialPort* port = SessionPort(r)) port->SetSoftwareFlow(on, 6144, 2048, kSwFlowReceive);
}

bool Command(TFaxReceiver* r, std::string_view command) { return Sent(r, SendCommand(r, command)); }

int HangupCodeOf(TFaxReceiver* r, std::string_view line) {
  return ParseHangupCode(line, S(r).FaxClass == fcClass2_0);
}

bool Sent(TFaxReceiver* r, int putResult) {
  if (putResult == 0) return true;
  // Nothing of it reached the modem: the call cannot go on, nor can a next one.
  NotifyError(r, putResult);
  r->PortFailed = 1;
  r->State = rsError;
  return false;
}

void HangUpReceiver(TFaxReceiver* r) {
  SerialPort* port = SessionPort(r);
  ResetModemLine(r);
  DelayMs(kHangupPauseMs);
  if (port) port->PutString("+++");
  DelayMs(kHangupPauseMs);
  // The hang-up goes on whatever the port says: there is nothing left to end the call with.
  static_cast<void>(SendCommand(r, "ATH"));
  DelayMs(kHangupPauseMs);
  if (port) port->FlushInput();
}

void EndDocument(TFaxReceiver* r) {
  CloseReceiveFile(r);
  NotifyLog(r, lcReceiveFinished);
  S(r).FaxFile.clear();
  r->FileNamed = 0;
}

void ArmTimeout(TFaxReceiver* r, std::uint32_t ticks) { ArmTimer(r, ticks, true); }
void StopTimeout(TFaxReceiver* r) { ArmTimer(r, M(r).ResponseTimeout, false); }

}  // namespace receiver_detail

// ---- prepare step ---------------------------------------------------------------------------

void PrepareReceiver(TFaxEngine* engine) {
  auto* r = static_cast<TFaxReceiver*>(engine);
  TFaxSession& s = S(r);
  TFaxModemState& m = M(r);
  r->State = rsPrepareCall;
  s.ErrorCode = 0;
  s.Status = 0;
  if (s.FaxClass == fcUnknown || s.FaxClass == fcDetect) {
    if (ChooseFaxClass(r, fcDetect) == fcUnknown) {
      NotifyError(r, kErrBadModemResponse);
      return;
    }
  }
  if (receiver_detail::IsClass2(r)) SetClass2Names(r, s.FaxClass == fcClass2_0);

  SerialPort* port = SessionPort(r);
  if (!port) {
    NotifyError(r, kErrBadModemResponse);
    return;
  }
  DispatchSuspension suspended(port);
  auto fail = [&] {
    NotifyError(r, kErrBadModemResponse);
    port->FlushInput();
  };

  if (!m.ModemInitialised) {
    if (!m.ModemInit.empty() && !SendCommandWait(r, m.ModemInit.view())) return fail();
    if (!SendCommandWait(r, m.BuiltInInit.view())) return fail();
    m.ModemInitialised = 1;
  }
  if (s.FaxClass == fcClass1) {
    if (!SendCommandWait(r, "AT+FCLASS=1")) return fail();
    SwitchBaud(r, true);
    QueryClass1Modulations(r, false);
    LimitModulationToDesired(m);
  } else {
    if (!SendCommandWait(r, m.Class2Names[c2ClassCommand].view())) return fail();
    SwitchBaud(r, true);
    if (!SendCommandWait(r, "AT+FCR=1")) return fail();
    if (!SendCommandWait(r, Class2LocalIDCommand(r))) return fail();
    std::string faa = "AT+FAA=";
    faa.push_back(m.FaxAndData == '1' ? '1' : '0');
    if (!SendCommandWait(r, faa)) return fail();
  }
  s.Running = 1;
  port->FlushInput();
}

// ---- the state machine ----------------------------------------------------------------------

void ReceiverStateMachine(std::uintptr_t /*window*/, std::uint32_t message, std::uintptr_t wParam,
                          std::intptr_t lParam) {
  auto* r = static_cast<TFaxReceiver*>(FindFaxEngine(lParam));
  if (!r || !r->Session || !r->Modem) return;
  TFaxSession& s = S(r);
  TFaxModemState& m = M(r);
  TReceiverEvent event = EventOf(r, message, wParam);
  if (event == TReceiverEvent::Other) return;
  // A finished session and the error state (which runs to its end in the entry that chose
  // it) take no further steps; an abort after the finish does nothing.
  if (r->State == rsFinished || r->State == rsError) return;
  SerialPort* port = SessionPort(r);

  bool abort = event == TReceiverEvent::Abort;
  for (;;) {
    std::string line;
    if (abort) {
      s.Status = scUserAbort;
      s.ErrorCode = kErrCancelRequested;
      r->State = rsError;
    } else {
      if (event == TReceiverEvent::Status || m.StatusPending) {
        m.StatusPending = 0;
        NotifyStatus(r, false, false);
        if (s.StatusTimer > 0 && port) port->ArmTimerTrigger(s.StatusTimer, StatusIntervalTicks(r), true);
        if (event == TReceiverEvent::Status) return;
      }
      if (IsResponseState(r->State)) {
        const std::uint8_t before = r->State;
        if (event == TReceiverEvent::Data) {
          if (!ReadReceiverResponse(r)) return;
          // The line is taken out, so that it is examined once.
          line = m.ResponseLine.str();
          m.ResponseLine.clear();
          m.LineMatch = 0;
        } else if (event == TReceiverEvent::Timeout) {
          if (!ApplyTimeoutRule(r)) return;
        } else {
          return;
        }
        // A line that forced the error state is not a line for the state's step.
        if (r->State != before && r->State == rsError) line.clear();
      }
    }
    RunStep(r, event, line, abort);
    abort = false;
    switch (NextOf(r->State)) {
      case TNext::AtOnce:
        continue;
      case TNext::Pending:
        if (!port || !port->CharReady()) return;
        event = TReceiverEvent::Data;
        continue;
      case TNext::Event:
        return;
    }
  }
}

}  // namespace vel
