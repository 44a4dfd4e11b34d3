// The APF fax image file: a 64-byte file header, then a chain of pages, each a 16-byte
// page header followed by its T.4 coded data.  All numbers are little-endian.
//
// The headers are plain structs; Encode/Decode turn them into and from their exact byte
// images, so the layout never depends on the compiler's packing.  FindAPFPage walks the
// page chain for every reader (unpacker, sender, receiver) through a read callback.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

namespace vel {

inline constexpr std::size_t kAPFFileHeaderSize = 64;
inline constexpr std::size_t kAPFPageHeaderSize = 16;
inline constexpr std::size_t kAPFSignatureSize = 6;
inline constexpr std::size_t kAPFStationIDSize = 20;
inline constexpr std::uint32_t kAPFFirstPageOffset = 64;
// A record of coded data never holds more than one buffer of bytes; readers cap at this.
inline constexpr std::size_t kAPFMaxRecord = 4096;

// "APF10" followed by the byte 26.
inline constexpr std::array<std::uint8_t, kAPFSignatureSize> kAPFSignature = {'A', 'P', 'F', '1', '0', 0x1A};

// Page flags.
enum : std::uint16_t {
  pgHighResolution = 1,  // fine vertical resolution
  pgWide = 2,            // lines are 2048 pixels (else 1728)
  pgLineRecords = 4,     // data in record form (length word + one coded line)
};

// Error code of a bad signature or a page number outside the file.
inline constexpr int kAPFBadFile = -8001;

struct TAPFFileHeader {
  std::array<std::uint8_t, kAPFSignatureSize> Signature{};
  std::uint32_t DateTime = 0;          // DOS packed: time in the low word, date in the high
  std::uint8_t StationIDLength = 0;    // 0..20
  std::array<char, kAPFStationIDSize> StationID{};  // then blanks up to 20
  std::uint8_t Reserved1 = 0;
  std::uint16_t PageCount = 0;
  std::uint32_t FirstPageOffset = 0;   // every writer puts 64 here
  std::array<std::uint8_t, 26> Reserved2{};

  std::array<std::uint8_t, kAPFFileHeaderSize> Encode() const noexcept;
  // Reads the 64 bytes at `bytes`.
  static TAPFFileHeader Decode(const std::uint8_t* bytes) noexcept;

  bool HasSignature() const noexcept { return Signature == kAPFSignature; }
  // The station ID as stored: StationIDLength characters (capped at 20).
  std::string StationText() const;
  // Sets the station ID to the first 20 characters of `text`, blanks after them.
  void SetStationText(const std::string& text) noexcept;

  friend bool operator==(const TAPFFileHeader&, const TAPFFileHeader&) = default;
};

struct TAPFPageHeader {
  std::uint32_t DataLength = 0;  // bytes of page data after this header
  std::uint16_t Flags = 0;       // pgHighResolution | pgWide | pgLineRecords
  std::array<std::uint8_t, 10> Reserved{};

  std::array<std::uint8_t, kAPFPageHeaderSize> Encode() const noexcept;
  static TAPFPageHeader Decode(const std::uint8_t* bytes) noexcept;

  friend bool operator==(const TAPFPageHeader&, const TAPFPageHeader&) = default;
};

// True when the six bytes at `bytes` are the signature.
bool IsAPFSignature(const std::uint8_t* bytes) noexcept;

// DOS packed date and time of a broken-down local time; 0 when the year is before 1980
// or after 2099.
std::uint32_t DosDateTime(const std::tm& local) noexcept;
// The inverse, for readers and tests (fields not held by the packed form are zero).
std::tm TmFromDosDateTime(std::uint32_t packed) noexcept;

// Reads exactly `len` bytes at absolute `offset` into `buf`: 0, -100 when the file ends
// first, or another negative I/O result.
using APFReadAt = std::function<int(std::uint64_t offset, void* buf, std::size_t len)>;

// A read callback over an open file descriptor (pread, retried on EINTR and short reads).
APFReadAt APFReadAtFd(int fd);

// Reads and checks the file header: 0, kAPFBadFile for a wrong signature, or the negative
// I/O result (-100 for a file shorter than 64 bytes).
int ReadAPFFileHeaderAt(const APFReadAt& read, TAPFFileHeader& header);

struct TAPFPageLocation {
  std::uint64_t HeaderOffset = 0;  // offset of the page's 16-byte header
  std::uint64_t DataOffset = 0;    // offset of its first data byte
  std::uint32_t DataLength = 0;
  TAPFPageHeader Header;
};

// Finds page `page` (1-based) by walking the chain from the file header's first page
// offset; never scans.  Reads the file header into `fileHeader` on the way.
// Returns 0; kAPFBadFile for a wrong signature; `outOfRange` when page < 1 or above the
// page count (the unpacker passes -8001, the sender -100); the negative I/O result of a
// failed read (-100 when the file ends inside the chain).  The walk takes at most
// `page` steps, so a damaged chain cannot loop.
int FindAPFPage(const APFReadAt& read, int page, TAPFFileHeader& fileHeader, TAPFPageLocation& location,
                int outOfRange = kAPFBadFile);
// The same walk over a file header already read (the sender keeps its own): nothing but the
// page headers of the chain is read.
int FindAPFPageIn(const APFReadAt& read, const TAPFFileHeader& fileHeader, int page, TAPFPageLocation& location,
                  int outOfRange = kAPFBadFile);
// The same over an open file descriptor.
int FindAPFPageFd(int fd, int page, TAPFFileHeader& fileHeader, TAPFPageLocation& location,
                  int outOfRange = kAPFBadFile);

}  // namespace vel
