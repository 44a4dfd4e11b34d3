// The sender record, its page output through the output queue, and its reading of the APF
// and cover files.
#include <algorithm>
#include <new>

#include "faxformat/apf.h"
#include "faxformat/text_reader.h"
#include "faxsession/engine_util.h"
#include "faxsession/sender.h"
#include "faxsession/sender_internal.h"
#include "platform/comm/port.h"

namespace vel {

using namespace sender_detail;

namespace {

constexpr std::uint8_t kBlankLine[6] = {0x00, 0x80, 0xB2, 0x59, 0x01, 0x00};

// Appends to the shared output buffer. Once everything in it has been sent, the buffer is cleared
// first, so Next goes back to 0 and sent bytes do not pile up. While bytes are still pending, the
// sent ones stay in front, because Next is an offset into the same vector.
void Queue(TFaxSender* s, const std::uint8_t* data, std::size_t len) {
  TSenderOutput& o = s->Output;
  if (o.Next > 0 && o.Next == o.Bytes.size()) o.Clear();
  o.Bytes.insert(o.Bytes.end(), data, data + len);
}

void QueueZeros(TFaxSender* s, std::size_t n) {
  TSenderOutput& o = s->Output;
  if (o.Next > 0 && o.Next == o.Bytes.size()) o.Clear();
  o.Bytes.insert(o.Bytes.end(), n, std::uint8_t{0});
}

// Changes ASCII letters only, so the result does not depend on the locale.
char Lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// ---- record -----------------------------------------------------------------------------

std::string_view BuiltInInitFor(bool blindDial, bool detectBusy) noexcept {
  // Only the X digit differs: X3 is blind dialling with busy detection, X1 blind without it, X4
  // waits for dial tone and detects busy, X2 waits for dial tone only. S0=0 keeps the modem from
  // answering by itself.
  if (blindDial) return detectBusy ? "ATE0Q0V1X3S0=0S2=43" : "ATE0Q0V1X1S0=0S2=43";
  return detectBusy ? "ATE0Q0V1X4S0=0S2=43" : "ATE0Q0V1X2S0=0S2=43";
}

// Builds the sender in steps. Any failure goes through FreeFaxSender, which copes with a
// half-built record and sets the caller's pointer to null, so a nonzero result leaves nothing to
// free.
int CreateFaxSender(TFaxSender*& sender, std::string_view stationID, std::uint16_t port, TFaxWindow window) {
  const std::string_view id = CutTo(stationID, 20);
  sender = new (std::nothrow) TFaxSender();
  if (!sender) return -8;
  if (CreateModemState(sender->Modem) != 0 || !sender->Modem) {
    FreeFaxSender(sender);
    return -8;
  }
  if (CreateFaxSession(sender->Session, id, port, window) != 0 || !sender->Session) {
    FreeFaxSender(sender);
    return -8;
  }
  const int r = NewTextReader(sender->TextEngine);
  if (r != 0) {
    FreeFaxSender(sender);
    return r;
  }
  sender->Session->IsSender = 1;
  return 0;
}

// Takes the pointer by reference and nulls it, so a second call does nothing and returns 0.
int FreeFaxSender(TFaxSender*& sender) {
  if (!sender) return 0;
  if (sender->TextEngine) DisposeTextReader(sender->TextEngine);
  if (sender->Session) FreeFaxSession(sender->Session);
  if (sender->Modem) FreeModemState(sender->Modem);
  delete sender;
  sender = nullptr;
  return 0;
}

void ApplyBlindDial(TFaxSender* sender, bool on) {
  if (!sender || !sender->Modem) return;
  TFaxModemState& m = *sender->Modem;
  m.BlindDial = on ? 1 : 0;
  // The string is rebuilt from both flags, so ApplyBlindDial and ApplyDetectBusy may be called in
  // either order.
  m.BuiltInInit = BuiltInInitFor(m.BlindDial != 0, m.DetectBusy != 0);
}

void ApplyDetectBusy(TFaxSender* sender, bool on) {
  if (!sender || !sender->Modem) return;
  TFaxModemState& m = *sender->Modem;
  m.DetectBusy = on ? 1 : 0;
  m.BuiltInInit = BuiltInInitFor(m.BlindDial != 0, m.DetectBusy != 0);
}

// ---- page output ------------------------------------------------------------------------

void SendBlankLines(TFaxSender* sender, int count) {
  const int minLine = sender->Modem->MinLineBytes;
  for (int i = 0; i < count; ++i) {
    Queue(sender, kBlankLine, sizeof kBlankLine);
    // Zeros are added only for a minimum above 6; a minimum of 10 adds 5. Unlike SendStuffedLine,
    // this leaves BytesDone alone.
    if (minLine > 6) QueueZeros(sender, static_cast<std::size_t>(minLine - 5));
  }
}

void SendStuffed(TFaxSender* sender, const std::uint8_t* data, std::size_t len) {
  TSenderOutput& o = sender->Output;
  if (o.Next > 0 && o.Next == o.Bytes.size()) o.Clear();
  o.Bytes.reserve(o.Bytes.size() + len + len / 8);
  for (std::size_t i = 0; i < len; ++i) {
    o.Bytes.push_back(data[i]);
    // DLE introduces a control code in the modem's data stream, so a data byte of that value is
    // sent twice to pass as data.
    if (data[i] == static_cast<std::uint8_t>(kDLE)) o.Bytes.push_back(data[i]);
  }
}

void SendStuffedLine(TFaxSender* sender, const std::uint8_t* data, std::size_t len) {
  SendStuffed(sender, data, len);
  // A negative minimum would become a huge size_t, hence the floor of 0.
  const std::size_t minLine = static_cast<std::size_t>(std::max<int>(0, sender->Modem->MinLineBytes));
  // Length and padding are measured before DLE doubling: 12 bytes with a minimum of 20 get 8 zeros
  // and count as 20 in BytesDone, while 25 bytes count as 25.
  if (len < minLine) {
    QueueZeros(sender, minLine - len);
    sender->Session->BytesDone += static_cast<std::int32_t>(minLine);
  } else {
    sender->Session->BytesDone += static_cast<std::int32_t>(len);
  }
}

// No DLE doubling and no count in BytesDone: the bytes go out exactly as given.
void SendRaw(TFaxSender* sender, const std::uint8_t* data, std::size_t len) { Queue(sender, data, len); }

int PumpSenderOutput(TFaxSender* sender) {
  TSenderOutput& o = sender->Output;
  if (o.Pending() == 0) {
    o.Clear();
    return 0;
  }
  SerialPort* port = SessionPort(sender);
  if (!port) return kErrPortNotOpen;
  // Writes no more than the port has room for and never waits. With 500 bytes pending and 200
  // free, Next moves on by 200 and 300 stay for a later call, so a result of 0 does not mean that
  // all was sent.
  const std::size_t room = port->OutputFree();
  const std::size_t n = std::min(room, o.Pending());
  if (n == 0) return 0;
  const int r = port->PutBlock(o.Bytes.data() + o.Next, n);
  // Next has not moved yet, so the same bytes are offered again on the next call.
  if (r != 0) return r;
  o.Next += n;
  if (o.Pending() == 0) o.Clear();
  return 0;
}

// ---- files ------------------------------------------------------------------------------

int OpenSendAPF(TFaxSender* sender, std::string_view fileName) {
  TFaxModemState& m = *sender->Modem;
  TFaxSession& s = *sender->Session;
  m.APFFile.Close();
  m.APFFileName = DefaultExtension(fileName, s.FaxFileExt.view());
  // Files are opened for reading only and never locked: others may read them meanwhile.
  int r = m.APFFile.Open(m.APFFileName, IoFile::Mode::Read);
  if (r != 0) return r;
  std::uint8_t bytes[kAPFFileHeaderSize];
  r = m.APFFile.ReadExact(bytes, sizeof bytes);
  if (r != 0) {
    m.APFFile.Close();
    return r;
  }
  // APFHeader is overwritten before the signature is checked, so it also changes when the file is
  // refused.
  m.APFHeader = TAPFFileHeader::Decode(bytes);
  if (!IsAPFSignature(bytes)) {
    m.APFFile.Close();
    return kAPFBadFile;
  }
  return 0;
}

// Needs APFFile open. On success the file stands just behind the page header, at the page's data.
int ReadSendPageHeader(TFaxSender* sender, int page, bool resolution) {
  TFaxModemState& m = *sender->Modem;
  int r = SeekAPFPage(m, page);
  if (r != 0) return r;
  std::uint8_t bytes[kAPFPageHeaderSize];
  r = m.APFFile.ReadExact(bytes, sizeof bytes);
  if (r != 0) return r;
  m.PageHeader = TAPFPageHeader::Decode(bytes);
  m.LineRecords = (m.PageHeader.Flags & pgLineRecords) ? 1 : 0;
  if (resolution) {
    m.PrevPageResolution = m.PageResolution;
    m.PageResolution = (m.PageHeader.Flags & pgHighResolution) ? '1' : '0';
    // A previous value of ' ' is not compared. Going from '0' to '1' reports the error through
    // NotifyError, which also sets the session's ErrorCode, yet this function still returns 0.
    if (m.PrevPageResolution != ' ' && m.PrevPageResolution != m.PageResolution)
      NotifyError(sender, kErrMixedResolution);
  }
  return 0;
}

int NextSendPage(TFaxSender* sender) {
  TFaxModemState& m = *sender->Modem;
  TFaxSession& s = *sender->Session;
  // Leaving the cover does not advance CurrentPage, so it must already name the first page to
  // send. After a text cover APFFile is not reopened here and must already hold the fax file.
  if (s.SendingCover) {
    if (m.CoverIsAPF) {
      m.APFFile.Close();
      const int r = OpenSendAPF(sender, s.FaxFile.view());
      if (r != 0) return r;
    } else {
      sender->CoverText.Close();
      sender->CoverTextOpen = false;
    }
    // Reached only once the fax file is open; if opening fails, the session still counts as
    // sending the cover.
    s.SendingCover = 0;
    s.CoverFile.clear();
  } else {
    s.CurrentPage += 1;
    s.BytesDone = 0;
  }
  return ReadSendPageHeader(sender, s.CurrentPage, true);
}

int OpenCoverFile(TFaxSender* sender) {
  TFaxModemState& m = *sender->Modem;
  TFaxSession& s = *sender->Session;
  if (m.CoverIsAPF) {
    m.APFFile.Close();
    int r = OpenSendAPF(sender, s.CoverFile.view());
    if (r != 0) return r;
    // Passing false keeps the cover's resolution out of PageResolution, so it is not compared with
    // the fax pages.
    return ReadSendPageHeader(sender, 1, false);
  }
  sender->CoverText.Close();
  const int r = sender->CoverText.Open(std::string(s.CoverFile.view()), IoFile::Mode::Read);
  if (r != 0) return r;
  sender->CoverTextOpen = true;
  // Clears what an earlier text cover left, so reading starts at row 0 with no buffered text.
  sender->CoverReadBuffer.clear();
  sender->CoverEnded = false;
  sender->CoverRow = 0;
  sender->CoverLine.clear();
  // A failure is reported once, by the caller.
  return LoadFaxFont(*sender->TextEngine, "APFAX.FNT", 48, m.PageResolution == '1');
}

bool CoverIsAPFName(std::string_view coverFile, std::string_view faxFileExt) {
  std::size_t dot = 0;
  // A name without an extension is not APF. With "apf" as the fax extension, "cover.APF" matches
  // and "cover.txt" does not.
  if (!HasExtension(coverFile, dot) || dot == std::string_view::npos) return false;
  const std::string_view ext = coverFile.substr(dot + 1);
  if (ext.size() != faxFileExt.size()) return false;
  for (std::size_t i = 0; i < ext.size(); ++i)
    if (Lower(ext[i]) != Lower(faxFileExt[i])) return false;
  return true;
}

}  // namespace vel
