// The receiver's Class 1 dialogue: our own T.30 as the called station.  CSI and DIS out,
// TSI and DCS in, the training check judged here (fewer than 10 % non-zero bytes is good),
// CFR or FTT, page data, the post-page command, MCF, and the wait for DCN.
#include <string>

#include "faxsession/class1_frames.h"
#include "faxsession/engine_util.h"
#include "faxsession/modem.h"
#include "faxsession/receiver.h"
#include "platform/comm/port.h"

namespace vel::receiver_detail {

namespace {

TFaxSession& S(TFaxReceiver* r) { return *r->Session; }
TFaxModemState& M(TFaxReceiver* r) { return *r->Modem; }

constexpr std::uint32_t kFrameSwitchPauseMs = 200;
constexpr std::uint32_t kCarrierEndPauseMs = 20;
constexpr std::uint32_t kTCFDLEPauseMs = 10;
constexpr std::uint32_t kFirstFrameTicks = 54;  // about 3 s, T.30's T4
constexpr std::uint8_t kTrainBadPercent = 10;

bool Has(std::string_view line, std::string_view text) { return LineHasResultText(line, text); }

// "AT+FRM=" and the negotiated modulation.  The training check is sent with V.17's long
// training, the page data after CFR or MCF with its short one, which T.31 names one above
// (146 for 145).
bool ReceiveData(TFaxReceiver* r, bool pageData) {
  std::string command = "AT+FRM=";
  std::string_view text = M(r).ModulationText.view();
  if (pageData && (text == "73" || text == "97" || text == "121" || text == "145")) {
    command += std::to_string(std::stoi(std::string(text)) + 1);
  } else {
    command += text;
  }
  return Sent(r, SendCommandQuick(r, command));
}

// The T.31 modem's "+FCERROR": the caller sent frames where a carrier was expected.
bool IsFrameCarrierError(std::string_view line) { return Has(line, "+FCERROR"); }

// DCS received (final): train at its speed.
void StartTraining(TFaxReceiver* r) {
  SetReceiveFlow(r, true);
  if (!ReceiveData(r, false)) return;
  r->State = rsC1TrainConnect;
  M(r).ResponseCountdown.Start(M(r).ResponseTimeout);
}

void ReadTCF(TFaxReceiver* r, TReceiverEvent event) {
  TFaxSession& s = S(r);
  TFaxModemState& m = M(r);
  SerialPort* port = SessionPort(r);
  if (event == TReceiverEvent::Data && port) {
    while (port->CharReady() && !m.ResponseCountdown.Expired()) {
      std::uint8_t c = 0;
      if (port->GetChar(c) != 0) break;
      ++s.BytesDone;
      if (c != 0) {
        ++m.TrainNonZero;
        r->ZeroRun = 0;
      } else if (++r->ZeroRun > r->LongestZeroRun) {
        r->LongestZeroRun = r->ZeroRun;
      }
      if (c != kFrameDLE) continue;
      DelayMs(kTCFDLEPauseMs);
      std::uint8_t next = 0;
      if (!port->CharReady() || port->GetChar(next) != 0 || next != kFrameETX) continue;
      const long percent = static_cast<long>(m.TrainNonZero) * 100 / s.BytesDone;
      // Errors spread through the whole check mean a line that garbles the pages as well,
      // however few they are: an unbroken half of zeros is asked for too.
      if (percent < kTrainBadPercent && 2L * r->LongestZeroRun >= s.BytesDone) {
        r->State = rsC1TrainGood;
        StartResponseTimer(r);
      } else {
        // The rest of the check and its carrier report mean nothing now.
        DrainInput(r);
        if (Sent(r, SendTransmitHDLC(r))) r->State = rsC1TrainBad;
      }
      return;
    }
  }
  if (m.ResponseCountdown.Expired()) {
    NotifyError(r, kErrFatalTimeout);
    r->State = rsError;
  }
}

// Accepting and the file, once per call (a DCS repeated after our CFR does not ask again).
void AcceptCall(TFaxReceiver* r) {
  if (r->Accepted) return;
  if (!RequestAccept(r)) {
    NotifyError(r, kErrFileRejected);
    M(r).StatusPending = 1;
    NotifyLog(r, lcReceiveSkipped);
    r->State = rsError;  // hangs up
    return;
  }
  r->Accepted = 1;
  if (CreateReceiveFile(r)) {
    NotifyLog(r, lcReceiveStarted);
    r->PageDisposition = pdNextPage;
    S(r).CurrentPage = 0;
  } else {
    NotifyError(r, S(r).ErrorCode);
    r->State = rsError;
  }
}

}  // namespace

bool IsPostPageCommand(std::uint8_t fcf) {
  // PRI-Q is answered as Q: no operator interrupt here.
  switch (fcf & 0xEE) {
    case 0x4E:  // MPS
    case 0x2E:  // EOP
    case 0x8E:  // EOM
      return true;
    default:
      return false;
  }
}

bool TakeClass1Frame(TFaxReceiver* r) {
  bool retrain = false, finalFrame = false;
  const int result = ParseFrame(r, retrain, finalFrame);
  if (result == kErrCancelRequested) {
    if (r->State == rsC1WaitDCN) {
      S(r).ErrorCode = 0;
      return false;
    }
    NotifyError(r, kErrCancelRequested);
    r->State = rsError;
    return true;
  }
  if (retrain) {
    DelayMs(kFrameSwitchPauseMs);
    if (!Sent(r, SendReceiveHDLC(r))) return true;
    r->State = rsC1ReceiveFrames;
  }
  return false;
}

void StepClass1(TFaxReceiver* r, TReceiverEvent event, std::string_view line) {
  TFaxSession& s = S(r);
  TFaxModemState& m = M(r);
  switch (r->State) {
    case rsClass1Select:
      if (Has(line, "OK")) {
        SwitchBaud(r, true);
        StopTimeout(r);
        r->State = rsWaitRings;
        s.Status = scAwaitingCall;
      } else {
        NotifyError(r, kErrModemInit);
        r->State = rsError;
      }
      break;

    case rsC1Connect:
      if (Has(line, "CONNECT")) {
        if (!Sent(r, WriteCSI(r))) break;
        r->State = rsC1SendDIS;
      }
      StartResponseTimer(r);
      break;

    case rsC1SendDIS:
      if (Has(line, "CONNECT")) {
        if (!Sent(r, WriteDISorDCS(r, true))) break;
        StartResponseTimer(r);
      } else if (Has(line, "OK")) {
        DelayMs(kFrameSwitchPauseMs);
        DelayMs(kFrameSwitchPauseMs);
        if (!Sent(r, SendReceiveHDLC(r))) break;
        ArmTimeout(r, kFirstFrameTicks);
        r->State = rsC1ReceiveFrames;
      } else {
        StartResponseTimer(r);
      }
      break;

    case rsC1ReceiveFrames:
      if (Has(line, "OK")) {
        if (m.FinalFrame)
          StartTraining(r);
        else
          if (!Sent(r, SendReceiveHDLC(r))) break;
      } else {
        StartResponseTimer(r);
      }
      break;

    case rsC1Retry:
      ++m.PostPageTries;
      if (m.PostPageTries <= 3) {
        if (!Command(r, "AT\r")) break;
        r->State = rsC1RetryFrames;
      } else {
        NotifyError(r, kErrFatalTimeout);
        r->State = rsError;
      }
      break;

    case rsC1RetryFrames:
      if (!Sent(r, SendTransmitHDLC(r))) break;
      r->State = rsC1Connect;
      break;

    case rsC1TrainConnect:
      if (IsFrameCarrierError(line)) {
        if (!Sent(r, SendReceiveHDLC(r))) break;
        r->State = rsC1RepeatedFrames;
      } else if (Has(line, "CONNECT")) {
        r->State = rsC1ReadTCF;
        s.BytesDone = 0;
        m.TrainNonZero = 0;
        r->ZeroRun = 0;
        r->LongestZeroRun = 0;
        m.ResponseCountdown.Start(m.ResponseTimeout);
      } else {
        StartResponseTimer(r);
      }
      break;

    case rsC1ReadTCF:
      ReadTCF(r, event);
      break;

    case rsC1RepeatedFrames:
      // The caller repeated a command we answered: a DCS trains again, a post-page command
      // gets its MCF again (the page was finished once already).
      if (Has(line, "OK")) {
        if (!m.FinalFrame) {
          if (!Sent(r, SendReceiveHDLC(r))) break;
        } else if ((m.LastFCF & 0xFE) == (fcfDCS & 0xFE)) {
          StartTraining(r);
        } else if (IsPostPageCommand(m.LastFCF)) {
          m.FinalFrame = 0;
          r->MorePages = (m.LastFCF & 0xEE) == 0x4E;
          if (!Sent(r, SendTransmitHDLC(r))) break;
          r->State = rsC1SendMCF;
        } else {
          if (!Sent(r, SendReceiveHDLC(r))) break;
        }
      } else {
        StartResponseTimer(r);
      }
      break;

    case rsC1TrainBad:
      if (Has(line, "CONNECT")) {
        if (!Sent(r, WriteSimpleFrame(r, fcfFTT))) break;
        if (m.ModulationText.view() == "24") {
          NotifyError(r, kErrTrainingFailed);
          r->State = rsError;
        } else {
          StartResponseTimer(r);
        }
      } else if (Has(line, "OK")) {
        if (!Sent(r, SendReceiveHDLC(r))) break;
        r->State = rsC1ReceiveFrames;
      } else {
        StartResponseTimer(r);
      }
      break;

    case rsC1TrainGood:
      if (Has(line, "RRIER")) {
        SetReceiveFlow(r, false);
        DelayMs(kCarrierEndPauseMs);
        if (!Sent(r, SendTransmitHDLC(r))) break;
        r->State = rsC1SendCFR;
      } else {
        StartResponseTimer(r);
      }
      break;

    case rsC1SendCFR:
      if (Has(line, "CONNECT")) {
        SetReceiveFlow(r, true);
        if (!Sent(r, WriteSimpleFrame(r, fcfCFR))) break;
        StartResponseTimer(r);
      } else if (Has(line, "OK")) {
        if (!ReceiveData(r, true)) break;
        r->State = rsC1PageConnect;
        AcceptCall(r);
      } else {
        StartResponseTimer(r);
      }
      break;

    case rsC1PageConnect:
      if (IsFrameCarrierError(line)) {
        if (!Sent(r, SendReceiveHDLC(r))) break;
        r->State = rsC1RepeatedFrames;
      } else if (Has(line, "CONNECT")) {
        r->State = rsPageStart;
      } else {
        StartResponseTimer(r);
      }
      break;

    case rsC1PageCarrierEnd:
      if (Has(line, "RRIER")) {
        if (!Sent(r, SendReceiveHDLC(r))) break;
        r->State = rsC1PostPage;
      } else {
        StartResponseTimer(r);
      }
      break;

    case rsC1PostPage:
      if (Has(line, "OK")) {
        if (m.FinalFrame) {
          m.FinalFrame = 0;
          r->MorePages = (m.LastFCF & 0xEE) == 0x4E;
          // Finished and confirmed at once: the caller repeats its command after 3 s.
          r->State = rsC1FinishPage;
          s.Status = scAwaitingPageEnd;
          m.StatusPending = 1;
        } else {
          if (!Sent(r, SendReceiveHDLC(r))) break;
        }
      } else {
        StartResponseTimer(r);
      }
      break;

    case rsC1FinishPage: {
      const int result = FinishReceivedPage(r);
      if (result != 0) {
        NotifyError(r, result);
        r->State = rsError;
        break;
      }
      if (!Sent(r, SendTransmitHDLC(r))) break;
      r->State = rsC1SendMCF;
      s.Status = scAwaitingDocEnd;
      m.StatusPending = 1;
      break;
    }

    case rsC1SendMCF:
      if (Has(line, "CONNECT")) {
        if (!Sent(r, WriteSimpleFrame(r, fcfMCF))) break;
        StartResponseTimer(r);
      } else if (Has(line, "OK")) {
        if (r->MorePages) {
          if (!ReceiveData(r, true)) break;
          r->PageDisposition = pdNextPage;
          r->State = rsC1PageConnect;
        } else {
          DelayMs(kFrameSwitchPauseMs);
          if (!Sent(r, SendReceiveHDLC(r))) break;
          r->State = rsC1WaitDCN;
          m.FinalFrame = 0;
          // A repeated EOP is confirmed again without a second end of the document.
          if (m.APFFile.IsOpen()) EndDocument(r);
          s.Status = scAwaitingHangup;
          m.StatusPending = 1;
        }
      } else {
        StartResponseTimer(r);
      }
      break;

    case rsC1WaitDCN:
      if (Has(line, "OK")) {
        if (!m.FinalFrame) {
          if (!Sent(r, SendReceiveHDLC(r))) break;
        } else if (IsPostPageCommand(m.LastFCF)) {
          // Our MCF was lost: the caller asks again.
          m.FinalFrame = 0;
          r->MorePages = 0;
          if (!Sent(r, SendTransmitHDLC(r))) break;
          r->State = rsC1SendMCF;
        } else {
          if (!Command(r, "ATH")) break;
          r->State = rsC1HangupOK;
        }
      } else {
        StartResponseTimer(r);
      }
      break;

    case rsC1HangupOK:
      if (Has(line, "OK")) {
        s.Status = scClass2HangupSeen;
        m.StatusPending = 1;
        r->State = rsEndCall;
      } else {
        StartResponseTimer(r);
      }
      break;

    default:
      break;
  }
}

}  // namespace vel::receiver_detail
