/*
 * Checks the APF writer and the page search against bytes and offsets worked out in the tests, so
 * an error shared by writing and reading would still show. Writer tests call CreateAPFFile, Page
 * for each page and then FinishAPFFile, or EraseOutputFile where the file is given up. Search
 * tests mostly use images built by HandMadeFile, read through a callback or a file descriptor. In
 * both, a 64-byte file header is followed by pages, each a 16-byte header and its data, and a page
 * is found by adding up the lengths before it.
 */
#include "faxformat/apf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>
#include <vector>

#include "faxformat/converter.h"
#include "faxformat/t4_encode.h"

namespace vel {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The DOS form counts seconds in steps of two, so the odd second 31 is stored as 15 and reads back
// as 30. The year is stored as 2026 - 1980 = 46.
std::tm FixedTime() {
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 11;  // December
  t.tm_mday = 18;
  t.tm_hour = 19;
  t.tm_min = 45;
  t.tm_sec = 31;
  return t;
}
// 2026-12-18 19:45:30 in DOS form, worked out by hand from the bit layout.
constexpr std::uint32_t kFixedDos = ((46u << 9 | 12u << 5 | 18u) << 16) | (19u << 11 | 45u << 5 | 15u);

// Gives each test a new temporary folder. Some tests check that it is empty at the end, to show
// that a failed or abandoned file leaves nothing behind.
class APFTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/vel-apf-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const std::string& n) const { return (dir_ / n).string(); }
  static Bytes Slurp(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  static void Spit(const std::string& p, const Bytes& b) {
    // The stream is a temporary, so the file is flushed and closed by the end of this statement
    // and can be read back at once.
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  }

  // An engine that writes through the APF writer operations alone, no reader.
  ConverterEnginePtr Writer(const std::string& name, int resolution = 0, int widthCode = 1) {
    ConverterEnginePtr e;
    // EXPECT and not ASSERT, since a gtest ASSERT can't be used in a function that returns a
    // value.
    EXPECT_EQ(NewConverterEngine(e, nullptr, nullptr, nullptr, nullptr, ""), 0);
    e->OutName = Path(name);
    SetConverterResolution(*e, resolution);
    SetConverterWidth(*e, widthCode);
    SetConverterClock(*e, FixedTime);
    return e;
  }
  // One page of `lines` blank lines (0: the page ends before its first line).
  static int Page(TConverterEngine& e, int lines) {
    // The tests drive the writer directly, so the page is counted on the engine here.
    ++e.PageCount;
    const Bytes blank(kRasterLineBytes, 0);
    for (int i = 0; i < lines; ++i) {
      EncodeFaxLine(e, blank.data());
      // EncodeFaxLine leaves the coded line in OutBuffer and its length in OutByteIndex. The first
      // error ends the page and is returned, which is how the page limit shows up in
      // PageCountDoesNotWrap.
      if (const int rc = APFPutLine(e, e.OutBuffer.get(), e.OutByteIndex, false, true); rc != 0) return rc;
    }
    // Ends the page without passing a line. For a page of 0 lines this is the only call, so the
    // page header has to be written from here.
    return APFPutLine(e, nullptr, 0, true, false);
  }

  fs::path dir_;
};

TEST(APFHeaders, FileHeaderBytesAreLittleEndianAtTheirOffsets) {
  TAPFFileHeader h;
  h.Signature = kAPFSignature;
  h.DateTime = 0x11223344;
  h.SetStationText("+1 555 0100");
  h.PageCount = 0x0102;
  h.FirstPageOffset = 64;
  const auto b = h.Encode();
  // The fields add up to 38 bytes: 6 of signature, 4 of date, 1 of ID length, 20 of ID padded with
  // blanks, a zero, 2 of page count and 4 of offset. Zeros fill the rest of the 64. The date
  // 0x11223344 is stored as 44 33 22 11.
  const Bytes want = {'A', 'P', 'F', '1', '0', 0x1A, 0x44, 0x33, 0x22, 0x11, 11,  '+', '1', ' ', '5', '5', '5',
                      ' ', '0', '1', '0', '0', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', 0,   0x02, 0x01,
                      64,  0,   0,   0};
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 38), want);
  EXPECT_EQ(Bytes(b.begin() + 38, b.end()), Bytes(26, 0));
  EXPECT_EQ(TAPFFileHeader::Decode(b.data()), h);
  EXPECT_EQ(TAPFFileHeader::Decode(b.data()).StationText(), "+1 555 0100");

  h.SetStationText("0123456789012345678901234");  // cut at 20
  EXPECT_EQ(h.StationIDLength, 20);
  EXPECT_EQ(h.StationText(), "01234567890123456789");

  TAPFPageHeader p;
  p.DataLength = 0x0A0B0C0D;
  p.Flags = pgLineRecords | pgWide | pgHighResolution;
  const auto pb = p.Encode();
  // The length takes four bytes, lowest first. The flags byte is 4 + 2 + 1 = 7 with all three
  // flags set.
  EXPECT_EQ(Bytes(pb.begin(), pb.end()), Bytes({0x0D, 0x0C, 0x0B, 0x0A, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(TAPFPageHeader::Decode(pb.data()), p);
}

TEST(APFHeaders, DosDateTime) {
  struct Case {
    int year, mon, day, hour, min, sec;
    std::uint32_t want;
  } cases[] = {
      {1980, 1, 1, 0, 0, 0, 0x00210000},
      {2026, 12, 18, 19, 45, 31, kFixedDos},
      {2099, 12, 31, 23, 59, 59, ((119u << 9 | 12u << 5 | 31u) << 16) | (23u << 11 | 59u << 5 | 29u)},
      {1979, 12, 31, 23, 59, 59, 0},
      {2100, 1, 1, 0, 0, 0, 0},
  };
  // Years count from 1980 in the upper half, so 1 January 1980 gives 1 << 5 | 1 = 0x21 there. The
  // years just outside 1980 to 2099 give 0.
  for (const auto& c : cases) {
    std::tm t{};
    t.tm_year = c.year - 1900;
    t.tm_mon = c.mon - 1;
    t.tm_mday = c.day;
    t.tm_hour = c.hour;
    t.tm_min = c.min;
    t.tm_sec = c.sec;
    EXPECT_EQ(DosDateTime(t), c.want) << c.year;
    // A result of 0 stands for a date that can't be held, so there is nothing to convert back.
    // Seconds are not compared, because an odd one comes back one lower.
    if (c.want) {
      const std::tm back = TmFromDosDateTime(c.want);
      EXPECT_EQ(back.tm_year, t.tm_year);
      EXPECT_EQ(back.tm_mday, t.tm_mday);
      EXPECT_EQ(back.tm_min, t.tm_min);
    }
  }
}

// The 102 bytes are 64 of file header, 16 of page header and 22 of data: 8 for the blank line's
// record and 14 for the closing record.
TEST_F(APFTest, OneBlankLineFileIsTheDocumentedHundredAndTwoBytes) {
  auto e = Writer("one.apf");
  ASSERT_EQ(CreateAPFFile(*e), 0);
  ASSERT_EQ(Page(*e, 1), 0);
  ASSERT_EQ(FinishAPFFile(*e), 0);
  Bytes want = {'A', 'P', 'F', '1', '0', 0x1A};
  for (int i = 0; i < 4; ++i) want.push_back(static_cast<std::uint8_t>(kFixedDos >> (8 * i)));
  want.push_back(0);                        // empty station ID ...
  want.insert(want.end(), 20, ' ');         // ... as twenty blanks
  want.push_back(0);
  want.insert(want.end(), {1, 0, 64, 0, 0, 0});
  want.insert(want.end(), 26, 0);
  // The page header: data length 22, then flags 4 for line records at low resolution and normal
  // width.
  want.insert(want.end(), {22, 0, 0, 0, 4, 0});
  want.insert(want.end(), 10, 0);
  want.insert(want.end(), {0x06, 0x00, 0x00, 0x80, 0xB2, 0x59, 0x01, 0x00});
  want.insert(want.end(), {0x0C, 0x00, 0x00, 0x80, 0x00, 0x08, 0x80, 0x00, 0x08, 0x80, 0x00, 0x08, 0x80, 0x00});
  ASSERT_EQ(want.size(), 102u);
  EXPECT_EQ(Slurp(Path("one.apf")), want);
  EXPECT_EQ(e->OutFile, nullptr);
}

// Line records give 4 in each case, high resolution adds 1 and the wide page adds 2. The cases
// write to the same name in turn, so each create must replace the file before it.
TEST_F(APFTest, PageFlagsFollowResolutionAndWidth) {
  struct Case {
    int resolution, widthCode;
    std::uint16_t flags;
  } cases[] = {{0, 1, 4}, {1, 1, 5}, {0, 2, 6}, {1, 2, 7}};
  for (const auto& c : cases) {
    auto e = Writer("flags.apf", c.resolution, c.widthCode);
    ASSERT_EQ(CreateAPFFile(*e), 0);
    ASSERT_EQ(Page(*e, 2), 0);
    ASSERT_EQ(FinishAPFFile(*e), 0);
    const Bytes b = Slurp(Path("flags.apf"));
    // Fatal, because the page header decoded next fills bytes 64 to 79.
    ASSERT_GE(b.size(), 80u);
    EXPECT_EQ(TAPFPageHeader::Decode(&b[64]).Flags, c.flags);
    // Every converted page ends with the return-to-control record.
    const Bytes tail = {0x0C, 0x00, 0x00, 0x80, 0x00, 0x08, 0x80, 0x00, 0x08, 0x80, 0x00, 0x08, 0x80, 0x00};
    EXPECT_EQ(Bytes(b.end() - 14, b.end()), tail);
  }
}

TEST_F(APFTest, PageEndingBeforeItsFirstLineStillGetsItsHeader) {
  // Pages of 3, 0, 2 and 0 lines: the chain must hold all four, each with its own header.
  auto e = Writer("empty.apf");
  ASSERT_EQ(CreateAPFFile(*e), 0);
  for (int lines : {3, 0, 2, 0}) ASSERT_EQ(Page(*e, lines), 0);
  ASSERT_EQ(FinishAPFFile(*e), 0);

  const int fd = ::open(Path("empty.apf").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  TAPFFileHeader fh;
  std::uint64_t expectOffset = 64;
  const int lines[] = {3, 0, 2, 0};
  // Each page must start where the one before it ends. Page 1 has its header at 64 and 3 * 8 + 14
  // = 38 bytes of data from 80, so page 2 starts at 118. Pages 3 and 4 follow at 148 and 194, and
  // the file ends at 224.
  for (int n = 1; n <= 4; ++n) {
    TAPFPageLocation loc;
    ASSERT_EQ(FindAPFPageFd(fd, n, fh, loc), 0) << n;
    EXPECT_EQ(fh.PageCount, 4);
    EXPECT_EQ(loc.HeaderOffset, expectOffset) << n;
    EXPECT_EQ(loc.DataLength, static_cast<std::uint32_t>(lines[n - 1] * 8 + 14)) << n;
    EXPECT_EQ(loc.Header.Flags, pgLineRecords);
    expectOffset = loc.DataOffset + loc.DataLength;
  }
  // Nothing may follow the last page's data.
  EXPECT_EQ(static_cast<std::uint64_t>(fs::file_size(Path("empty.apf"))), expectOffset);
  ::close(fd);
}

TEST_F(APFTest, PageCountDoesNotWrap) {
  auto e = Writer("many.apf");
  ASSERT_EQ(CreateAPFFile(*e), 0);
  // The header holds the count in 16 bits. Page 65535 is still accepted, and the one after it is
  // refused with the count unchanged, where a wrap would have left 0.
  e->FileHeader.PageCount = 65534;  // as if that many pages were written
  ASSERT_EQ(Page(*e, 1), 0);
  EXPECT_EQ(e->FileHeader.PageCount, 65535);
  EXPECT_EQ(Page(*e, 1), kCvtBadArgument);
  EXPECT_EQ(e->FileHeader.PageCount, 65535);
  // The file is given up instead of finished. Both files must be gone for the folder to be empty
  // at the end.
  EraseOutputFile(e->OutFile);
  // Also when the extra page has no line.
  auto f = Writer("many2.apf");
  ASSERT_EQ(CreateAPFFile(*f), 0);
  f->FileHeader.PageCount = 65535;
  EXPECT_EQ(Page(*f, 0), kCvtBadArgument);
  EraseOutputFile(f->OutFile);
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(APFTest, StationIdWrittenWithItsLength) {
  auto e = Writer("station.apf");
  SetConverterStationID(*e, "VELBROOK TEST STATION XYZ");
  ASSERT_EQ(CreateAPFFile(*e), 0);
  ASSERT_EQ(Page(*e, 1), 0);
  ASSERT_EQ(FinishAPFFile(*e), 0);
  const Bytes b = Slurp(Path("station.apf"));
  const TAPFFileHeader h = TAPFFileHeader::Decode(b.data());
  // The text has 25 characters, and the stored length is that of the cut text, not of the
  // original.
  EXPECT_EQ(h.StationIDLength, 20);
  EXPECT_EQ(h.StationText(), "VELBROOK TEST STATIO");
}

TEST_F(APFTest, CreateInAMissingFolderFailsAndLeavesNothing) {
  auto e = Writer("nowhere/x.apf");
  // Any negative code is accepted, as it comes from the failed file creation. The missing folder
  // must not be created either.
  EXPECT_LT(CreateAPFFile(*e), 0);
  EXPECT_EQ(e->OutFile, nullptr);
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(APFTest, FileHasAPFSignature) {
  const Bytes good = {'A', 'P', 'F', '1', '0', 0x1A, 0, 0};
  Spit(Path("good.apf"), good);
  EXPECT_TRUE(FileHasAPFSignature(Path("good.apf")));
  Spit(Path("five.apf"), Bytes(good.begin(), good.begin() + 5));
  EXPECT_FALSE(FileHasAPFSignature(Path("five.apf")));
  // Changes one bit in each of the six signature bytes in turn, which shows that each byte is
  // compared.
  for (int i = 0; i < 6; ++i) {
    Bytes bad = good;
    bad[i] ^= 0x01;
    Spit(Path("bad.apf"), bad);
    EXPECT_FALSE(FileHasAPFSignature(Path("bad.apf"))) << "byte " << i;
  }
  EXPECT_FALSE(FileHasAPFSignature(Path("missing.apf")));
  EXPECT_FALSE(FileHasAPFSignature(dir_.string()));
  EXPECT_FALSE(FileHasAPFSignature(""));
}

// A file image built by hand: header with `pages`, then pages of the given data lengths.
Bytes HandMadeFile(std::uint16_t pages, const std::vector<std::uint32_t>& lengths, bool withData = true) {
  // Builds the image without the writer. The page count is independent of the number of lengths
  // given, so a header can claim pages that are not there.
  TAPFFileHeader h;
  h.Signature = kAPFSignature;
  h.PageCount = pages;
  h.FirstPageOffset = 64;
  const auto hb = h.Encode();
  Bytes b(hb.begin(), hb.end());
  for (std::uint32_t len : lengths) {
    TAPFPageHeader p;
    p.DataLength = len;
    const auto pb = p.Encode();
    b.insert(b.end(), pb.begin(), pb.end());
    // With withData off, a page can claim a huge length without the image having to hold it.
    if (withData) b.insert(b.end(), len, 0x5A);
  }
  return b;
}

TEST(APFPageChain, FindsPagesAndReportsTheDocumentedCodes) {
  const Bytes three = HandMadeFile(3, {100, 0, 7});
  // Stands in for a file: a read past the end returns -100, a code the search must hand on
  // unchanged.
  const APFReadAt read = [&](std::uint64_t off, void* buf, std::size_t len) -> int {
    if (off + len > three.size()) return -100;
    std::memcpy(buf, three.data() + off, len);
    return 0;
  };
  struct Case {
    int page, outOfRange, rc;
    std::uint64_t header;
    std::uint32_t length;
  } cases[] = {
      {1, kAPFBadFile, 0, 64, 100},
      {2, kAPFBadFile, 0, 180, 0},  // 64 + 16 + 100
      {3, kAPFBadFile, 0, 196, 7},  // a zero-length page: the next header follows directly
      {4, kAPFBadFile, kAPFBadFile, 0, 0},
      {4, -100, -100, 0, 0},        // the sender's code
      {0, -100, -100, 0, 0},
  };
  // The last argument is the code for a page number outside the file. Page 4 of 3 therefore gives
  // kAPFBadFile or -100, depending on what the caller passed.
  for (const auto& c : cases) {
    TAPFFileHeader fh;
    TAPFPageLocation loc;
    EXPECT_EQ(FindAPFPage(read, c.page, fh, loc, c.outOfRange), c.rc) << c.page;
    if (c.rc == 0) {
      EXPECT_EQ(loc.HeaderOffset, c.header) << c.page;
      EXPECT_EQ(loc.DataOffset, c.header + 16) << c.page;
      EXPECT_EQ(loc.DataLength, c.length) << c.page;
    }
  }
}

TEST(APFPageChain, DamagedFilesGiveCodesNotCrashes) {
  struct Case {
    const char* what;
    Bytes file;
    int page, rc;
  } cases[] = {
      {"63-byte file", [] { Bytes b = HandMadeFile(1, {}); b.resize(63); return b; }(), 1, -100},
      {"wrong signature", [] { Bytes b = HandMadeFile(1, {4}); b[5] = 0; return b; }(), 1, kAPFBadFile},
      {"count above the pages there", HandMadeFile(3, {10}), 2, -100},
      {"data length past the end", HandMadeFile(2, {0xFFFFFFF0u}, false), 2, -100},
      {"truncated page header", [] { Bytes b = HandMadeFile(1, {}); b.insert(b.end(), 8, 0); return b; }(), 1, -100},
  };
  // In the case of 0xFFFFFFF0 the next header would be at 64 + 16 + 4294967280 = 4294967360. In 32
  // bits that sum wraps to 64, and page 1 would be found again as page 2, so the search must add
  // in 64 bits.
  for (const auto& c : cases) {
    const Bytes file = c.file;
    const APFReadAt read = [&](std::uint64_t off, void* buf, std::size_t len) -> int {
      // Compares by subtraction once the offset is known to be inside the file, so a huge offset
      // can't overflow a sum and pass.
      if (off > file.size() || len > file.size() - off) return -100;
      std::memcpy(buf, file.data() + off, len);
      return 0;
    };
    TAPFFileHeader fh;
    TAPFPageLocation loc;
    EXPECT_EQ(FindAPFPage(read, c.page, fh, loc), c.rc) << c.what;
  }
}

TEST_F(APFTest, ChainWalkOverAFileDescriptor) {
  Spit(Path("hand.apf"), HandMadeFile(3, {100, 0, 7}));
  const int fd = ::open(Path("hand.apf").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  TAPFFileHeader fh;
  TAPFPageLocation loc;
  EXPECT_EQ(FindAPFPageFd(fd, 3, fh, loc), 0);
  EXPECT_EQ(loc.HeaderOffset, 196u);
  // The descriptor has already served one search, so this one must not depend on where that left
  // off. Without an explicit code, a page out of range gives kAPFBadFile.
  EXPECT_EQ(FindAPFPageFd(fd, 4, fh, loc), kAPFBadFile);
  ::close(fd);
  EXPECT_LT(FindAPFPageFd(-1, 1, fh, loc), 0);
}

}  // namespace
}  // namespace vel
