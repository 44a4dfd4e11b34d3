// The sender's Class 1 dialogue: the class command, the call set-up (frames, training,
// confirmation), and the exchange after each page (post-page message, the remote's
// verdict, disconnect).
#include <string>

#include "faxsession/class1_frames.h"
#include "faxsession/engine_util.h"
#include "faxsession/line_hangup.h"
#include "faxsession/modem.h"
#include "faxsession/sender.h"
#include "faxsession/sender_internal.h"
#include "platform/comm/port.h"

namespace vel::sender_detail {

namespace {

// The Ms values are pauses given to DelayMs. The Ticks values go to ArmTimeout, where a step needs
// its own limit instead of the usual response timer.
constexpr std::uint32_t kFrameTurnMs = 200;
constexpr std::uint32_t kPostPageRetryMs = 500;
constexpr std::uint32_t kPageConnectXonTicks = 18;
constexpr std::uint32_t kPostPageAnswerTicks = 54;
constexpr std::uint32_t kHangupTicks = 26;
constexpr int kPostPageTriesMax = 3;

void Restart(TFaxSender* s) { StartResponseTimer(s); }

// A frame goes out whole or not at all; one that could not be put ends the job.
bool Sent(TFaxSender* s, int result) {
  if (result == 0) return true;
  Fail(s, result);
  return false;
}

// The modulation of page data: at the V.17 rates the image follows a successful training
// check with the short training (T.30), which receivers such as spandsp's expect there; the
// training check itself always trains long.
std::string PageModulation(std::string_view text) {
  // Only these four codes change: "145" trains long for the check and becomes "146" for the page.
  // Any other text, "96" for example, comes back unchanged, so check and page then use the same
  // code.
  if (text == "145") return "146";
  if (text == "121") return "122";
  if (text == "97") return "98";
  if (text == "73") return "74";
  return std::string(text);
}

void SendTrainCommand(TFaxSender* s, bool pageData) {
  std::string cmd = "AT+FTM=";
  const std::string_view text = Mod(s).ModulationText.view();
  cmd += pageData ? PageModulation(text) : std::string(text);
  SendCmdQuick(s, cmd);
}

// Does nothing unless the session's SoftwareFlow option is set. It is switched on before the
// training data is written and off again before the remote's frames are read.
void SoftwareFlowForSending(TFaxSender* s, bool on) {
  if (!(Ses(s).Options & SoftwareFlow)) return;
  if (SerialPort* port = SessionPort(s)) port->SetSoftwareFlow(on, 0, 0, kSwFlowTransmit);
}

// State 11: the answer to the dial command and the called station's frames.
void Connect(TFaxSender* s) {
  // CONNECT means a frame is arriving and OK that it has ended. FinalFrame then decides: more
  // frames are asked for until the last one is in, and only then does the sender take its turn
  // with TSI.
  TFaxModemState& m = Mod(s);
  if (ResponseHasConnect(m)) {
    Restart(s);
  } else if (ResponseHasOK(m)) {
    if (m.FinalFrame) {
      DelayMs(kFrameTurnMs);
      SendTxHDLC(s);
      m.FinalFrame = 0;
      s->State = stClass1TSI;
    } else {
      SendRxHDLC(s);
    }
  } else if (ResponseHasText(m, "BUSY") || ResponseHasText(m, "ANSWER")) {
    // A call nobody answered is handled by the same rule as a busy line.
    BusyRule(s, true);
  } else if (ResponseHasText(m, "VOICE")) {
    Fail(s, kErrVoice);
  } else if (ResponseHasText(m, "NO DIAL")) {
    Fail(s, kErrNoDialTone);
  } else if (ResponseHasNoCarrier(m)) {
    Fail(s, kErrNoConnect);
  } else {
    Restart(s);
  }
}

// State 34 on the final frame of the remote's answer to the post-page message.
void ActOnPostPageAnswer(TFaxSender* s) {
  TFaxModemState& m = Mod(s);
  // Bit 0 is masked off here and in the constants below, so an answer matches whichever way that
  // bit is set.
  const std::uint8_t fcf = m.LastFCF & 0xFE;
  const bool mcf = fcf == (fcfMCF & 0xFE);
  const bool rtp = fcf == (fcfRTP & 0xFE);
  if (!mcf && !rtp) return;
  // After the last page both answers lead to the disconnect frame, since there is nothing left to
  // train for.
  if (!AnotherPageFollows(s)) {
    SendTxHDLC(s);
    s->State = stDCNConnect;
    return;
  }
  // Both answers move on to the next page; RTP differs only in that training is done again before
  // it.
  const int r = NextSendPage(s);
  if (r != 0) {
    Fail(s, r);
    return;
  }
  if (mcf) {
    // The next page starts without a new negotiation.
    SendTrainCommand(s, true);
    s->State = stClass1PageConnect;
  } else {
    // Retraining resumes at DCS; TSI is not sent a second time.
    SendTxHDLC(s);
    s->State = stClass1DCS;
  }
}

}  // namespace

// Each state handles the answer to what the state before it sent, so a command and its state
// change belong together. True means the state belongs to this dialogue, even if the line changed
// nothing or the job failed.
bool RunClass1State(TFaxSender* s, const TSenderEvent& /*ev*/) {
  TFaxModemState& m = Mod(s);
  TFaxSession& ses = Ses(s);
  switch (s->State) {
    case stClass1Select:
      if (ResponseHasOK(m)) {
        s->State = stDial;
      } else {
        Fail(s, kErrModemInit);
      }
      return true;
    case stClass1Connect:
      Connect(s);
      return true;
    case stClass1TSI:
      if (ResponseHasConnect(m)) {
        if (!Sent(s, WriteTSI(s))) return true;
        Restart(s);
        // No new command is needed: TSI is not the last frame, so the modem answers it with
        // another CONNECT, which the DCS state waits for.
        s->State = stClass1DCS;
      } else {
        Restart(s);
      }
      return true;
    case stClass1DCS:
      if (ResponseHasConnect(m)) {
        if (!Sent(s, WriteDISorDCS(s, false))) return true;
        Restart(s);
        s->State = stClass1TrainCommand;
      } else {
        Restart(s);
      }
      return true;
    case stClass1TrainCommand:
      if (ResponseHasOK(m)) {
        SendTrainCommand(s, false);
        s->State = stClass1TCF;
      } else {
        Restart(s);
      }
      return true;
    case stClass1TCF:
      if (ResponseHasConnect(m)) {
        SoftwareFlowForSending(s, true);
        if (!Sent(s, WriteTCF(s))) return true;
        Restart(s);
        s->State = stClass1TCFDone;
      } else {
        Restart(s);
      }
      return true;
    case stClass1TCFDone:
      // Any other line leaves the timer running.
      if (ResponseHasOK(m)) {
        SoftwareFlowForSending(s, false);
        DelayMs(kFrameTurnMs);
        SendRxHDLC(s);
        // Cleared for each training round, so a confirmation from an earlier round cannot release
        // the page.
        m.CFRReceived = 0;
        s->State = stClass1CFR;
      }
      return true;
    case stClass1CFR:
      if (ResponseHasOK(m)) {
        // Both are needed: the confirmation must have come, and the remote must have finished its
        // last frame, before the line turns round for page data.
        if (m.FinalFrame && m.CFRReceived) {
          DelayMs(kFrameTurnMs);
          SendTrainCommand(s, true);
          m.FinalFrame = 0;
          s->State = stClass1PageConnect;
        } else if (m.FinalFrame) {
          // No confirmation: the DCS and training again.
          DelayMs(kFrameTurnMs);
          m.FinalFrame = 0;
          SendTxHDLC(s);
          s->State = stClass1DCS;
        } else {
          SendRxHDLC(s);
        }
      } else {
        Restart(s);
      }
      return true;
    case stClass1PageConnect:
      if (ResponseHasConnect(m)) {
        ArmTimeout(s, kPageConnectXonTicks);
        s->State = stXonWait;
      } else {
        Restart(s);
      }
      return true;
    case stPostPageOK:
      if (ResponseHasOK(m)) {
        // Reset here only, so repeats of one page's message share a single count.
        m.PostPageTries = 0;
        ses.Status = scSendingEop;
        s->State = stPostPageSend;
      } else {
        Restart(s);
      }
      return true;
    case stPostPageSend:
      // This step acts on entry, whatever the line says. Tries 1, 2 and 3 send the message; the
      // fourth entry finds 4 > 3 and ends the job.
      m.PostPageTries += 1;
      if (m.PostPageTries > kPostPageTriesMax) {
        Fail(s, kErrFatalTimeout);
        m.StatusPending = 1;
        return true;
      }
      DelayMs(kPostPageRetryMs);
      SendTxHDLC(s);
      s->State = stPostPageFrame;
      return true;
    case stPostPageFrame:
      if (ResponseHasConnect(m)) {
        // ActOnPostPageAnswer asks AnotherPageFollows again, so the page must not advance between
        // this frame and its answer.
        if (!Sent(s, WriteSimpleFrame(s, AnotherPageFollows(s) ? fcfMPS : fcfEOP))) return true;
        Restart(s);
        s->State = stPostPageSent;
      } else {
        Restart(s);
      }
      return true;
    case stPostPageSent:
      if (ResponseHasOK(m)) {
        DelayMs(kFrameTurnMs);
        SendRxHDLC(s);
        ArmTimeout(s, kPostPageAnswerTicks);
        s->State = stPostPageAnswer;
      } else {
        Restart(s);
      }
      return true;
    case stPostPageAnswer:
      if (ResponseHasConnect(m)) {
        Restart(s);
      } else if (ResponseHasError(m)) {
        // The repeat goes through stPostPageSend, so it is counted against the limit.
        s->State = stPostPageSend;
      } else if (ResponseHasOK(m)) {
        if (!m.FinalFrame) {
          SendRxHDLC(s);
        } else {
          // Cleared before acting, because the next exchange reads the same flag.
          m.FinalFrame = 0;
          ActOnPostPageAnswer(s);
        }
      } else {
        Restart(s);
      }
      return true;
    case stDCNConnect:
      if (ResponseHasConnect(m)) {
        if (!Sent(s, WriteSimpleFrame(s, fcfDCN))) return true;
        Restart(s);
        s->State = stDCNSent;
      } else {
        Restart(s);
      }
      return true;
    case stDCNSent:
      if (ResponseHasOK(m)) {
        SendCmd(s, "ATH");
        ArmTimeout(s, kHangupTicks);
        s->State = stHangupOK;
      } else {
        Restart(s);
      }
      return true;
    case stHangupOK:
      if (ResponseHasOK(m)) s->State = stFaxDone;
      else Restart(s);
      return true;
    default:
      return false;
  }
}

}  // namespace vel::sender_detail
