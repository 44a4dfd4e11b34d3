/*
 * Builds coded fax pages in memory or in a scratch folder, decodes them and compares the delivered
 * lines, result codes and counters with what is expected. Hand-made bit streams pin single rules.
 * Pages from pbmtog3 and from the project's own encoder are checked against their source rows or
 * libtiff, and damaged or random data is checked against a bit-by-bit reference decoder. In most
 * tests a stream is wrapped into a page file by MakeAPF and decoded by a fresh engine that appends
 * its lines to a vector owned by the test. Yield hooks outlive the engine, so the tests that
 * install one take it off again.
 */
#include "faxformat/g3_decode.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "faxformat/converter.h"
#include "faxformat/t4_encode.h"
#include "platform/core/yield.h"
#include "tests/faxformat/test_pages.h"
#include "tests/faxformat/tiff_oracle.h"
#include "tests/faxformat/unpack_fixtures.h"

namespace vel {
namespace {

using test::BitStream;
using test::Bytes;
using test::Delivered;

// Runs alternate in colour from white, so a line that begins with ink needs a leading 0. Row(1728,
// {10, 5, 1713}) blackens pixels 10 to 14, and Row(864, {0, 1, 861, 2}) blackens pixel 0 and
// pixels 862 and 863. The width must be a multiple of 8, and the runs should add up to it; nothing
// here checks either.
Bytes Row(int width, std::initializer_list<int> runs) {
  Bytes row(static_cast<std::size_t>(width / 8), 0);
  int x = 0;
  bool black = false;
  for (int r : runs) {
    if (black) test::FillBlack(row, x, x + r);
    x += r;
    black = !black;
  }
  return row;
}
Bytes White(int width) { return Bytes(static_cast<std::size_t>(width / 8), 0); }
// Takes its argument by value, so the caller's row stays as it was. The widths used here fill
// whole bytes, so no pad bits get flipped along with the pixels.
Bytes Inverted(Bytes b) {
  for (auto& x : b) x = static_cast<std::uint8_t>(~x);
  return b;
}

// Keeps just the pixel bytes of each delivered line. An empty entry stands for a blank line
// handled by whitespace compression, which differs from a full-length row of white bytes.
struct Outcome {
  int result = 0;
  std::vector<Bytes> lines;
};

// The setup runs after the engine is created and before the decode, so it can override defaults.
// The vector is declared before the engine that writes to it and therefore outlives it.
Outcome DecodeBytes(const Bytes& file, int page, const std::function<void(TUnpackerEngine&)>& setup = {}) {
  std::vector<Delivered> got;
  auto e = test::NewEngine(&got);
  if (setup) setup(*e);
  Outcome o;
  o.result = DecodeAPFPageFrom(*e, ReadFromMemory(file.data(), file.size()), "mem", page);
  for (auto& d : got) o.lines.push_back(d.data);
  return o;
}

// One line in a stream: an EOL, then the runs (white first).
BitStream& Line(BitStream& s, std::initializer_list<int> runs) { return s.Eol().Runs(runs); }

// An empty setup leaves the engine at its defaults. Page flags of 0 mean normal resolution, where
// the scale flags of the engine change the lines; the cases with pgHighResolution expect each line
// once and at full width.
struct Case {
  const char* name;
  std::uint16_t pageFlags;
  std::function<void(BitStream&)> stream;
  std::function<void(TUnpackerEngine&)> setup;
  std::vector<Bytes> expect;
  int result;
};

TEST(DecodeAPFPage, DecoderCases) {
  const Bytes K = Row(1728, {10, 5, 1713});  // a line with ink
  const Bytes B = White(1728);
  // The returned lambda copies the count and both switches, because it runs in the loop below,
  // long after this call has returned.
  auto blanksThen = [](int blanks, bool inkAfter, bool inkBefore) {
    return [=](BitStream& s) {
      if (inkBefore) Line(s, {10, 5, 1713});
      for (int i = 0; i < blanks; ++i) Line(s, {1728});
      if (inkAfter) Line(s, {10, 5, 1713});
      s.Rtc();
    };
  };
  // A run of at least `from` blank lines before ink comes out as `to` empty lines: under 3/1 five
  // blanks give one, under 3/3 ten give three. A shorter run keeps its count, so two blanks under
  // 3/1 give two, still as empty lines. At the end of a page the cases differ: 3/1 still delivers
  // one line and 3/3 none.
  auto compression = [](std::uint32_t from, std::uint32_t to) {
    return [=](TUnpackerEngine& e) { ASSERT_EQ(SetUnpackerWhitespace(e, from, to), 0); };
  };
  const Case cases[] = {
      {"runs before the first EOL leave no trace",
       pgHighResolution,
       [](BitStream& s) {
         // Both groups add up to a full 1728 pixels, so they would pass the width check; they are
         // dropped because no EOL has started a line yet. The second group is all black, which
         // makes any leftover show in the white line that follows.
         s.Runs({10, 5, 1713}).Runs({0, 1728});
         Line(s, {1728}).Rtc();
       },
       {},
       {B},
       0},
      {"1727 pixels dropped, 1728 kept, 1729 kept without leaking its extra pixel",
       pgHighResolution,
       [](BitStream& s) {
         // The width limit is tested from both sides. In the 1729-pixel line the extra pixel is
         // black, so it would be visible if it were kept, or if it stayed in the buffer and turned
         // up in the 2048-pixel line after it.
         Line(s, {1727});
         Line(s, {1728});
         Line(s, {1728, 1});
         Line(s, {2048}).Rtc();
       },
       {},
       {B, B, White(2048)},
       0},
      {"EOL EOL EOL ends the page",
       pgHighResolution,
       [](BitStream& s) { Line(s, {1728}).Eol().Eol().Eol().Runs({1728}).Eol().Runs({1728}).Rtc(); },
       {},
       {B},
       0},
      {"EOL EOL run EOL does not",
       pgHighResolution,
       [](BitStream& s) {
         // The lone EOL and the one that Line writes first make two in a row, one fewer than the
         // case above needs to end the page. The run after them starts the count again, so both
         // later lines are delivered.
         Line(s, {1728}).Eol();
         Line(s, {10, 5, 1713});
         Line(s, {1728}).Rtc();
       },
       {},
       {B, K, B},
       0},
      {"a bad code is skipped up to the next 0 bit",
       pgHighResolution,
       [](BitStream& s) {
         // After 100 white pixels the decoder expects black, and the bad code must not change
         // that. The 28 pixels that follow are coded as black (false selects black in Run) and
         // land at pixels 100 to 127, then 1600 white pixels complete the 1728.
         s.Eol().Runs({100});
         s.Bits("0000000001000").Bits("111");  // no black code; then ones that are skipped
         s.Run(28, false).Run(1600, true).Rtc();
       },
       {},
       {Row(1728, {100, 28, 1600})},
       0},
      {"a run past the 4096-pixel buffer is dropped",
       pgHighResolution,
       [](BitStream& s) { Line(s, {1728}).Code(BlackMakeUpCodes[39]).Code(BlackMakeUpCodes[39]).Rtc(); },
       {},
       {B},
       0},
      {"raw data without return to control ends with the data; the partial line is lost",
       pgHighResolution,
       [](BitStream& s) {
         Line(s, {1728});
         Line(s, {10, 5, 1713});
         // A line is delivered when the next EOL arrives. The EOL opening this one completes the
         // inked line before it, but nothing follows these 100 pixels, so they are not delivered.
         Line(s, {100});
       },
       {},
       {B, K},
       0},
      {"compression 3/1: five blank lines then ink",
       pgHighResolution,
       blanksThen(5, true, false),
       compression(3, 1),
       {Bytes{}, K},
       0},
      {"compression 3/1: two blank lines then ink",
       pgHighResolution,
       blanksThen(2, true, false),
       compression(3, 1),
       {Bytes{}, Bytes{}, K},
       0},
      {"compression 3/1: five blank lines at the end",
       pgHighResolution,
       blanksThen(5, false, true),
       compression(3, 1),
       {K, Bytes{}},
       0},
      {"compression 3/3: blank lines at the end are not delivered",
       pgHighResolution,
       blanksThen(4, false, true),
       compression(3, 3),
       {K},
       0},
      {"compression 3/3: ten blank lines then ink",
       pgHighResolution,
       blanksThen(10, true, false),
       compression(3, 3),
       {Bytes{}, Bytes{}, Bytes{}, K},
       0},
      {"compression 10/0 is inactive",
       pgHighResolution,
       blanksThen(3, true, false),
       compression(10, 0),
       {B, B, B, K},
       0},
      {"normal resolution with double height: every line twice",
       0,
       [](BitStream& s) {
         // With page flags of 0 and no setup, the doubling comes from the engine's default flags.
         // Each copy is a separate delivery, so two coded lines give four entries.
         Line(s, {10, 5, 1713});
         Line(s, {1728}).Rtc();
       },
       {},
       {K, K, B, B},
       0},
      {"normal resolution with neither scale flag: halved lines",
       0,
       [](BitStream& s) {
         // Ink at both ends shows that halving keeps the edges: 2 black, 1722 white and 4 black
         // pixels become 1, 861 and 2, together 864. The 2048-pixel line shows that the output
         // width follows the line and is not fixed.
         Line(s, {0, 2, 1722, 4});
         Line(s, {2048}).Rtc();
       },
       [](TUnpackerEngine& e) { ClearUnpackerFlags(e, unpDoubleHeight | unpHalfWidth); },
       {Row(864, {0, 1, 861, 2}), White(1024)},
       0},
      {"normal resolution with half width: halved lines",
       0,
       [](BitStream& s) { Line(s, {1728}).Rtc(); },
       [](TUnpackerEngine& e) { SetUnpackerFlags(e, unpHalfWidth); },
       {White(864)},
       0},
      {"high resolution: once, full width",
       pgHighResolution,
       [](BitStream& s) {
         Line(s, {10, 5, 1713});
         Line(s, {2048}).Rtc();
       },
       {},
       {K, White(2048)},
       0},
      {"inverted: white is 0xFF, compression blank lines still empty",
       pgHighResolution,
       [](BitStream& s) {
         for (int i = 0; i < 4; ++i) Line(s, {1728});
         Line(s, {10, 5, 1713}).Rtc();
       },
       [](TUnpackerEngine& e) {
         // The four blank lines reach the threshold of 3 and shrink to one empty entry. It has no
         // bytes to invert, so blank detection has to work on the coded white and not on the
         // inverted output.
         e.Invert = true;
         ASSERT_EQ(SetUnpackerWhitespace(e, 3, 1), 0);
       },
       {Bytes{}, Inverted(K)},
       0},
      {"inverted and halved: a lone black pixel survives",
       0,
       [](BitStream& s) {
         // Pixels 0 and 1 are white and black and share one output pixel, which must come out
         // black. If inversion came first and set bits were then merged, the white neighbour would
         // win and the dot would vanish.
         Line(s, {1, 1, 1726});
         Line(s, {1728}).Rtc();
       },
       [](TUnpackerEngine& e) {
         ClearUnpackerFlags(e, unpDoubleHeight);
         e.Invert = true;
       },
       {Inverted(Row(864, {0, 1, 863})), Bytes(108, 0xFF)},
       0},
      {"inverted high-resolution white line",
       pgHighResolution,
       [](BitStream& s) { Line(s, {1728}).Rtc(); },
       [](TUnpackerEngine& e) { e.Invert = true; },
       {Bytes(216, 0xFF)},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BitStream s;
    c.stream(s);
    const Bytes file = test::MakeAPF({{c.pageFlags, s.bytes()}});
    const Outcome o = DecodeBytes(file, 1, c.setup);
    EXPECT_EQ(o.result, c.result);
    EXPECT_EQ(o.lines, c.expect);
    // The table-driven decoder and the bit-by-bit walk agree on every case.
    std::vector<Delivered> ref;
    // The reference gets its own engine and a second run of the setup, so that no flags, counters
    // or blank-line state carry over from the first decode.
    auto e = test::NewEngine(&ref);
    if (c.setup) c.setup(*e);
    EXPECT_EQ(test::ReferenceDecode(*e, file, 1), c.result);
    std::vector<Bytes> refLines;
    for (auto& d : ref) refLines.push_back(d.data);
    EXPECT_EQ(refLines, c.expect);
  }
}

// The converter's return-to-control record ends a record-form page at its third EOL:
// a record after it is never read.
TEST(DecodeAPFPage, RecordFormEndsAtReturnToControl) {
  // Each stream is filled up to a whole byte because a record's length counts bytes. The fill bits
  // come before the EOL that opens the next record, so the decoder must accept extra zeros there.
  BitStream a, b, rtc, after;
  Line(a, {1728}).FillToByte();
  Line(b, {10, 5, 1713}).FillToByte();
  rtc.Rtc().FillToByte();
  Line(after, {1728}).FillToByte();
  const Bytes data = test::Records({a.bytes(), b.bytes(), rtc.bytes(), after.bytes()});
  const Bytes file = test::MakeAPF({{pgHighResolution | pgLineRecords, data}});
  std::vector<Delivered> got;
  auto e = test::NewEngine(&got);
  EXPECT_EQ(DecodeAPFPageFrom(*e, ReadFromMemory(file.data(), file.size()), "mem", 1), 0);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].data, Row(1728, {10, 5, 1713}));
  // The 6 is three records with a two-byte length word each. Had the fourth record been touched,
  // its length word alone would raise the count to 8 plus the coded bytes.
  EXPECT_EQ(e->BytesRead, 6 + a.bytes().size() + b.bytes().size() + rtc.bytes().size());
}

// Reads never leave the page: a raw page of length 0 is empty, a raw page without
// return to control stops at its own end, and a record length past the page is cut.
TEST(DecodeAPFPage, ReadsStayInsideThePage) {
  BitStream p2;
  Line(p2, {10, 5, 1713});
  Line(p2, {10, 5, 1713}).Rtc();
  BitStream p1;
  Line(p1, {1728});
  Line(p1, {1728});  // no EOL after it: the page data ends
  // In the record case the length word 0x00 0x10, low byte first, gives 4096 although two bytes
  // are left in the page. The second page holds two complete inked lines, so reading on into it
  // would raise the line count above 0.
  struct Case {
    const char* name;
    std::vector<test::TestPage> pages;
    int page;
    std::size_t lines;
    int result;
  } cases[] = {
      {"raw page of length 0", {{pgHighResolution, {}}, {pgHighResolution, p2.bytes()}}, 1, 0, 0},
      {"raw page without return to control", {{pgHighResolution, p1.bytes()}, {pgHighResolution, p2.bytes()}}, 1, 1, 0},
      {"the page after them", {{pgHighResolution, p1.bytes()}, {pgHighResolution, p2.bytes()}}, 2, 2, 0},
      {"record length past the page end",
       {{pgHighResolution | pgLineRecords, Bytes{0x00, 0x10, 0x00, 0x80}}, {pgHighResolution, p2.bytes()}},
       1,
       0,
       0},
      {"record form of length 0", {{pgHighResolution | pgLineRecords, {}}, {pgHighResolution, p2.bytes()}}, 1, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = DecodeBytes(test::MakeAPF(c.pages), c.page);
    EXPECT_EQ(o.result, c.result);
    EXPECT_EQ(o.lines.size(), c.lines);
  }
}

TEST(DecodeAPFPage, FileErrors) {
  test::TempDir dir;
  BitStream s;
  Line(s, {1728}).Rtc();
  const Bytes good =
      test::MakeAPF({{pgHighResolution, s.bytes()}, {pgHighResolution, s.bytes()}, {pgHighResolution, s.bytes()}});
  Bytes badSig = good;
  badSig[5] = 0x1B;
  BitStream open;  // lines without return to control
  Line(open, {1728});
  Line(open, {1728});
  // The page claims 40 bytes more than the file holds. The first line is complete by then, because
  // the second EOL closed it, so one line is delivered before the decode fails.
  const Bytes shortRaw =
      test::MakeAPF({{pgHighResolution, open.bytes(), static_cast<std::uint32_t>(open.bytes().size() + 40)}});
  // One page is stored with a claimed length of 5000, while the page count is given as 2. Page 2
  // therefore passes the range check that refuses page 4 of 3, and the failure comes from
  // following the length past the end of the file.
  const Bytes chainPastEnd = test::MakeAPF({{pgHighResolution, s.bytes(), 5000}}, 2);
  const Bytes record = test::Records({Bytes{0x00, 0x80, 0xB2, 0x59, 0x01, 0x00}});
  Bytes cutRecord = test::MakeAPF({{pgHighResolution | pgLineRecords, record}});
  cutRecord.resize(cutRecord.size() - 2);
  Bytes cutLength = test::MakeAPF({{pgHighResolution | pgLineRecords, record}});
  // Keeps the 64-byte file header, the 16-byte page header and the first byte of the two-byte
  // length word. The cut above leaves the length word whole and removes 2 of the record's 6 bytes.
  cutLength.resize(64 + 16 + 1);
  // Three codes are told apart: -2 when the file cannot be opened, -100 when headers or records
  // run short, and -8001 for a bad signature, a page out of range or raw data that ends early. The
  // rows run in order, and the page 0 row writes good.apf for the two rows after it, so it must
  // stay ahead of them.
  struct Case {
    const char* name;
    std::string file;
    int page;
    int result;
    std::size_t lines;
    bool reports;  // status reports happen once the page is found
  } cases[] = {
      {"empty name", "", 1, -2, 0, false},
      {"missing file", dir.File("none.apf"), 1, -2, 0, false},
      {"63-byte file", dir.Write("short.apf", Bytes(good.begin(), good.begin() + 63)), 1, -100, 0, false},
      {"wrong signature", dir.Write("sig.apf", badSig), 1, -8001, 0, false},
      {"page 0", dir.Write("good.apf", good), 0, -8001, 0, false},
      {"page 4 of 3", dir.File("good.apf"), 4, -8001, 0, false},
      {"page 3 of 3", dir.File("good.apf"), 3, 0, 1, true},
      {"raw page data ends in the file", dir.Write("raw.apf", shortRaw), 1, -8001, 1, true},
      {"page chain runs past the end", dir.Write("chain.apf", chainPastEnd), 2, -100, 0, true},
      {"file ends inside a record", dir.Write("rec.apf", cutRecord), 1, -100, 0, true},
      {"file ends inside a length word", dir.Write("len.apf", cutLength), 1, -100, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Delivered> got;
    auto e = test::NewEngine(&got);
    int statusCalls = 0;
    SetUnpackerStatusCallback(*e,
                              [&](TUnpackerEngine&, const char*, int, std::uint32_t, std::uint32_t) { ++statusCalls; });
    EXPECT_EQ(DecodeAPFPage(*e, c.file.c_str(), c.page), c.result);
    EXPECT_EQ(got.size(), c.lines);
    // A file whose header cannot be used gets no status report at all.
    EXPECT_EQ(statusCalls > 0, c.reports);
  }
  auto e = test::NewEngine();
  EXPECT_EQ(DecodeAPFPage(*e, nullptr, 1), -2);
}

// Progress after every byte, never above the data length; the line callback's failure and
// a quit request end the decode with their codes.
TEST(DecodeAPFPage, StatusCallbackAndFailures) {
  BitStream s;
  for (int i = 0; i < 40; ++i) Line(s, {10, 5, 1713});
  s.Rtc();
  const Bytes file = test::MakeAPF({{pgHighResolution, s.bytes()}});
  {
    std::vector<Delivered> got;
    auto e = test::NewEngine(&got);
    e->PageDataLength = 100;  // as the bitmap builder sets it; here less than the data
    std::uint32_t calls = 0, maxDone = 0;
    SetUnpackerStatusCallback(*e,
                              [&](TUnpackerEngine&, const char* name, int, std::uint32_t done, std::uint32_t total) {
                                EXPECT_STREQ(name, "mem");
                                EXPECT_EQ(total, 100u);
                                maxDone = std::max(maxDone, done);
                                ++calls;
                              });
    EXPECT_EQ(DecodeAPFPageFrom(*e, ReadFromMemory(file.data(), file.size()), "mem", 1), 0);
    EXPECT_EQ(maxDone, 100u);
    int expectCalls = 0;
    auto ref = test::NewEngine();
    EXPECT_EQ(test::ReferenceDecode(*ref, file, 1, &expectCalls), 0);
    EXPECT_EQ(calls, static_cast<std::uint32_t>(expectCalls));  // each byte taken, and once at the end
    // Guards against both decoders agreeing on a count that is far too low: there must be more
    // reports than half the coded bytes.
    EXPECT_GT(calls, s.bytes().size() / 2);
    EXPECT_EQ(got.size(), 40u);
  }
  {
    int n = 0;
    UnpackerEnginePtr e;
    ASSERT_EQ(NewUnpackerEngine(
                  e, nullptr,
                  [&](TUnpackerEngine&, std::uint16_t, const std::uint8_t*, int, int) { return ++n == 3 ? -77 : 0; }),
              0);
    ASSERT_EQ(SetUnpackerWhitespace(*e, 1, 1), 0);
    EXPECT_EQ(DecodeAPFPageFrom(*e, ReadFromMemory(file.data(), file.size()), "mem", 1), -77);
    // The count stays at 3 because no further line is delivered once the callback has failed,
    // although 37 coded lines remain.
    EXPECT_EQ(n, 3);
  }
  {
    std::vector<Delivered> got;
    auto e = test::NewEngine(&got);
    int pumps = 0;
    // The hook's non-zero return becomes the result of the decode. One inked line takes 35 bits
    // with its 12-bit EOL and is complete after the 12 bits of the next EOL, 47 in all, while five
    // bytes give 40.
    SetYieldHook([&] { return ++pumps == 5 ? -1003 : 0; });
    EXPECT_EQ(DecodeAPFPageFrom(*e, ReadFromMemory(file.data(), file.size()), "mem", 1), -1003);
    // The hook holds a reference to a local counter and stays installed after the decode, so it
    // has to go before this block ends.
    SetYieldHook(nullptr);
    EXPECT_EQ(pumps, 5);
    EXPECT_TRUE(got.empty());  // the first 5 bytes hold no whole line
  }
}

// unpAbort set by a window message handled while yielding ends the decode after the current
// byte with 0 and the lines so far; yielding happens only while LineCount is a multiple of 16.
TEST(DecodeAPFPage, AbortWhileYielding) {
  BitStream s;
  for (int i = 0; i < 40; ++i) Line(s, {10, 5, 1713});
  s.Rtc();
  const Bytes file = test::MakeAPF({{pgHighResolution, s.bytes()}});
  std::vector<Delivered> got;
  auto e = test::NewEngine(&got);
  std::vector<int> lineCounts;
  SetYieldHook([&] {
    lineCounts.push_back(e->LineCount);
    // Sets the flag directly, as a message handler would during a yield. The hook still returns 0,
    // so the decode ends through the flag and reports success, unlike a quit request with its own
    // code.
    if (e->LineCount == 16) e->Flags |= unpAbort;
    return 0;
  });
  EXPECT_EQ(DecodeAPFPageFrom(*e, ReadFromMemory(file.data(), file.size()), "mem", 1), 0);
  SetYieldHook(nullptr);
  EXPECT_EQ(got.size(), 16u);
  // A count of 32 here would mean that the decoder went on past the abort to the next yielding
  // line.
  for (int c : lineCounts) EXPECT_TRUE(c == 0 || c == 16) << c;
  // Without unpYield there is no message handling at all.
  int pumps = 0;
  SetYieldHook([&] { return ++pumps, 0; });
  auto quiet = test::NewEngine();
  ClearUnpackerFlags(*quiet, unpYield);
  EXPECT_EQ(DecodeAPFPageFrom(*quiet, ReadFromMemory(file.data(), file.size()), "mem", 1), 0);
  SetYieldHook(nullptr);
  EXPECT_EQ(pumps, 0);
}

// A decode started on the same engine from inside a callback is refused.
TEST(DecodeAPFPage, ReentryIsRefused) {
  BitStream s;
  Line(s, {1728}).Rtc();
  const Bytes file = test::MakeAPF({{pgHighResolution, s.bytes()}});
  int inner = 1;
  UnpackerEnginePtr e;
  ASSERT_EQ(NewUnpackerEngine(e, nullptr,
                              [&](TUnpackerEngine& en, std::uint16_t, const std::uint8_t*, int, int) {
                                inner = DecodeAPFPageFrom(en, ReadFromMemory(file.data(), file.size()), "mem", 1);
                                return 0;
                              }),
            0);
  // The outer decode still returns 0, so the refused inner call must leave the running one intact.
  EXPECT_EQ(DecodeAPFPageFrom(*e, ReadFromMemory(file.data(), file.size()), "mem", 1), 0);
  EXPECT_EQ(inner, kUnpackBusy);
}

// ---- oracles -------------------------------------------------------------------------

std::vector<test::RasterPage> Pages() {
  auto pages = test::OraclePages(1728);
  pages.push_back(test::TextPage(2048, 400, 7));
  pages.back().name = "text 2048";
  return pages;
}

// pbmtog3 codes the page (least significant bit first); our decoder gives back the source
// rows bit for bit, and so does libtiff from the same bytes.
TEST(DecodeAPFPage, PbmtoG3PagesDecodeToTheirSourceRows) {
  test::TempDir dir;
  for (const auto& page : Pages()) {
    SCOPED_TRACE(page.name + " " + std::to_string(page.width));
    const Bytes coded = test::CodeWithPbmtog3(dir, page);
    ASSERT_FALSE(coded.empty());
    // The page is marked high resolution so that each row comes back once; at normal resolution
    // the default double height would deliver it twice and the row counts would differ.
    const Outcome o = DecodeBytes(test::MakeAPF({{pgHighResolution, coded}}), 1);
    EXPECT_EQ(o.result, 0);
    ASSERT_EQ(o.lines.size(), page.rows.size());
    for (std::size_t y = 0; y < page.rows.size(); ++y) ASSERT_EQ(o.lines[y], page.rows[y]) << "row " << y;
    const test::G3Decoded t = test::DecodeG3Strip(coded, page.width, page.height(), FILLORDER_LSB2MSB, true);
    ASSERT_EQ(t.rowBytes, page.width / 8);
    for (int y = 0; y < page.height(); ++y)
      ASSERT_EQ(Bytes(t.row(y), t.row(y) + t.rowBytes), page.rows[static_cast<std::size_t>(y)]) << "libtiff row " << y;
  }
}

// Pages from our encoder, in record form as the converter writes them, decode to what
// libtiff decodes from the same coded lines.
TEST(DecodeAPFPage, EncoderPagesDecodeAsLibtiffDecodes) {
  for (const auto& page : Pages()) {
    SCOPED_TRACE(page.name + " " + std::to_string(page.width));
    ConverterEnginePtr coder;
    ASSERT_EQ(NewConverterEngine(coder, nullptr, nullptr, nullptr, nullptr, ""), 0);
    coder->Width = page.width;
    coder->LeftMargin = 0;
    std::vector<Bytes> lines;
    for (const auto& r : page.rows) {
      // Each row is copied to the front of a larger zeroed buffer, so everything behind its 216 or
      // 256 bytes is white.
      Bytes raster(4096, 0);
      std::copy(r.begin(), r.end(), raster.begin());
      EncodeFaxLine(*coder, raster.data());
      // The coded line is copied out at once, since the next call to the encoder fills the same
      // buffer from the start.
      lines.emplace_back(coder->OutBuffer.get(), coder->OutBuffer.get() + coder->OutByteIndex);
    }
    Bytes rtc(kRtcBytes);
    int rtcLen = 0;
    EncodeRtc(*coder, rtc.data(), rtcLen);
    lines.push_back(rtc);
    const Bytes data = test::Records(lines);
    // Both decoders get the same coded lines in different wrappers: ours reads the records with
    // their length words, while libtiff needs one continuous strip without them.
    const Bytes strip = test::APFRecordsToStrip(data.data(), data.size());
    const test::G3Decoded t = test::DecodeG3Strip(strip, page.width, page.height());
    ASSERT_TRUE(t.ok) << t.messages;
    const Outcome o = DecodeBytes(test::MakeAPF({{pgHighResolution | pgLineRecords, data}}), 1);
    EXPECT_EQ(o.result, 0);
    ASSERT_EQ(o.lines.size(), static_cast<std::size_t>(page.height()));
    for (int y = 0; y < page.height(); ++y)
      ASSERT_EQ(o.lines[static_cast<std::size_t>(y)], Bytes(t.row(y), t.row(y) + t.rowBytes)) << "row " << y;
  }
}

// ---- differential: table-driven decoder against the bit-by-bit walk -------------------

struct Run {
  int result;
  std::vector<Delivered> lines;
  std::uint32_t bytesRead;
  std::int32_t lineCount;
  int statusCalls;
  std::vector<test::StatusSeen> seen;  // the engine as each status report finds it
  test::StatusSeen end;                // and as the page leaves it
};

Run RunFast(const Bytes& file, const std::function<void(TUnpackerEngine&)>& setup) {
  Run r{};
  auto e = test::NewEngine(&r.lines);
  // Yielding is switched off before the setup runs, so that a setup which tests quit requests can
  // switch it on again. Swapping the two lines would disable those tests without any failure to
  // show it.
  ClearUnpackerFlags(*e, unpYield);
  setup(*e);
  SetUnpackerStatusCallback(*e, [&](TUnpackerEngine& en, const char*, int, std::uint32_t, std::uint32_t) {
    ++r.statusCalls;
    r.seen.push_back(test::SeenBy(en));
  });
  r.result = DecodeAPFPageFrom(*e, ReadFromMemory(file.data(), file.size()), "mem", 1);
  r.bytesRead = e->BytesRead;
  r.lineCount = e->LineCount;
  r.end = test::SeenBy(*e);
  return r;
}

Run RunReference(const Bytes& file, const std::function<void(TUnpackerEngine&)>& setup) {
  Run r{};
  auto e = test::NewEngine(&r.lines);
  ClearUnpackerFlags(*e, unpYield);
  setup(*e);
  // The reference walk takes the places for its call count and snapshots as arguments, in place of
  // a status callback. They must match what the callback in RunFast collects.
  r.result = test::ReferenceDecode(*e, file, 1, &r.statusCalls, &r.seen);
  r.bytesRead = e->BytesRead;
  r.lineCount = e->LineCount;
  r.end = test::SeenBy(*e);
  return r;
}

// Without a status callback (as the viewer decodes) and with message handling on, the
// decoder skips per-byte work it can prove idle; the outcome must not change.
Run RunQuiet(const Bytes& file, const std::function<void(TUnpackerEngine&)>& setup) {
  Run r{};
  auto e = test::NewEngine(&r.lines);
  setup(*e);
  // Comes after the setup, so yielding is on whatever the setup chose. No reports are collected in
  // this run, which is why ExpectSame leaves them out for it.
  SetUnpackerFlags(*e, unpYield);
  r.result = DecodeAPFPageFrom(*e, ReadFromMemory(file.data(), file.size()), "mem", 1);
  r.bytesRead = e->BytesRead;
  r.lineCount = e->LineCount;
  r.end = test::SeenBy(*e);
  return r;
}

// The setup is called three times, once per engine, so any counter it uses must be created inside
// it. The reference is the common side of every comparison.
void ExpectSame(const Bytes& file, const std::function<void(TUnpackerEngine&)>& setup, const std::string& what) {
  const Run a = RunFast(file, setup), b = RunReference(file, setup), q = RunQuiet(file, setup);
  EXPECT_EQ(q.result, b.result) << what;
  EXPECT_EQ(q.bytesRead, b.bytesRead) << what;
  EXPECT_EQ(q.lineCount, b.lineCount) << what;
  EXPECT_TRUE(q.lines == b.lines) << what;
  EXPECT_EQ(a.result, b.result) << what;
  EXPECT_EQ(a.bytesRead, b.bytesRead) << what;
  EXPECT_EQ(a.lineCount, b.lineCount) << what;
  EXPECT_EQ(a.statusCalls, b.statusCalls) << what;
  EXPECT_TRUE(a.seen == b.seen) << what;
  EXPECT_TRUE(a.end == b.end) << what;
  EXPECT_TRUE(q.end == b.end) << what;
  EXPECT_EQ(a.lines.size(), b.lines.size()) << what;
  EXPECT_TRUE(a.lines == b.lines) << what;
}

// Good pages, pages with flipped bits, cut pages, noise and hostile record lengths, under
// several settings: both decoders deliver the same lines, codes, counts and reports.
TEST(DecodeAPFPage, TableDecoderMatchesBitByBitWalk) {
  test::TempDir dir;
  std::vector<Bytes> streams;
  for (const auto& page : {test::TextPage(1728, 300, 5), test::NoisePage(1728, 20, 9), test::StaircasePage(1728)})
    streams.push_back(test::CodeWithPbmtog3(dir, page));
  // The seed is fixed and all the damage draws from this one generator in sequence, so a failing
  // index can be reproduced. An extra draw anywhere changes the data built after it.
  std::mt19937 rng(1234);
  std::vector<std::pair<std::uint16_t, Bytes>> datas;
  for (const Bytes& s : streams) {
    datas.push_back({pgHighResolution, s});
    for (int k = 0; k < 6; ++k) {  // flipped bits
      Bytes m = s;
      // The damage grows with k, from 1 flip at k = 0 to 16 at k = 5. The same bit may be hit
      // twice and restored. Odd k also switches the page to normal resolution.
      for (int f = 0; f < 1 + k * 3; ++f) m[rng() % m.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
      datas.push_back({static_cast<std::uint16_t>(k & 1 ? 0 : pgHighResolution), m});
    }
    datas.push_back({pgHighResolution, Bytes(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(s.size() / 3))});
  }
  for (int k = 0; k < 8; ++k) {  // noise, raw and as records with random lengths
    Bytes n(200 + rng() % 3000);
    // The last four buffers keep just the top and bottom bit of each byte, which gives long
    // stretches of zeros. Read as records, the noise supplies its own length words, and many of
    // those exceed the buffer of at most 3199 bytes.
    for (auto& b : n) b = static_cast<std::uint8_t>(rng() & (k < 4 ? 0xFF : 0x81));
    datas.push_back({pgHighResolution, n});
    datas.push_back({pgHighResolution | pgLineRecords, n});
  }
  // Real records cut into pieces at random lengths.
  {
    Bytes rec;
    std::size_t pos = 0;
    const Bytes& s = streams[0];
    while (pos < s.size()) {
      // Lengths run from 0 to 39, so they fit the low byte and the high byte is 0. A length of 0
      // writes an empty record and the loop draws again. The cuts ignore code boundaries, so a
      // code may begin in one record and end in the next.
      const std::size_t n = std::min<std::size_t>(s.size() - pos, rng() % 40);
      rec.push_back(static_cast<std::uint8_t>(n));
      rec.push_back(0);
      rec.insert(rec.end(), s.begin() + static_cast<std::ptrdiff_t>(pos),
                 s.begin() + static_cast<std::ptrdiff_t>(pos + n));
      pos += n;
    }
    datas.push_back({pgHighResolution | pgLineRecords, rec});
    datas.push_back({pgLineRecords, rec});
  }
  const std::vector<std::pair<const char*, std::function<void(TUnpackerEngine&)>>> settings = {
      {"defaults", [](TUnpackerEngine&) {}},
      {"halved, inverted",
       [](TUnpackerEngine& e) {
         ClearUnpackerFlags(e, unpDoubleHeight);
         e.Invert = true;
       }},
      {"compression 4/2", [](TUnpackerEngine& e) { SetUnpackerWhitespace(e, 4, 2); }},
      {"compression 2/2", [](TUnpackerEngine& e) { SetUnpackerWhitespace(e, 2, 2); }},
  };
  // There are 42 data sets: 8 from each of the three pages, 16 of noise and 2 of cut records. Each
  // goes through four settings, one abort and three quits, which makes 336 comparisons of three
  // runs each.
  for (std::size_t i = 0; i < datas.size(); ++i) {
    const Bytes file = test::MakeAPF({{datas[i].first, datas[i].second}});
    for (const auto& [name, setup] : settings) ExpectSame(file, setup, "data " + std::to_string(i) + ", " + name);
    // Abort from the line callback at the third delivered line: both stop after that byte.
    ExpectSame(
        file,
        [](TUnpackerEngine& e) {
          auto inner = e.OutputLine;
          // The counter is created on each call of the setup, so all three runs start from 0. It
          // is held by a shared pointer because the callable must be copyable and is not declared
          // mutable.
          auto n = std::make_shared<int>(0);
          e.OutputLine = [inner, n](TUnpackerEngine& en, std::uint16_t f, const std::uint8_t* d, int l, int p) {
            // Deliveries are counted, not coded lines: with double height the third one is the
            // first copy of the second line. The wrapped callback still runs, so that line is
            // recorded too.
            if (++*n == 3) en.Flags |= unpAbort;
            return inner(en, f, d, l, p);
          };
        },
        "data " + std::to_string(i) + ", abort at line 3");
    // A yield hook on this thread that asks to quit at its n-th call: both decoders pump on
    // the same bytes, so they stop at the same one.  (Without a hook the decoder skips the
    // pumping lines' per-byte work; the settings above cover that.)
    for (const int n : {1, 7, 60}) {
      ExpectSame(
          file,
          [n](TUnpackerEngine& e) {
            SetUnpackerFlags(e, unpYield);
            // Each setup call installs a new hook with its count at 0, replacing the one left by
            // the previous run. With a shared count, the later runs would go past n and not quit.
            SetYieldHook([n, calls = 0]() mutable { return ++calls == n ? -1003 : 0; });
          },
          "data " + std::to_string(i) + ", quit at pump " + std::to_string(n));
      // Without this, the last hook would still be installed when the next data set runs its plain
      // settings, and the run with yielding on would pump it.
      SetYieldHook(nullptr);
    }
  }
}

}  // namespace
}  // namespace vel
