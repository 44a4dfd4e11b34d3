// The receiver record and its APF output: page data collects in the modem record's 4096-byte
// buffer and is written in blocks; the file header and each page header are rewritten in
// place once a page is complete, so a file cut off by a failure still holds every finished
// page in a valid chain.
#include <unistd.h>

#include <cerrno>

#include <new>

#include "faxsession/engine_util.h"
#include "faxsession/modem.h"
#include "faxsession/receiver.h"
#include "platform/comm/port.h"

namespace vel {

namespace {

TFaxSession& S(TFaxReceiver* r) { return *r->Session; }
TFaxModemState& M(TFaxReceiver* r) { return *r->Modem; }

// Writes `count` bytes at the file's position: 0, or the I/O result (a short write is -160).
int WriteBytes(IoFile& file, const void* data, std::size_t count) {
  if (count == 0) return 0;
  const int r = file.WriteAll(data, count);
  if (r == ioDiskFull) return kErrDeviceWrite;
  return r;
}

// Runs `write` at another position of the file and comes back to where the file was.
template <typename Fn>
int AtPosition(IoFile& file, Fn&& write) {
  int r = 0;
  const std::int64_t back = file.Position(r);
  if (back < 0) return r;
  r = write();
  if (r != 0) return r;
  return file.Seek(back);
}

}  // namespace

// ---- record ---------------------------------------------------------------------------------

int CreateFaxReceiver(TFaxReceiver*& receiver, std::string_view stationID, std::uint16_t portHandle,
                      TFaxWindow ownerWindow) {
  receiver = new (std::nothrow) TFaxReceiver();
  if (!receiver) return -8;
  CreateModemState(receiver->Modem);
  if (receiver->Modem) CreateFaxSession(receiver->Session, stationID.substr(0, 20), portHandle, ownerWindow);
  if (!receiver->Modem || !receiver->Session) {
    FreeFaxReceiver(receiver);
    return -8;
  }
  receiver->Session->CurrentPage = 1;
  receiver->Session->IsSender = 0;
  receiver->Modem->ReceiveCount = 0;
  receiver->LastDataByte = 255;
  receiver->State = rsPrepareCall;
  return 0;
}

int FreeFaxReceiver(TFaxReceiver*& receiver) {
  if (!receiver) return 0;
  FreeFaxSession(receiver->Session);
  FreeModemState(receiver->Modem);
  delete receiver;
  receiver = nullptr;
  return 0;
}

// ---- page data ------------------------------------------------------------------------------

int FlushReceiveBuffer(TFaxReceiver* r) {
  TFaxModemState& m = M(r);
  const int result = WriteBytes(m.APFFile, m.ReceiveBuffer.data(), m.ReceiveCount);
  m.ReceiveCount = 0;
  if (result != 0) NotifyError(r, result);
  return result;
}

bool AddReceivedByte(TFaxReceiver* r, std::uint8_t byte) {
  TFaxModemState& m = M(r);
  // Class 2 modems deliver each byte most significant bit first.
  if (S(r).FaxClass == fcClass2) byte = ReverseByteBits(byte);
  m.ReceiveBuffer[m.ReceiveCount++] = byte;
  if (m.ReceiveCount >= kReceiveBufferSize) {
    FlushReceiveBuffer(r);
    if (S(r).ErrorCode != 0) return false;
  }
  return true;
}

bool ReadPageData(TFaxReceiver* r) {
  TFaxSession& s = S(r);
  SerialPort* port = SessionPort(r);
  s.ErrorCode = 0;
  if (!port || !port->CharReady()) return false;
  std::size_t taken = 0;
  while (port->CharReady()) {
    // A long burst is left for the next entry so that one entry stays short.
    if (++taken > kMaxPageBytesPerCall) return false;
    std::uint8_t c = 0;
    if (port->GetChar(c) != 0) break;
    if (c == kFrameETX && r->LastDataByte == kFrameDLE) {
      FlushReceiveBuffer(r);
      return true;
    }
    if (c != kFrameDLE || r->LastDataByte == kFrameDLE) {
      if (!AddReceivedByte(r, c)) return true;
      ++s.BytesDone;
      r->LastDataByte = r->LastDataByte == kFrameDLE ? 255 : c;
    } else {
      r->LastDataByte = kFrameDLE;
    }
  }
  // A stalled page ends by this time-out (the page-data state turns it into -6006).
  if (s.TimeoutTimer > 0) port->ArmTimerTrigger(s.TimeoutTimer, M(r).DataTimeout, true);
  return false;
}

// ---- file and headers -----------------------------------------------------------------------

int RewriteReceiveHeader(TFaxReceiver* r) {
  TFaxModemState& m = M(r);
  const std::string_view id = S(r).RemoteID.view().substr(0, kAPFStationIDSize);
  for (std::size_t i = 0; i < id.size(); ++i) m.APFHeader.StationID[i] = id[i];
  m.APFHeader.StationIDLength = static_cast<std::uint8_t>(id.size());
  m.APFHeader.DateTime = PackedNow();
  return AtPosition(m.APFFile, [&] {
    int res = m.APFFile.Seek(0);
    if (res != 0) return res;
    const auto bytes = m.APFHeader.Encode();
    return WriteBytes(m.APFFile, bytes.data(), bytes.size());
  });
}

int WriteReceivePageHeader(TFaxReceiver* r, int page, const TAPFPageHeader& header) {
  TFaxModemState& m = M(r);
  return AtPosition(m.APFFile, [&] {
    const int res = SeekAPFPage(m, page);
    if (res != 0) return res;
    const auto bytes = header.Encode();
    return WriteBytes(m.APFFile, bytes.data(), bytes.size());
  });
}

bool CreateReceiveFile(TFaxReceiver* r) {
  TFaxSession& s = S(r);
  TFaxModemState& m = M(r);
  s.CurrentPage = 1;
  m.APFHeader = TAPFFileHeader{};
  m.APFHeader.Signature = kAPFSignature;
  m.APFHeader.DateTime = PackedNow();
  const std::string id = PadString(s.RemoteID.view().substr(0, kAPFStationIDSize), ' ', kAPFStationIDSize);
  for (std::size_t i = 0; i < kAPFStationIDSize; ++i) m.APFHeader.StationID[i] = id[i];
  m.APFHeader.StationIDLength = kAPFStationIDSize;
  m.APFHeader.PageCount = 0;
  m.APFHeader.FirstPageOffset = kAPFFirstPageOffset;

  RequestFileName(r);
  r->FileNamed = 1;
  if (s.FaxFile.empty()) {
    s.ErrorCode = kErrNoFileName;
    return false;
  }
  const std::string name = s.FaxFile.str();
  int res = m.APFFile.Open(name, IoFile::Mode::CreateExclusive);
  if (res == ioAccessDenied) {
    // The name makers create the file empty and exclusively: that one is ours to fill.  A
    // file that holds anything is someone else's and is never emptied.
    res = m.APFFile.Open(name, IoFile::Mode::ReadWrite);
    if (res == 0) {
      const std::int64_t size = m.APFFile.Size(res);
      if (size != 0) {
        m.APFFile.Close();
        res = size > 0 ? ioAccessDenied : res;
      }
    }
  }
  if (res != 0) {
    // Not the call's file: the owner must not delete it when the call fails.
    s.FaxFile.clear();
    s.ErrorCode = res;
    return false;
  }
  m.APFFileName = name;
  const auto bytes = m.APFHeader.Encode();
  s.ErrorCode = WriteBytes(m.APFFile, bytes.data(), bytes.size());
  return s.ErrorCode == 0;
}

int StartReceivedPage(TFaxReceiver* r) {
  TFaxModemState& m = M(r);
  m.PageHeader = TAPFPageHeader{};
  if (m.ConnectResolution == 1) m.PageHeader.Flags |= pgHighResolution;
  if (m.ConnectWidth == 1) m.PageHeader.Flags |= pgWide;
  int res = 0;
  const std::int64_t end = m.APFFile.Size(res);
  if (end < 0) return res;
  res = m.APFFile.Seek(end);
  if (res != 0) return res;
  const auto bytes = m.PageHeader.Encode();
  res = WriteBytes(m.APFFile, bytes.data(), bytes.size());
  if (res == 0) r->PageInProgress = 1;
  return res;
}

int FinishReceivedPage(TFaxReceiver* r) {
  TFaxModemState& m = M(r);
  r->PageInProgress = 0;
  ++m.APFHeader.PageCount;
  const int res = RewriteReceiveHeader(r);
  if (res != 0) return res;
  m.PageHeader.DataLength = static_cast<std::uint32_t>(S(r).BytesDone);
  return WriteReceivePageHeader(r, S(r).CurrentPage, m.PageHeader);
}

int DiscardReceivedPage(TFaxReceiver* r, bool& seekFailed) {
  TFaxModemState& m = M(r);
  seekFailed = false;
  r->PageInProgress = 0;
  // The page's header sits right after the last counted page.
  std::int64_t at = m.APFHeader.FirstPageOffset;
  int res = 0;
  if (m.APFHeader.PageCount > 0) {
    res = SeekAPFPage(m, m.APFHeader.PageCount);
    std::uint8_t bytes[kAPFPageHeaderSize];
    if (res == 0) res = m.APFFile.ReadExact(bytes, sizeof bytes);
    std::int64_t pos = res == 0 ? m.APFFile.Position(res) : -1;
    if (res != 0 || pos < 0) {
      seekFailed = true;
      return res != 0 ? res : -100;
    }
    at = pos + TAPFPageHeader::Decode(bytes).DataLength;
  }
  res = m.APFFile.Seek(at);
  if (res != 0) {
    seekFailed = true;
    return res;
  }
  if (::ftruncate(m.APFFile.fd(), at) != 0) return IoResultFromErrno(errno, IoOp::Write);
  // The page is received again under its own number.
  if (S(r).CurrentPage > 0) --S(r).CurrentPage;
  return 0;
}

void receiver_detail::FlushQuietly(TFaxReceiver* r) {
  TFaxModemState& m = M(r);
  if (m.APFFile.IsOpen()) WriteBytes(m.APFFile, m.ReceiveBuffer.data(), m.ReceiveCount);
  m.ReceiveCount = 0;
}

void CloseReceiveFile(TFaxReceiver* r) {
  if (M(r).APFFile.IsOpen()) M(r).APFFile.Close();
}

}  // namespace vel
