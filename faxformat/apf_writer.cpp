// The APF writer operations of the converter engine (record form).
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <unistd.h>

#include "faxformat/converter.h"
#include "faxformat/t4_encode.h"
#include "platform/core/io_result.h"

namespace vel {
namespace {

constexpr int kMaxPages = std::numeric_limits<std::uint16_t>::max();

std::tm LocalNow() {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  return t;
}

// Writes to the output, which is erased by the buffered file itself on failure.
int Write(TConverterEngine& e, const void* data, std::size_t len) { return WriteOutputFile(e.OutFile, data, len); }

// The current page begins: its zeroed header with the page flags goes out and its
// position is kept for the rewrite at the end of the page.
int BeginAPFPage(TConverterEngine& e) {
  if (e.FileHeader.PageCount >= kMaxPages) return kCvtBadArgument;  // the page count would wrap
  e.PageHeader = TAPFPageHeader{};
  e.PageHeader.Flags = pgLineRecords;
  if (e.Resolution == 1) e.PageHeader.Flags |= pgHighResolution;
  if (e.Width == 2048) e.PageHeader.Flags |= pgWide;
  e.PageHeaderPos = OutputFilePosition(e.OutFile);
  const auto image = e.PageHeader.Encode();
  if (const int rc = Write(e, image.data(), image.size()); rc != 0) return rc;
  e.HeaderPage = e.PageCount;
  return 0;
}

// A page header never stands inside the file header, so a position below 64 means that
// none was written for this conversion yet.
bool PageHeaderPending(const TConverterEngine& e) {
  return e.HeaderPage != e.PageCount || e.PageHeaderPos < kAPFFileHeaderSize;
}

int PutRecord(TConverterEngine& e, const std::uint8_t* data, int len) {
  if (len < 0 || len > static_cast<int>(kAPFMaxRecord)) return kCvtBadArgument;
  if (std::uint64_t{e.PageHeader.DataLength} + 2 + static_cast<std::uint64_t>(len) >
      std::numeric_limits<std::uint32_t>::max())
    return -ioDiskFull;  // the page's 32-bit data length would wrap
  const std::uint8_t word[2] = {static_cast<std::uint8_t>(len), static_cast<std::uint8_t>(len >> 8)};
  if (const int rc = Write(e, word, 2); rc != 0) return rc;
  if (len > 0)
    if (const int rc = Write(e, data, static_cast<std::size_t>(len)); rc != 0) return rc;
  e.PageHeader.DataLength += static_cast<std::uint32_t>(2 + len);
  return 0;
}

}  // namespace

int CreateAPFFile(TConverterEngine& Engine) {
  Engine.FileHeader = TAPFFileHeader{};
  Engine.FileHeader.Signature = kAPFSignature;
  Engine.FileHeader.FirstPageOffset = kAPFFirstPageOffset;
  Engine.PageHeader = TAPFPageHeader{};
  Engine.HeaderPage = 0;
  Engine.PageHeaderPos = 0;
  if (const int rc = CreateOutputFile(Engine.OutFile, Engine.OutName); rc != 0) return rc;
  const auto image = Engine.FileHeader.Encode();
  return Write(Engine, image.data(), image.size());
}

int APFPutLine(TConverterEngine& Engine, const std::uint8_t* Data, int Len, bool EndOfPage, bool /*MorePages*/) {
  if (!Engine.OutFile) return -ioFileNotOpen;
  if (PageHeaderPending(Engine))
    // Also at the end of a page that had no line: an empty page still gets its header, so
    // the chain stays whole and the rewrite below hits this page, not an earlier one.
    if (const int rc = BeginAPFPage(Engine); rc != 0) return rc;
  if (!EndOfPage) return PutRecord(Engine, Data, Len);

  std::uint8_t rtc[kRtcBytes];
  int rtcLen = 0;
  EncodeRtc(Engine, rtc, rtcLen);
  if (const int rc = PutRecord(Engine, rtc, rtcLen); rc != 0) return rc;
  Engine.FileHeader.PageCount = static_cast<std::uint16_t>(Engine.FileHeader.PageCount + 1);
  return RewritePageHeader(Engine);
}

int RewritePageHeader(TConverterEngine& Engine) {
  const std::uint64_t back = OutputFilePosition(Engine.OutFile);
  if (const int rc = SeekOutputFile(Engine.OutFile, Engine.PageHeaderPos); rc != 0) return rc;
  const auto image = Engine.PageHeader.Encode();
  if (const int rc = Write(Engine, image.data(), image.size()); rc != 0) return rc;
  return SeekOutputFile(Engine.OutFile, back);
}

int WriteFinalAPFHeader(TConverterEngine& Engine) {
  Engine.FileHeader.SetStationText(Engine.StationID);
  Engine.FileHeader.DateTime = DosDateTime(Engine.Clock ? Engine.Clock() : LocalNow());
  const std::uint64_t back = OutputFilePosition(Engine.OutFile);
  if (const int rc = SeekOutputFile(Engine.OutFile, 0); rc != 0) return rc;
  const auto image = Engine.FileHeader.Encode();
  if (const int rc = Write(Engine, image.data(), image.size()); rc != 0) return rc;
  return SeekOutputFile(Engine.OutFile, back);
}

int FinishAPFFile(TConverterEngine& Engine) {
  if (const int rc = WriteFinalAPFHeader(Engine); rc != 0) return rc;
  return CloseOutputFile(Engine.OutFile);
}

bool FileHasAPFSignature(const std::string& FileName) {
  const int fd = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::uint8_t sig[kAPFSignatureSize];
  const int rc = APFReadAtFd(fd)(0, sig, sizeof sig);
  ::close(fd);
  return rc == 0 && IsAPFSignature(sig);
}

}  // namespace vel
