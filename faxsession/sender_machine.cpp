// The sender's prepare step, the driver of its state machine, the response reader, and the
// states every fax class shares: job start, dialling and redialling, page output, the end
// of a fax, the error state and the finish.
#include <algorithm>
#include <string>

#include "faxformat/apf.h"
#include "faxformat/t4_encode.h"
#include "faxformat/text_reader.h"
#include "faxsession/class1_frames.h"
#include "faxsession/engine_util.h"
#include "faxsession/fax_class.h"
#include "faxsession/line_hangup.h"
#include "faxsession/modem.h"
#include "faxsession/sender.h"
#include "faxsession/sender_internal.h"
#include "faxsession/t30.h"
#include "platform/comm/port.h"

namespace vel {

using namespace sender_detail;

namespace sender_detail {

StateKind KindOf(std::uint8_t state) noexcept {
  switch (state) {
    case stJobStart: case stFirstPage: case stDial: case stHeaderLine: case stCoverOpen: case stPageStart:
    case stPostPageSend: case stClass2PageDone: case stClass2NextPage: case stFaxDone: case stFinish: case stError:
      return StateKind::RunAtOnce;
    case stRedialWait: case stXonWait: case stOutputRoom: case stCoverText: case stPageData: case stPageEnd:
    case stFinished:
      return StateKind::AwaitEvent;
    default:
      return StateKind::AwaitResponse;
  }
}

bool IsDirectState(std::uint8_t state) noexcept {
  switch (state) {
    case stJobStart: case stFirstPage: case stDial: case stRedialWait: case stPostPageSend: case stClass2PageDone:
    case stClass2NextPage: case stFaxDone: case stFinish: case stError:
      return true;
    default:
      return state >= stXonWait && state <= stPageEnd;
  }
}

void Fail(TFaxSender* s, int code) {
  NotifyError(s, code);
  s->State = stError;
}

namespace {
void NotePut(TFaxSender* s, int result) {
  if (result != 0 && s->PutError == 0) s->PutError = result;
}
}  // namespace

void SendCmd(TFaxSender* s, std::string_view command) { NotePut(s, SendCommand(s, command)); }
void SendCmdQuick(TFaxSender* s, std::string_view command) { NotePut(s, SendCommandQuick(s, command)); }
void SendTxHDLC(TFaxSender* s) { NotePut(s, SendTransmitHDLC(s)); }
void SendRxHDLC(TFaxSender* s) { NotePut(s, SendReceiveHDLC(s)); }
void SendChars(TFaxSender* s, std::string_view text) { NotePut(s, SendModemChars(s, text)); }

bool IsClass1(TFaxSender* s) { return Ses(s).FaxClass == fcClass1; }
bool IsClass20(TFaxSender* s) { return Ses(s).FaxClass == fcClass2_0; }

bool AnotherPageFollows(TFaxSender* s) {
  const TFaxSession& ses = Ses(s);
  return !ses.FaxFile.empty() && (ses.SendingCover || Mod(s).APFHeader.PageCount > ses.CurrentPage);
}

void ArmTimeout(TFaxSender* s, std::uint32_t ticks) {
  if (SerialPort* port = SessionPort(s)) port->ArmTimerTrigger(Ses(s).TimeoutTimer, ticks, true);
}

void StopOutputTriggers(TFaxSender* s) {
  if (SerialPort* port = SessionPort(s)) {
    port->ArmStatusTrigger(Ses(s).OutFreeTrigger, 0, false);
    port->ArmStatusTrigger(Ses(s).OutUsedTrigger, 0, false);
  }
}

void ArmOutFree(TFaxSender* s, std::uint32_t level) {
  if (SerialPort* port = SessionPort(s)) {
    port->ArmStatusTrigger(Ses(s).OutUsedTrigger, 0, false);
    port->ArmStatusTrigger(Ses(s).OutFreeTrigger, level, true);
  }
}

void ArmOutUsed(TFaxSender* s, std::uint32_t level) {
  if (SerialPort* port = SessionPort(s)) {
    port->ArmStatusTrigger(Ses(s).OutFreeTrigger, 0, false);
    port->ArmStatusTrigger(Ses(s).OutUsedTrigger, level, true);
  }
}

int SenderHangupCode(TFaxSender* s) { return ParseHangupCode(Mod(s).ResponseLine.view(), IsClass20(s)); }

void BusyRule(TFaxSender* s, bool class1) {
  TFaxSession& ses = Ses(s);
  ses.DialAttemptsMade += 1;
  if (ses.DialAttempts == 0 || ses.DialAttempts > ses.DialAttemptsMade) {
    ses.Status = scRedialWait;
    Mod(s).StatusPending = 1;
    s->State = stRedialWait;
    ArmTimeout(s, ses.DialRetryWait);
    return;
  }
  NotifyStatus(s, false, false);
  if (ses.Options & AbortNoConnect) {
    Fail(s, kErrBusy);
    return;
  }
  // The call never connected: nothing to hang up; the next job is asked for.
  Mod(s).APFFile.Close();
  NotifyError(s, kErrBusy);
  NotifyLog(s, lcSendFailed);
  s->State = stJobStart;
  if (class1) ses.Status = scPreparingModem;
}

int RewindCurrentPage(TFaxSender* s) {
  TFaxSession& ses = Ses(s);
  s->Output.Clear();
  ses.BytesDone = 0;
  if (ses.SendingCover) {
    // The cover is opened again by its page's start (state 24), APF or text.
    if (s->CoverTextOpen) {
      s->CoverText.Close();
      s->CoverTextOpen = false;
    }
    return 0;
  }
  const int r = ReadSendPageHeader(s, ses.CurrentPage, false);
  if (r != 0) Fail(s, r);
  return r;
}

}  // namespace sender_detail

namespace {

SerialPort* PortOf(TFaxSender* s) { return SessionPort(s); }

// ---- the response reader ------------------------------------------------------------------

// Class 2/2.0 lines: CR LF ends a line; flow-control characters are not part of it.
bool FeedClass2Byte(TFaxModemState& m, std::uint8_t c) {
  if (c == kXon || c == kXoff) return false;
  AppendResponseChar(m.ResponseLine, static_cast<char>(c));
  if (!MatchResponseChar(m.LineMatch, static_cast<char>(c), "\r\n")) return false;
  m.ResponseLine = TrimLine(m.ResponseLine.view());
  return !m.ResponseLine.empty();
}

// A complete line: the errors every state but a few treats alike.
void CheckResponseLine(TFaxSender* s) {
  TFaxModemState& m = Mod(s);
  const std::uint8_t st = s->State;
  if (ResponseHasError(m)) {
    // After a post-page message ERROR means "send it again"; after the Class 2.0 end of
    // page it means the page was refused, which state 43 asks about.
    if (st != stPostPageFrame && st != stPostPageAnswer && st != stClass20PageStatus) Fail(s, kErrBadModemResponse);
    return;
  }
  if (!IsClass1(s) && ResponseHasHangup(m) && st != stClass2PageStatus && st != stClass20PageStatus) {
    NotifyError(s, kErrBadModemResponse);
    m.HangupReason = static_cast<std::uint16_t>(SenderHangupCode(s));
    s->State = stError;
  }
}

// A Class 1 frame is complete in the frame buffer.  True when the step must run (the call
// ended), false when reading goes on.
bool TakeClass1Frame(TFaxSender* s) {
  TFaxModemState& m = Mod(s);
  bool retrain = false, finalFrame = false;
  const int code = ParseFrame(s, retrain, finalFrame);
  if (code != 0) {
    Fail(s, code);
    return true;
  }
  if (!retrain) return false;
  const bool refusedPage = (m.LastFCF & 0xFE) == fcfRTN;
  if (!NextLowerModulation(m)) {
    Fail(s, kErrTrainingFailed);
    return true;
  }
  // After RTN the refused page is sent again from its start, after the new training.
  if (refusedPage && RewindCurrentPage(s) != 0) return true;
  SendTxHDLC(s);
  if (s->PutError != 0) {
    const int code = s->PutError;
    s->PutError = 0;
    Fail(s, code);
    return true;
  }
  s->State = stClass1DCS;
  return false;
}

// Reads what is waiting; true when a complete line was seen (or a frame ended the call).
bool ReadResponse(TFaxSender* s) {
  SerialPort* port = PortOf(s);
  TFaxModemState& m = Mod(s);
  if (!port) return false;
  const bool class1 = IsClass1(s);
  while (port->CharReady()) {
    std::uint8_t c = 0;
    if (port->GetChar(c) != 0) break;
    if (class1) {
      switch (FeedClass1Byte(m, c)) {
        case TClass1Input::ciLine:
          CheckResponseLine(s);
          return true;
        case TClass1Input::ciFrame:
          if (TakeClass1Frame(s)) return true;
          break;
        case TClass1Input::ciNone:
          break;
      }
    } else if (FeedClass2Byte(m, c)) {
      CheckResponseLine(s);
      return true;
    }
  }
  return false;
}

// ---- page rows --------------------------------------------------------------------------

TTextReaderData& TextData(TFaxSender* s) { return *s->TextEngine->ReaderAs<TTextReaderData>(); }

// Text as the font takes it: Windows-1252 bytes (a UTF-8 text is converted).
std::string FontText(std::string_view text) {
  return IsValidUtf8(text) ? Utf8ToCp1252(text) : std::string(text);
}

// One glyph row of a text line, coded and queued as a coded line.
void SendTextRow(TFaxSender* s, std::string_view text, int row) {
  TFaxModemState& m = Mod(s);
  TConverterEngine& e = *s->TextEngine;
  m.ReceiveBuffer.fill(0);
  RenderTextRow(e, text, row, m.ReceiveBuffer.data(), m.ReceiveBuffer.size());
  EncodeFaxLine(e, m.ReceiveBuffer.data());
  SendStuffedLine(s, e.OutBuffer.get(), static_cast<std::size_t>(e.OutByteIndex));
}

// Tops the output up with zero fill to BufferMinimum + 1 bytes waiting.
void ZeroFill(TFaxSender* s) {
  SerialPort* port = PortOf(s);
  const std::size_t waiting = (port ? port->OutputUsed() : 0) + s->Output.Pending();
  if (waiting <= s->BufferMinimum) {
    const std::string zeros(s->BufferMinimum - waiting + 1, '\0');
    SendRaw(s, reinterpret_cast<const std::uint8_t*>(zeros.data()), zeros.size());
  }
}

std::uint32_t StatusTicks(TFaxSender* s, int times) {
  return static_cast<std::uint32_t>(times) * StatusIntervalTicks(s);
}

// Puts what is queued.  False when the job failed (the put's error is reported); `waiting`
// tells whether bytes are still queued (the OutFree trigger is then armed for them).
bool PumpOrWait(TFaxSender* s, bool& waiting) {
  const int r = PumpSenderOutput(s);
  if (r != 0) {
    Fail(s, r);
    return false;
  }
  waiting = s->Output.Pending() > 0;
  if (waiting) {
    ArmOutFree(s, static_cast<std::uint32_t>(std::min<std::size_t>(s->Output.Pending(), 4096)));
    ArmTimeout(s, Mod(s).DataTimeout);
  }
  return true;
}

void DropInput(TFaxSender* s) { DrainInput(s); }

// Ends the page data: the Class 1 frame end follows the data, then the buffer drains.
void EndPageData(TFaxSender* s) {
  if (IsClass1(s)) {
    const std::uint8_t end[2] = {static_cast<std::uint8_t>(kDLE), static_cast<std::uint8_t>(kETX)};
    SendRaw(s, end, sizeof end);
    Ses(s).Status = scSendingPageData;
  }
  s->State = stPageEnd;
  bool waiting = false;
  if (!PumpOrWait(s, waiting)) return;
  if (!waiting) {
    ArmTimeout(s, Mod(s).DataTimeout);
    ArmOutUsed(s, 0);
  }
}

// One line record into ReceiveBuffer, bounded as the page decoder bounds it: the length
// word and the record inside the page's data, at most 4096 bytes.  `count` gets the bytes
// to send (MinLineBytes at least); `ended` is set when no record is left on the page.
int ReadLineRecord(TFaxSender* s, std::size_t& count, bool& ended) {
  TFaxSession& ses = Ses(s);
  TFaxModemState& m = Mod(s);
  count = 0;
  ended = false;
  const std::int64_t remain = static_cast<std::int64_t>(ses.PageLength) - ses.BytesDone;
  if (remain < 2) {
    ses.BytesDone = ses.PageLength;
    ended = true;
    return 0;
  }
  std::uint8_t word[2];
  int r = m.APFFile.ReadExact(word, 2);
  if (r != 0) return r;
  std::size_t len = static_cast<std::size_t>(word[0] | (word[1] << 8));
  len = std::min<std::size_t>({len, kAPFMaxRecord, static_cast<std::size_t>(remain - 2)});
  if (len > 0) {
    r = m.APFFile.ReadExact(m.ReceiveBuffer.data(), len);
    if (r != 0) return r;
  }
  ses.BytesDone += static_cast<std::int32_t>(len + 2);
  count = len;
  const std::size_t minLine = static_cast<std::size_t>(std::max<int>(0, m.MinLineBytes));
  if (minLine > len) {
    std::fill(m.ReceiveBuffer.begin() + static_cast<std::ptrdiff_t>(len),
              m.ReceiveBuffer.begin() + static_cast<std::ptrdiff_t>(std::min(minLine, m.ReceiveBuffer.size())), 0);
    count = std::min(minLine, m.ReceiveBuffer.size());
  }
  return 0;
}

// Reads the next line of the text cover: true with the line (its first 255 characters), or
// false at the end of the file; `result` gets an I/O error.
bool ReadCoverLine(TFaxSender* s, std::string& line, int& result) {
  result = 0;
  line.clear();
  std::string& buf = s->CoverReadBuffer;
  bool any = false;
  for (;;) {
    const std::size_t nl = buf.find('\n');
    if (nl != std::string::npos) {
      line.append(buf, 0, std::min<std::size_t>(nl, 255 > line.size() ? 255 - line.size() : 0));
      buf.erase(0, nl + 1);
      any = true;
      break;
    }
    if (s->CoverEnded) {
      if (buf.empty() && !any) return false;
      line.append(buf, 0, std::min<std::size_t>(buf.size(), 255 > line.size() ? 255 - line.size() : 0));
      buf.clear();
      break;
    }
    // Only what is within the first 255 characters is kept of a longer line.
    if (!buf.empty()) {
      any = true;
      line.append(buf, 0, std::min<std::size_t>(buf.size(), 255 > line.size() ? 255 - line.size() : 0));
      buf.clear();
    }
    char chunk[4096];
    std::size_t got = 0;
    result = s->CoverText.ReadSome(chunk, sizeof chunk, got);
    if (result != 0) return false;
    if (got == 0) s->CoverEnded = true;
    buf.append(chunk, got);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.size() > 255) line.resize(255);
  return true;
}

// The events of the page-output states that are not output events: the time-out ends the
// job, received characters are dropped.  True when the event was one of them.
bool PageEventTaken(TFaxSender* s, const TSenderEvent& ev) {
  TFaxSession& ses = Ses(s);
  if (ev.Handle == ses.TimeoutTimer) {
    Fail(s, kErrFatalTimeout);
    Mod(s).StatusPending = 1;
    return true;
  }
  if (ev.Handle == ses.DataTrigger) {
    DropInput(s);
    return true;
  }
  return false;
}

// ---- shared states ----------------------------------------------------------------------

void JobStart(TFaxSender* s) {
  TFaxSession& ses = Ses(s);
  TFaxModemState& m = Mod(s);
  if (!RequestNextJob(s)) {
    // A run that never got a job sent nothing: that is no success.
    if (!s->JobGiven) NotifyError(s, kErrNoFaxNumber);
    s->State = stFinish;
    return;
  }
  s->JobGiven = true;
  NotifyLog(s, lcSendStarted);
  if (FilterDialString(ses.PhoneNumber.view()).empty()) {
    // Nothing to dial: "ATD" alone would take the line off hook and wait for a carrier.
    Fail(s, kErrNoFaxNumber);
    return;
  }
  ses.DialAttemptsMade = 0;
  ses.SendingCover = 0;
  m.CoverIsAPF = 0;
  ses.PageCount = 0;
  ses.CoverPageCount = 0;
  s->PageRetries = 0;
  m.HangupReason = 0;
  ses.BytesDone = 0;
  ses.CurrentPage = 1;
  ses.PageLength = 0;
  ses.RemoteID.clear();
  // A change of resolution is one inside a fax, never against the fax before.
  m.PageResolution = ' ';
  m.PrevPageResolution = ' ';
  m.PageHeader = TAPFPageHeader{};
  m.APFHeader = TAPFFileHeader{};
  s->Output.Clear();
  if (!ses.FaxFile.empty()) {
    const int r = OpenSendAPF(s, ses.FaxFile.view());
    if (r != 0) {
      Fail(s, r);
      return;
    }
    ses.PageCount = m.APFHeader.PageCount;
  } else if (!ses.CoverFile.empty()) {
    ses.PageCount = 0;
  } else {
    Fail(s, kErrNoFileName);
    return;
  }
  s->State = stFirstPage;
  if (ses.Options & SoftwareFlow)
    if (SerialPort* port = PortOf(s)) port->SetSoftwareFlow(false, 0, 0, kSwFlowTransmit);
}

void FirstPage(TFaxSender* s) {
  TFaxSession& ses = Ses(s);
  TFaxModemState& m = Mod(s);
  std::string id(ses.StationID.view());
  UpperCaseInPlace(id);
  ses.StationID = id;
  if (!ses.CoverFile.empty()) {
    ses.CoverPageCount = 1;
    ses.SendingCover = 1;
    m.CoverIsAPF = CoverIsAPFName(ses.CoverFile.view(), ses.FaxFileExt.view()) ? 1 : 0;
  }
  if (!ses.FaxFile.empty()) {
    const int r = ReadSendPageHeader(s, ses.CurrentPage, true);
    if (r != 0) {
      Fail(s, r);
      return;
    }
  } else {
    m.PageResolution = '0';
    if (m.CoverIsAPF) {
      const int r = OpenCoverFile(s);
      if (r != 0) {
        Fail(s, r);
        return;
      }
      m.PageResolution = (m.PageHeader.Flags & pgHighResolution) ? '1' : '0';
      m.APFFile.Close();
    }
    m.PrevPageResolution = m.PageResolution;
  }
  ses.Status = scPreparingModem;
  m.StatusPending = 1;
  if (IsClass1(s)) {
    SendCmd(s, "AT+FCLASS=1");
    s->State = stClass1Select;
  } else {
    SendCmd(s, m.Class2Names[c2ClassCommand].view());
    s->State = stClass2Select;
  }
}

void Dial(TFaxSender* s) {
  TFaxSession& ses = Ses(s);
  TFaxModemState& m = Mod(s);
  // Only dial characters reach the command, whatever the prefix or number hold.
  std::string cmd = m.ToneDial ? "ATDT" : "ATDP";
  cmd += FilterDialString(m.DialPrefix.view());
  cmd += FilterDialString(ses.PhoneNumber.view());
  SendCmd(s, cmd);
  ArmTimeout(s, m.DialWait);
  ses.Status = scDialing;
  m.StatusPending = 1;
  s->State = IsClass1(s) ? stClass1Connect : stClass2Connect;
}

void XonWait(TFaxSender* s, const TSenderEvent& ev) {
  TFaxSession& ses = Ses(s);
  bool go = ev.Handle == ses.TimeoutTimer;
  if (ev.Handle == ses.DataTrigger && !go) {
    SerialPort* port = PortOf(s);
    std::uint8_t c = 0;
    while (port && port->CharReady() && port->GetChar(c) == 0) {
      if (c == kXon) {
        go = true;
        break;
      }
    }
  }
  if (!go) return;
  ArmOutFree(s, 4096);
  ArmTimeout(s, Mod(s).DataTimeout);
  s->State = stOutputRoom;
}

void OutputRoom(TFaxSender* s, const TSenderEvent& ev) {
  TFaxSession& ses = Ses(s);
  if (ev.Handle == ses.TimeoutTimer) {
    Fail(s, kErrFatalTimeout);
    return;
  }
  if (ev.Handle == ses.DataTrigger) {
    DropInput(s);
    return;
  }
  if (ev.Handle != ses.OutFreeTrigger) return;
  ses.Status = scSendingPageData;
  if (ses.Options & SoftwareFlow)
    if (SerialPort* port = PortOf(s)) port->SetSoftwareFlow(true, 0, 0, kSwFlowTransmit);
  s->State = stHeaderLine;
}

void HeaderLineState(TFaxSender* s) {
  TFaxSession& ses = Ses(s);
  TFaxModemState& m = Mod(s);
  const int r = LoadFaxFont(*s->TextEngine, "APFAX.FNT", 16, m.PageResolution == '1');
  if (r != 0) {
    Fail(s, r);
    return;
  }
  SendBlankLines(s, 8);
  if (!s->HeaderLine.empty()) {
    std::string text = ExpandHeaderTags(s, s->HeaderLine.view());
    if (text.size() >= 255) text.resize(254);
    text = FontText(text);
    ZeroFill(s);
    const int rows = TextData(s).FontRows;
    for (int row = 1; row <= rows; ++row) SendTextRow(s, text, row);
  }
  ZeroFill(s);
  s->State = ses.CoverFile.empty() ? stPageStart : stCoverOpen;
}

void CoverOpen(TFaxSender* s) {
  TFaxSession& ses = Ses(s);
  ses.BytesDone = 0;
  const int r = OpenCoverFile(s);
  if (r != 0) {
    Fail(s, r);
    return;
  }
  if (Mod(s).CoverIsAPF) {
    s->State = stPageStart;
    return;
  }
  s->State = stCoverText;
  ArmTimeout(s, Mod(s).DataTimeout);
  ArmOutFree(s, 4096);
  ses.Status = scSendingPageData;
}

void CoverText(TFaxSender* s, const TSenderEvent& ev) {
  TFaxModemState& m = Mod(s);
  if (PageEventTaken(s, ev)) return;
  const int rows = TextData(s).FontRows;
  for (;;) {
    bool waiting = false;
    if (!PumpOrWait(s, waiting)) return;
    if (waiting) return;  // the rest goes out as room opens
    if (s->CoverRow == 0) {
      std::string line;
      int r = 0;
      if (!ReadCoverLine(s, line, r)) {
        if (r != 0) {
          Fail(s, r);
          return;
        }
        // The end of the cover text ends its page.
        std::uint8_t rtc[kRtcBytes];
        int len = 0;
        EncodeRtc(*s->TextEngine, rtc, len);
        SendStuffed(s, rtc, static_cast<std::size_t>(len));
        if (m.MinLineBytes >= 12) {
          const std::string zeros(static_cast<std::size_t>(m.MinLineBytes - 12 + 1), '\0');
          SendRaw(s, reinterpret_cast<const std::uint8_t*>(zeros.data()), zeros.size());
        }
        EndPageData(s);
        return;
      }
      s->CoverLine = FontText(ExpandHeaderTags(s, line));
      s->CoverRow = 1;
    }
    SendTextRow(s, s->CoverLine, s->CoverRow);
    if (++s->CoverRow > rows) s->CoverRow = 0;
  }
}

void PageStart(TFaxSender* s) {
  TFaxSession& ses = Ses(s);
  ses.BytesDone = 0;
  ses.PageLength = static_cast<std::int32_t>(Mod(s).PageHeader.DataLength);
  s->State = stPageData;
  Mod(s).StatusPending = 1;
  ArmTimeout(s, Mod(s).DataTimeout);
  ArmOutFree(s, 4096);
}

void PageData(TFaxSender* s, const TSenderEvent& ev) {
  TFaxSession& ses = Ses(s);
  TFaxModemState& m = Mod(s);
  if (PageEventTaken(s, ev)) return;
  SerialPort* port = PortOf(s);
  if (!port) return;
  Countdown status;
  status.Start(static_cast<std::int32_t>(StatusTicks(s, 3)));
  int count = 0;
  for (;;) {
    bool waiting = false;
    if (!PumpOrWait(s, waiting)) return;
    if (waiting) return;
    if (ses.BytesDone >= ses.PageLength) {
      EndPageData(s);
      return;
    }
    // Wait for the condition that lets the next block go, never for one that holds now.
    if (count >= s->MaxSendCount || port->OutputUsed() > s->BufferMinimum) {
      ArmOutUsed(s, s->BufferMinimum);
      ArmTimeout(s, m.DataTimeout);
      return;
    }
    if (status.Expired()) {
      m.StatusPending = 0;
      NotifyStatus(s, false, false);
      port->ArmTimerTrigger(ses.StatusTimer, StatusIntervalTicks(s), true);
      status.Start(static_cast<std::int32_t>(StatusTicks(s, 2)));
    }
    ++count;
    if (m.LineRecords) {
      std::size_t n = 0;
      bool ended = false;
      const int r = ReadLineRecord(s, n, ended);
      if (r != 0) {
        Fail(s, r);
        return;
      }
      if (!ended) SendStuffed(s, m.ReceiveBuffer.data(), n);
    } else {
      // Never past the page's own data; a file that ends first is a read past its end.
      const std::size_t n = std::min<std::size_t>(kReceiveBufferSize, static_cast<std::size_t>(ses.PageLength - ses.BytesDone));
      const int r = m.APFFile.ReadExact(m.ReceiveBuffer.data(), n);
      if (r != 0) {
        Fail(s, r);
        return;
      }
      ses.BytesDone += static_cast<std::int32_t>(n);
      SendStuffed(s, m.ReceiveBuffer.data(), n);
    }
  }
}

void PageEnd(TFaxSender* s, const TSenderEvent& ev) {
  TFaxSession& ses = Ses(s);
  TFaxModemState& m = Mod(s);
  if (PageEventTaken(s, ev)) return;
  SerialPort* port = PortOf(s);
  if (!port) return;
  bool waiting = false;
  if (!PumpOrWait(s, waiting) || waiting) return;
  if (ev.Handle != ses.OutUsedTrigger || port->OutputUsed() > 0) {
    ArmOutUsed(s, 0);
    return;
  }
  StopOutputTriggers(s);
  if (ses.Options & SoftwareFlow) port->SetSoftwareFlow(false, 0, 0, kSwFlowTransmit);
  if (IsClass1(s)) {
    // The modem's OK after the frame end is read from an empty line.
    m.ResponseLine.clear();
    m.LineMatch = 0;
    s->State = stPostPageOK;
  } else {
    std::uint8_t end[2] = {static_cast<std::uint8_t>(kDLE), static_cast<std::uint8_t>(kETX)};
    if (IsClass20(s)) end[1] = AnotherPageFollows(s) ? ',' : '.';
    const int r = port->PutBlock(end, sizeof end);
    if (r != 0) {
      Fail(s, r);
      return;
    }
    s->State = stClass2PageDone;
  }
  m.StatusPending = 1;
  ses.Status = scSendingPageData;
}

void CloseJobFiles(TFaxSender* s) {
  if (s->CoverTextOpen) {
    s->CoverText.Close();
    s->CoverTextOpen = false;
  }
  Mod(s).APFFile.Close();
  s->Output.Clear();
}

void FaxDone(TFaxSender* s) {
  CloseJobFiles(s);
  s->PageRetries = 0;
  Ses(s).SendingCover = 0;
  Ses(s).Status = scSessionDone;
  Mod(s).StatusPending = 1;
  NotifyLog(s, lcSendFinished);
  s->State = stJobStart;
  SwitchBaud(s, false);
}

void Finish(TFaxSender* s) {
  NotifyStatus(s, false, true);
  CloseFaxSession(s);
  Mod(s).ModemInitialised = 0;
  s->State = stFinished;
}

void ErrorState(TFaxSender* s, bool abortCall) {
  TFaxSession& ses = Ses(s);
  CloseJobFiles(s);
  StopOutputTriggers(s);
  NotifyLog(s, lcSendFailed);
  HangUpFaxLine(s);
  if ((ses.Options & (ExitOnError | AbortNoConnect)) || abortCall) {
    ses.Status = scUserAbort;
    NotifyStatus(s, false, true);
    CloseFaxSession(s);
    Mod(s).ModemInitialised = 0;
    s->State = stFinished;
  } else {
    s->State = stJobStart;
  }
  SwitchBaud(s, false);
}

// Runs the step of the current state.
void RunStep(TFaxSender* s, const TSenderEvent& ev, bool abortCall) {
  switch (s->State) {
    case stJobStart: JobStart(s); return;
    case stFirstPage: FirstPage(s); return;
    case stDial: Dial(s); return;
    case stRedialWait: s->State = stDial; return;
    case stXonWait: XonWait(s, ev); return;
    case stOutputRoom: OutputRoom(s, ev); return;
    case stHeaderLine: HeaderLineState(s); return;
    case stCoverOpen: CoverOpen(s); return;
    case stCoverText: CoverText(s, ev); return;
    case stPageStart: PageStart(s); return;
    case stPageData: PageData(s, ev); return;
    case stPageEnd: PageEnd(s, ev); return;
    case stFaxDone: FaxDone(s); return;
    case stFinish: Finish(s); return;
    case stError: ErrorState(s, abortCall); return;
    default:
      if (RunClass1State(s, ev)) return;
      RunClass2State(s, ev);
      return;
  }
}

}  // namespace

// ---- prepare step -------------------------------------------------------------------------

void PrepareSender(TFaxEngine* engine) {
  TFaxSender* s = static_cast<TFaxSender*>(engine);
  TFaxSession& ses = Ses(s);
  TFaxModemState& m = Mod(s);
  m.PageResolution = ' ';
  m.APFHeader = TAPFFileHeader{};
  s->State = stJobStart;
  s->JobGiven = false;
  s->Output.Clear();
  ses.Status = scPreparingModem;
  ses.ErrorCode = 0;
  NotifyStatus(s, true, false);
  ses.BytesDone = 0;
  ses.CurrentPage = 1;
  ses.PageLength = 0;
  ses.RemoteID.clear();
  ses.CoverPageCount = 0;
  ses.FaxFile.clear();
  ses.CoverFile.clear();
  ses.PhoneNumber.clear();
  ses.DialAttemptsMade = 0;
  if (SerialPort* port = PortOf(s)) {
    port->SetBaud(19200);
    port->SetDtrRts(true, true);
  }
  if (ses.FaxClass == fcUnknown) ses.FaxClass = fcDetect;
  if (ses.FaxClass == fcDetect && ChooseFaxClass(s, fcDetect) == fcUnknown) {
    NotifyError(s, kErrBadModemResponse);
    return;
  }
  if (!m.ModemInitialised) {
    if (!m.ModemInit.empty() && !SendCommandWait(s, m.ModemInit.view())) {
      NotifyError(s, kErrBadModemResponse);
      return;
    }
    if (!SendCommandWait(s, m.BuiltInInit.view())) {
      NotifyError(s, kErrBadModemResponse);
      return;
    }
    m.ModemInitialised = 1;
  }
  if (ses.FaxClass == fcClass2 || ses.FaxClass == fcClass2_0) SetClass2Names(s, ses.FaxClass == fcClass2_0);
  SwitchBaud(s, true);
  if (ses.FaxClass == fcClass1) QueryClass1Modulations(s, true);
  ses.Running.store(1);
}

// ---- the driver ---------------------------------------------------------------------------

void SenderStateMachine(std::uintptr_t /*window*/, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
  TFaxEngine* engine = FindFaxEngine(lParam);
  if (!engine || !engine->Session || !engine->Modem) return;
  TFaxSender* s = static_cast<TFaxSender*>(engine);
  TFaxSession& ses = Ses(s);
  TFaxModemState& m = Mod(s);
  SerialPort* port = PortOf(s);
  if (!port) return;

  const bool abortCall = message == FXM_ABORT;
  int handle = (message == kPortDataMessage || message == 0 || abortCall) ? ses.DataTrigger : static_cast<int>(wParam);
  if (handle != ses.DataTrigger && handle != ses.TimeoutTimer && handle != ses.StatusTimer &&
      handle != ses.OutFreeTrigger && handle != ses.OutUsedTrigger)
    return;
  // The error state runs within one call; a finished session takes nothing, an abort neither.
  if (s->State == stError || s->State == stFinished || s->State == 0) return;

  bool abort = abortCall;
  std::uint32_t msg = message;
  for (;;) {
    if (abort) {
      abort = false;
      s->PutError = 0;
      ses.Status = scUserAbort;
      ses.ErrorCode = kErrCancelRequested;
      s->State = stError;
    } else {
      if (handle == ses.StatusTimer || m.StatusPending) {
        m.StatusPending = 0;
        NotifyStatus(s, false, false);
        port->ArmTimerTrigger(ses.StatusTimer, StatusIntervalTicks(s), true);
      }
      if (handle != ses.StatusTimer) {
        bool run = true;
        if (!IsDirectState(s->State)) {
          // A dialogue state acts on a complete line or its time-out, nothing else.
          if (handle == ses.DataTrigger) {
            run = ReadResponse(s);
          } else if (handle != ses.TimeoutTimer) {
            run = false;
          } else {
            if (s->State == stPostPageAnswer) {
              SendChars(s, " ");
              s->State = stPostPageSend;
            } else if (s->State == stHangupOK) {
              HangUpFaxLine(s);
              s->State = stFaxDone;
            } else {
              Fail(s, kErrFatalTimeout);
            }
          }
        }
        if (!run) return;
      }
    }
    if (handle != ses.StatusTimer) RunStep(s, TSenderEvent{msg, handle, abortCall}, abortCall);
    if (s->PutError != 0) {
      const int code = s->PutError;
      s->PutError = 0;
      if (s->State != stError && s->State != stFinished) Fail(s, code);
    }
    switch (KindOf(s->State)) {
      case StateKind::RunAtOnce:
        break;
      case StateKind::AwaitResponse:
        if (!port->CharReady()) return;
        break;
      case StateKind::AwaitEvent:
        return;
    }
    handle = ses.DataTrigger;
    msg = kPortDataMessage;
    if (s->State == stFinished) return;
  }
}

}  // namespace vel
