/*
 * Converts the APF file and page headers between structs and fixed byte images, packs and unpacks
 * DOS timestamps, and finds a page by following the chain of page headers. Encoding and decoding
 * place each field at an explicit byte offset, so the two directions must change together. A page
 * lookup goes from the file header, with its signature and page count checks, to one header read
 * per page up to the wanted one. The file access is a callback passed in by the caller, so nothing
 * here keeps state between calls.
 */
#include "faxformat/apf.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "platform/core/io_result.h"

namespace vel {
namespace {

// Shifts instead of a memory copy keep the stored order the same on any host: 0x1234 is written as
// 34 12.
void Put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint16_t Get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t Get32(const std::uint8_t* p) {
  // Each byte is widened before its shift; a plain byte would promote to int, and 0x80 or more
  // shifted by 24 would not fit in it.
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

}  // namespace

std::array<std::uint8_t, kAPFFileHeaderSize> TAPFFileHeader::Encode() const noexcept {
  std::array<std::uint8_t, kAPFFileHeaderSize> b{};
  std::copy(Signature.begin(), Signature.end(), b.begin());
  Put32(&b[6], DateTime);
  b[10] = StationIDLength;
  std::memcpy(&b[11], StationID.data(), kAPFStationIDSize);
  b[31] = Reserved1;
  Put16(&b[32], PageCount);
  Put32(&b[34], FirstPageOffset);
  std::copy(Reserved2.begin(), Reserved2.end(), b.begin() + 38);
  return b;
}

TAPFFileHeader TAPFFileHeader::Decode(const std::uint8_t* b) noexcept {
  TAPFFileHeader h;
  std::copy(b, b + kAPFSignatureSize, h.Signature.begin());
  h.DateTime = Get32(b + 6);
  h.StationIDLength = b[10];
  std::memcpy(h.StationID.data(), b + 11, kAPFStationIDSize);
  h.Reserved1 = b[31];
  h.PageCount = Get16(b + 32);
  h.FirstPageOffset = Get32(b + 34);
  std::copy(b + 38, b + 64, h.Reserved2.begin());
  return h;
}

std::string TAPFFileHeader::StationText() const {
  // The length byte comes from the file and can be as high as 255, so it is capped before it
  // bounds a read of the 20-byte field.
  const std::size_t n = std::min<std::size_t>(StationIDLength, kAPFStationIDSize);
  return std::string(StationID.data(), n);
}

void TAPFFileHeader::SetStationText(const std::string& text) noexcept {
  const std::size_t n = std::min(text.size(), kAPFStationIDSize);
  StationID.fill(' ');
  std::memcpy(StationID.data(), text.data(), n);
  StationIDLength = static_cast<std::uint8_t>(n);
}

std::array<std::uint8_t, kAPFPageHeaderSize> TAPFPageHeader::Encode() const noexcept {
  std::array<std::uint8_t, kAPFPageHeaderSize> b{};
  Put32(&b[0], DataLength);
  Put16(&b[4], Flags);
  std::copy(Reserved.begin(), Reserved.end(), b.begin() + 6);
  return b;
}

TAPFPageHeader TAPFPageHeader::Decode(const std::uint8_t* b) noexcept {
  TAPFPageHeader h;
  h.DataLength = Get32(b);
  h.Flags = Get16(b + 4);
  std::copy(b + 6, b + 16, h.Reserved.begin());
  return h;
}

bool IsAPFSignature(const std::uint8_t* bytes) noexcept {
  return std::equal(kAPFSignature.begin(), kAPFSignature.end(), bytes);
}

// Seconds are halved to fit five bits, so odd seconds are lost. For 2024-03-15 13:45:30 the time
// word is 13<<11 | 45<<5 | 15 = 0x6DAF and the date word is 44<<9 | 3<<5 | 15 = 0x586F, giving
// 0x586F6DAF.
std::uint32_t DosDateTime(const std::tm& t) noexcept {
  const int year = t.tm_year + 1900;
  if (year < 1980 || year > 2099) return 0;
  const std::uint32_t time = (static_cast<std::uint32_t>(t.tm_hour) << 11) |
                             (static_cast<std::uint32_t>(t.tm_min) << 5) |
                             (static_cast<std::uint32_t>(t.tm_sec / 2) & 0x1F);
  const std::uint32_t date = (static_cast<std::uint32_t>(year - 1980) << 9) |
                             (static_cast<std::uint32_t>(t.tm_mon + 1) << 5) |
                             static_cast<std::uint32_t>(t.tm_mday);
  return (date << 16) | (time & 0xFFFF);
}

std::tm TmFromDosDateTime(std::uint32_t packed) noexcept {
  std::tm t{};
  const std::uint32_t time = packed & 0xFFFF;
  const std::uint32_t date = packed >> 16;
  t.tm_sec = static_cast<int>((time & 0x1F) * 2);
  t.tm_min = static_cast<int>((time >> 5) & 0x3F);
  t.tm_hour = static_cast<int>(time >> 11);
  t.tm_mday = static_cast<int>(date & 0x1F);
  t.tm_mon = static_cast<int>((date >> 5) & 0x0F) - 1;
  t.tm_year = static_cast<int>(date >> 9) + 80;
  return t;
}

APFReadAt APFReadAtFd(int fd) {
  return [fd](std::uint64_t offset, void* buf, std::size_t len) -> int {
    const long got = ReadUpToAt(fd, offset, buf, len);
    // The sign is tested before the cast below, where a negative result would become a huge count
    // and pass as a full read.
    if (got < 0) return static_cast<int>(got);
    return static_cast<std::size_t>(got) < len ? -ioReadPastEnd : 0;
  };
}

// A failed read leaves the header untouched, but a wrong signature is reported after the decoded
// fields have been stored.
int ReadAPFFileHeaderAt(const APFReadAt& read, TAPFFileHeader& header) {
  std::array<std::uint8_t, kAPFFileHeaderSize> b{};
  if (const int rc = read(0, b.data(), b.size()); rc != 0) return rc;
  header = TAPFFileHeader::Decode(b.data());
  return header.HasSignature() ? 0 : kAPFBadFile;
}

int FindAPFPage(const APFReadAt& read, int page, TAPFFileHeader& fileHeader, TAPFPageLocation& location,
                int outOfRange) {
  if (const int rc = ReadAPFFileHeaderAt(read, fileHeader); rc != 0) return rc;
  return FindAPFPageIn(read, fileHeader, page, location, outOfRange);
}

// The location is filled in only on success. A page count of 0 puts every page out of range before
// any read.
int FindAPFPageIn(const APFReadAt& read, const TAPFFileHeader& fileHeader, int page, TAPFPageLocation& location,
                  int outOfRange) {
  if (page < 1 || page > fileHeader.PageCount) return outOfRange;
  std::uint64_t pos = fileHeader.FirstPageOffset;
  std::array<std::uint8_t, kAPFPageHeaderSize> b{};
  TAPFPageHeader ph;
  for (int n = 1;; ++n) {
    if (const int rc = read(pos, b.data(), b.size()); rc != 0) return rc;
    ph = TAPFPageHeader::Decode(b.data());
    // Stopping before the addition leaves the position on the wanted page's own header. With the
    // first page at 64 and 1000 data bytes in it, page 2 is found at 64 + 16 + 1000 = 1080.
    if (n == page) break;
    pos += kAPFPageHeaderSize + ph.DataLength;  // 64-bit: no wrap on hostile lengths
  }
  location.HeaderOffset = pos;
  location.DataOffset = pos + kAPFPageHeaderSize;
  location.DataLength = ph.DataLength;
  location.Header = ph;
  return 0;
}

int FindAPFPageFd(int fd, int page, TAPFFileHeader& fileHeader, TAPFPageLocation& location, int outOfRange) {
  return FindAPFPage(APFReadAtFd(fd), page, fileHeader, location, outOfRange);
}

}  // namespace vel
