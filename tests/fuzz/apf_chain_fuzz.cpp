// Fuzz target of the APF headers and page chain: any bytes as an APF file, read as the
// viewer reads it (file header, then each page header by walking the chain) and as the
// sender positions it for a page (SeekAPFPage over its open file).
//
// Invariants: a walk to page p reads the file header and at most p page headers (a damaged
// chain cannot loop); a page found lies inside the file; every entry agrees with the others
// on what page p is; page 0 and pages past the count are refused.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "faxformat/apf.h"
#include "faxformat/unpack.h"
#include "faxsession/modem.h"
#include "tests/fuzz/fuzz_util.h"

namespace {

constexpr int kPagesWalked = 40;  // walks are quadratic in the page; the chain is the same beyond

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vel;
  const std::string name = fuzz::WriteScratchFile("chain.apf", data, size);
  int reads = 0;
  const APFReadAt read = [&](std::uint64_t offset, void* buf, std::size_t len) {
    ++reads;
    if (offset > size || len > size - offset) return -100;
    std::memcpy(buf, data + offset, len);
    return 0;
  };

  TAPFFileHeader header;
  const int rcHeader = ReadAPFFileHeader(nullptr, name.c_str(), header);
  VEL_FUZZ_CHECK(rcHeader == 0 || rcHeader == kAPFBadFile || rcHeader == -100);
  TAPFFileHeader atHeader;
  VEL_FUZZ_CHECK(ReadAPFFileHeaderAt(read, atHeader) == rcHeader);
  if (rcHeader != 0) return 0;

  // The sender's record, its file open on the same bytes.
  TFaxModemState* state = nullptr;
  VEL_FUZZ_CHECK(CreateModemState(state) == 0);
  VEL_FUZZ_CHECK(state->APFFile.Open(name, IoFile::Mode::Read) == 0);
  state->APFHeader = header;

  const int pages = header.PageCount;
  const int last = pages < kPagesWalked ? pages + 1 : kPagesWalked;
  for (int page = 0; page <= last; ++page) {
    TAPFFileHeader seen;
    TAPFPageLocation where;
    reads = 0;
    const int rc = FindAPFPage(read, page, seen, where);
    VEL_FUZZ_CHECK(reads <= page + 1);
    VEL_FUZZ_CHECK(rc == 0 || rc == kAPFBadFile || rc == -100);
    if (page < 1 || page > pages) VEL_FUZZ_CHECK(rc == kAPFBadFile);
    if (rc == 0) {
      VEL_FUZZ_CHECK(where.HeaderOffset + kAPFPageHeaderSize <= size);
      VEL_FUZZ_CHECK(where.DataOffset == where.HeaderOffset + kAPFPageHeaderSize);
      VEL_FUZZ_CHECK(where.DataLength == where.Header.DataLength);
    }

    TAPFPageHeader viewer;
    const int rcViewer = ReadAPFPageHeader(nullptr, name.c_str(), page, viewer);
    VEL_FUZZ_CHECK(rcViewer == rc);
    if (rc == 0) VEL_FUZZ_CHECK(viewer == where.Header);

    const int rcSender = SeekAPFPage(*state, page);
    if (page < 1 || page > pages) {
      VEL_FUZZ_CHECK(rcSender == -100);
    } else if (rc == 0) {
      VEL_FUZZ_CHECK(rcSender == 0);
      int r = 0;
      VEL_FUZZ_CHECK(state->APFFile.Position(r) == static_cast<std::int64_t>(where.HeaderOffset) && r == 0);
    } else {
      // The sender sees the file's own I/O result (100: it ended) or the chain's -100.
      VEL_FUZZ_CHECK(rcSender != 0);
    }
  }
  FreeModemState(state);
  return 0;
}
