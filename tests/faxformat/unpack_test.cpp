/*
 * Checks the decode trees, the lookup tables made from them, the engine's settings, the APF header
 * readers and the routines that work on a finished line. The trees come first: codes written out
 * by hand and then the codes of the tables are walked through them one bit at a time. That same
 * walk then serves as the measure for the lookup tables, entry by entry. The order of building
 * matters: a tree, then its lookup table, and the pairs only when both colours have one. The
 * remaining tests use a fresh engine or small APF files in a temporary folder.
 */
#include "faxformat/unpack.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "faxformat/decode_tree.h"
#include "faxformat/t4_tables.h"
#include "tests/faxformat/unpack_fixtures.h"

namespace vel {
namespace {

using test::Bytes;

// Walks a tree over bits given in T.4 notation; returns the node reached and the number of
// bits taken when a leaf or a bad code stops the walk.
struct Walk {
  TDecodeNode node;
  int bits;
};
// An inner node has a positive Zero, the number of the next node, so a value of 0 or less marks a
// leaf. Bits after the leaf are not looked at, and an empty string gives the root with 0 bits
// taken.
Walk WalkTree(const TDecodeTree& t, const std::string& bits) {
  int n = 0, taken = 0;
  for (char c : bits) {
    n = c == '1' ? t[n].One : t[n].Zero;
    ++taken;
    if (t[n].Zero <= 0) break;
  }
  return {t[n], taken};
}

// The codes are spelled out here instead of being taken from the code tables, so an error in a
// table can't hide itself. Both colours are tried on the EOL because it has to be found whichever
// colour is due.
TEST(DecodeTrees, CasesFromTheCodeTables) {
  auto e = test::NewEngine();
  const TDecodeTree& w = *e->WhiteTree;
  const TDecodeTree& b = *e->BlackTree;
  struct Case {
    const char* name;
    const TDecodeTree* tree;
    std::string bits;
    // Expected contents of the node where the walk stops: zero is the kind of leaf, and one is the
    // length for a run and 0 for the other kinds.
    std::int32_t zero, one;
    int taken;
  } cases[] = {
      {"white: sixteen zeros and a 1 reach the EOL", &w, std::string(16, '0') + "1", kNodeEol, 0, 17},
      {"black: sixteen zeros and a 1 reach the EOL", &b, std::string(16, '0') + "1", kNodeEol, 0, 17},
      {"white: eleven zeros and a 1 are the EOL", &w, "000000000001", kNodeEol, 0, 12},
      {"white: 9 zeros, 1, 3 zeros is a bad code at bit 13", &w, "0000000001000", kNodeBad, 0, 13},
      {"white 0111 is run 2", &w, "0111", kNodeRun, 2, 4},
      {"white 1000 is run 3", &w, "1000", kNodeRun, 3, 4},
      {"black 11 is run 2", &b, "11", kNodeRun, 2, 2},
      {"black make-up 1728", &b, "0000001100101", kNodeRun, 1728, 13},
      {"white make-up 2560 (shared)", &w, "000000011111", kNodeRun, 2560, 12},
      {"black 0 is 0000110111", &b, "0000110111", kNodeRun, 0, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Walk r = WalkTree(*c.tree, c.bits);
    EXPECT_EQ(r.node.Zero, c.zero);
    EXPECT_EQ(r.node.One, c.one);
    EXPECT_EQ(r.bits, c.taken);
  }
}

// Every code of the tables decodes to its run in its tree; nodes 0..268 are all a tree
// uses; node k is k zeros.
TEST(DecodeTrees, EveryCodeAndTheNodeCount) {
  for (bool white : {true, false}) {
    SCOPED_TRACE(white ? "white" : "black");
    TDecodeTree t;
    BuildDecodeTree(t, white);
    const auto& term = white ? WhiteTermCodes : BlackTermCodes;
    const auto& makeUp = white ? WhiteMakeUpCodes : BlackMakeUpCodes;
    // A failed ASSERT inside the lambda leaves only the lambda, so the remaining codes are still
    // checked.
    auto check = [&](const TFaxCode& c, int run) {
      int n = 0;
      for (int i = 0; i < c.Len; ++i) {
        // Before each bit the walk must stand on an inner node. A leaf here would mean that a
        // shorter code is the beginning of this one.
        ASSERT_GT(t[n].Zero, 0) << "run " << run << " stops early at bit " << i;
        n = (c.Code >> i) & 1 ? t[n].One : t[n].Zero;
      }
      EXPECT_EQ(t[n].Zero, kNodeRun) << run;
      EXPECT_EQ(t[n].One, run);
    };
    for (int r = 0; r < kT4TermCodes; ++r) check(term[r], r);
    // Make-up codes are stored in steps of 64 from index 0, so index 26 is 64 * 27 = 1728.
    for (int i = 0; i < kT4MakeUpCodes; ++i) check(makeUp[i], 64 * (i + 1));
    int highest = 0;
    // Only inner nodes are looked at, because the One of a run leaf is a run length; a 1728 there
    // would pass for a node number.
    for (int i = 0; i < kDecodeTreeNodes; ++i)
      if (t[i].Zero > 0) highest = std::max({highest, t[i].Zero, t[i].One});
    EXPECT_EQ(highest, kDecodeTreeUsed - 1);
    for (int k = 0; k < 11; ++k) EXPECT_EQ(t[k].Zero, k + 1);
    // The fill node leads back to itself on a zero, so an EOL may have more zeros in front than it
    // needs, as in the cases with sixteen.
    EXPECT_EQ(t[kDecodeFillNode].Zero, kDecodeFillNode);
  }
}

// The lookup table says for every 13-bit window what the bit-by-bit walk finds.
TEST(DecodeTrees, FastTableAgreesWithTheTree) {
  for (bool white : {true, false}) {
    TDecodeTree t;
    BuildDecodeTree(t, white);
    TFastDecodeTable f;
    BuildFastDecodeTable(t, f);
    // Bit 0 of the window is the first bit on the line, the same order in which a TFaxCode holds
    // its bits.
    for (std::uint32_t i = 0; i < f.size(); ++i) {
      int n = 0, d = 0;
      for (; d < kFastBits; ++d) {
        n = (i >> d) & 1 ? t[n].One : t[n].Zero;
        // The fill node needs its own test: its Zero is positive, so the leaf test alone would let
        // the walk go on. After the break d is the index of the last bit taken; white 0111 stops
        // at d = 3, which makes Len 4.
        if (n == kDecodeFillNode || t[n].Zero <= 0) break;
      }
      const TFastEntry& en = f[i];
      // 13 bits have to settle each window, as a run, an EOL, a bad code or fill, so no entry may
      // be left for the slow way.
      ASSERT_NE(en.Kind, TFastKind::Slow) << i;
      ASSERT_EQ(en.Len, d + 1) << i;
      if (n == kDecodeFillNode) {
        EXPECT_EQ(en.Kind, TFastKind::Fill);
      } else if (t[n].Zero == kNodeRun) {
        EXPECT_EQ(en.Kind, TFastKind::Run);
        EXPECT_EQ(en.Value, t[n].One);
      } else {
        EXPECT_EQ(en.Kind, t[n].Zero == kNodeEol ? TFastKind::Eol : TFastKind::Bad) << i;
      }
    }
  }
}

// The pair of an entry is what the walk finds next from the root of the colour that
// follows the first code: the other colour after a terminating code, the same after a
// make-up code; RunLen is Len for a run and out of any block's reach for the rest.
TEST(DecodeTrees, FastTablePairsFollowTheWalk) {
  TDecodeTree trees[2];
  TFastDecodeTable tables[2];
  for (int c = 0; c < 2; ++c) {  // 0 black, 1 white
    BuildDecodeTree(trees[c], c == 1);
    BuildFastDecodeTable(trees[c], tables[c]);
  }
  // The first table is the one that gets the pairs and the second is that of the other colour.
  // Both were filled in the loop above, since a pair is looked up in finished entries.
  AddFastDecodePairs(tables[1], tables[0]);
  AddFastDecodePairs(tables[0], tables[1]);
  // Walks tree `t` from the root over the bits of `i` from bit `from`: the run and the bits
  // of the code there, or {-1, 0} when no run code ends within the 13 bits.
  auto runAt = [](const TDecodeTree& t, std::uint32_t i, int from) -> std::pair<int, int> {
    // When the first code has used all 13 bits the loop doesn't run at all, and the answer is that
    // no run follows.
    int n = 0;
    for (int d = from; d < kFastBits; ++d) {
      n = (i >> d) & 1 ? t[n].One : t[n].Zero;
      if (t[n].Zero == kNodeRun) return {t[n].One, d + 1 - from};
      if (n == kDecodeFillNode || t[n].Zero <= 0) break;
    }
    return {-1, 0};
  };
  int makeUpPairs = 0, terminatingPairs = 0;
  for (int c = 0; c < 2; ++c) {
    for (std::uint32_t i = 0; i < tables[c].size(); ++i) {
      const TFastEntry& en = tables[c][i];
      if (en.Kind != TFastKind::Run) {
        EXPECT_EQ(en.RunLen, TFastEntry::kNotARun) << i;
        EXPECT_EQ(en.PairLen, 0) << i;
        continue;
      }
      EXPECT_EQ(en.RunLen, en.Len) << i;
      // A window that begins with white 0111 and black 11 holds run 2 in 4 bits and then run 2 in
      // 2 bits, so its PairLen is 6 and its PairRun 2.
      const int next = en.Value >= 64 ? c : 1 - c;
      const auto [run, len] = runAt(trees[next], i, en.Len);
      // A second code of 64 or more makes no pair, because its own terminating code would still be
      // missing.
      if (run >= 0 && run < 64) {
        ASSERT_EQ(en.PairLen, en.Len + len) << "colour " << c << ", window " << i;
        EXPECT_EQ(en.PairRun, run) << i;
        ++(en.Value >= 64 ? makeUpPairs : terminatingPairs);
      } else {
        EXPECT_EQ(en.PairLen, 0) << "colour " << c << ", window " << i;
      }
    }
  }
  // Both ways of choosing the next colour must have occurred, or the comparisons above would have
  // proved nothing about one of them.
  EXPECT_GT(makeUpPairs, 0);
  EXPECT_GT(terminatingPairs, 0);
}

TEST(UnpackerEngine, NewEngineDefaults) {
  std::vector<test::Delivered> lines;
  int owner = 0;
  UnpackerEnginePtr e;
  ASSERT_EQ(NewUnpackerEngine(e, &owner, test::Collector(lines)), 0);
  EXPECT_EQ(e->Flags, unpYield | unpDoubleHeight);
  EXPECT_EQ(e->Owner, &owner);
  EXPECT_EQ(e->HorizMult, 1);
  EXPECT_EQ(e->HorizDiv, 1);
  EXPECT_EQ(e->VertMult, 1);
  EXPECT_EQ(e->VertDiv, 1);
  EXPECT_TRUE(e->OutputLine);
  EXPECT_FALSE(e->Status);
  // Disposing also empties the caller's pointer, so the engine can't be reached through it
  // afterwards.
  DisposeUnpackerEngine(e);
  EXPECT_EQ(e, nullptr);
}

// Double height (2) and half width (4) exclude each other: a request for one takes the other away,
// so 3 with a request of 4 becomes 5. A request for both changes nothing.
TEST(UnpackerEngine, FlagRules) {
  struct Case {
    const char* name;
    std::uint16_t before;
    std::uint16_t request;
    std::uint16_t after;
  } cases[] = {
      {"both scale flags at once are ignored", 1, 6, 1},
      {"double height while half width is set", 4 | 1, 2, 2 | 1},
      {"half width while double height is set", 3, 4, 4 | 1},
      {"abort added", 3, 8, 11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = test::NewEngine();
    e->Flags = c.before;
    SetUnpackerFlags(*e, c.request);
    EXPECT_EQ(e->Flags, c.after);
  }
  auto e = test::NewEngine();
  e->Flags = 1;
  // The test wants all the requested bits: with only 1 set, asking for 3 is false.
  EXPECT_FALSE(TestUnpackerFlags(*e, 3));
  EXPECT_TRUE(TestUnpackerFlags(*e, 1));
  ClearUnpackerFlags(*e, 1);
  EXPECT_EQ(e->Flags, 0);
}

TEST(UnpackerEngine, WhitespaceSettings) {
  auto e = test::NewEngine();
  ASSERT_EQ(SetUnpackerWhitespace(*e, 3, 1), 0);
  // A stretch of blank lines may be shortened but not lengthened, so 10 for 5 is refused and the
  // earlier 3 and 1 stay in force.
  EXPECT_EQ(SetUnpackerWhitespace(*e, 5, 10), kUnpackBadWhitespace);
  EXPECT_EQ(e->WhitespaceFrom, 3u);
  EXPECT_EQ(e->WhitespaceTo, 1u);
  EXPECT_EQ(SetUnpackerWhitespace(*e, 0, 0), 0);
  EXPECT_EQ(e->WhitespaceFrom, 0u);
  EXPECT_EQ(SetUnpackerWhitespace(*e, 10, 0), 0);
  SetUnpackerScaling(*e, 2, 1, 1, 2);
  EXPECT_EQ(e->HorizMult, 2);
  EXPECT_EQ(e->VertDiv, 2);
}

TEST(APFHeaderReaders, FileAndPageHeaders) {
  test::TempDir dir;
  // The page headers lie at 64, at 64 + 16 + 100 = 180 and at 180 + 16 + 7 = 203; the last page
  // has a header and no data.
  const std::vector<test::TestPage> pages = {
      {pgLineRecords, Bytes(100, 0)}, {pgHighResolution | pgWide, Bytes(7, 0)}, {pgLineRecords | pgHighResolution, {}}};
  const Bytes file = test::MakeAPF(pages);
  const std::string good = dir.Write("three.apf", file);
  Bytes badSig = file;
  badSig[0] = 'B';
  const std::string bad = dir.Write("bad.apf", badSig);
  const std::string shortFile = dir.Write("short.apf", Bytes(file.begin(), file.begin() + 63));
  // The cut at byte 190 leaves page 1 whole and only 10 of the 16 bytes of the second page header.
  const std::string cutChain = dir.Write("cut.apf", Bytes(file.begin(), file.begin() + 64 + 16 + 100 + 10));

  TAPFFileHeader fh;
  EXPECT_EQ(ReadAPFFileHeader(nullptr, good.c_str(), fh), 0);
  EXPECT_EQ(fh.PageCount, 3);
  EXPECT_TRUE(IsAPFSignature(fh));
  struct FileCase {
    const char* name;
    const char* file;
    int result;
  } fileCases[] = {
      {"empty name", "", -2},
      {"null name", nullptr, -2},
      {"missing folder", "/nonexistent/x.apf", -2},
      {"wrong signature", bad.c_str(), -8001},
      {"63 bytes", shortFile.c_str(), -100},
  };
  for (const auto& c : fileCases) {
    SCOPED_TRACE(c.name);
    TAPFFileHeader h;
    EXPECT_EQ(ReadAPFFileHeader(nullptr, c.file, h), c.result);
    TAPFPageHeader p;
    // The page reader is held to the same results as the file reader, since it can't find a page
    // without a valid file header.
    EXPECT_EQ(ReadAPFPageHeader(nullptr, c.file, 1, p), c.result);
  }
  TAPFFileHeader h;
  EXPECT_EQ(ReadAPFFileHeader(nullptr, dir.File("none.apf").c_str(), h), -2);

  struct PageCase {
    const char* name;
    const char* file;
    int page;
    int result;
    std::uint16_t flags;
    std::uint32_t length;
  } pageCases[] = {
      {"page 1", good.c_str(), 1, 0, pgLineRecords, 100},
      {"page 2 is read at 64 + 16 + 100", good.c_str(), 2, 0, pgHighResolution | pgWide, 7},
      {"page 3 of length 0", good.c_str(), 3, 0, pgLineRecords | pgHighResolution, 0},
      {"page 4 of 3", good.c_str(), 4, -8001, 0xEEEE, 0xEEEE},
      {"page 0 is an error, never page 1", good.c_str(), 0, -8001, 0xEEEE, 0xEEEE},
      {"negative page", good.c_str(), -1, -8001, 0xEEEE, 0xEEEE},
      {"chain cut short", cutChain.c_str(), 2, -100, 0xEEEE, 0xEEEE},
  };
  for (const auto& c : pageCases) {
    SCOPED_TRACE(c.name);
    TAPFPageHeader p;
    // Marker values that no page here has: where a row expects them back, a failed read must leave
    // the caller's header untouched.
    p.Flags = 0xEEEE;
    p.DataLength = 0xEEEE;
    EXPECT_EQ(ReadAPFPageHeader(nullptr, c.file, c.page, p), c.result);
    EXPECT_EQ(p.Flags, c.flags);
    EXPECT_EQ(p.DataLength, c.length);
  }
}

// Halving joins two neighbouring pixels into one that is black if either was, so thin strokes
// survive: 0x01 0x80 has its pixels in pairs 3 and 4 and becomes 0x18.
TEST(LineRoutines, HalvingAndUsedLength) {
  struct HalfCase {
    Bytes in;
    Bytes out;
  } halves[] = {
      {{0xC0, 0x00}, {0x80}},
      {{0x01, 0x80}, {0x18}},
      {{0xAA, 0x55, 0x01}, {0xFF}},  // an odd last byte is dropped
      {{0x00, 0x00, 0x81, 0x42}, {0x00, 0x99}},
  };
  // Each case is copied because the halving writes its result over the input.
  for (auto c : halves) {
    int len = static_cast<int>(c.in.size());
    HalveLineWidth(c.in.data(), len);
    EXPECT_EQ(Bytes(c.in.begin(), c.in.begin() + len), c.out);
  }
  Bytes line(216, 0);
  // The last pixel, 1727, must land on pixel 863, which is the lowest bit of byte 107.
  line[215] = 0x01;
  int len = 216;
  HalveLineWidth(line.data(), len);
  EXPECT_EQ(len, 108);
  EXPECT_EQ(line[107], 0x01);

  // The used length ends after the last byte with ink, so zeros before it count: 00 05 00 00 gives
  // 2. In the inverted form 0xFF is the blank byte, and FF FE FF also gives 2.
  const Bytes a{0x00, 0x05, 0x00, 0x00}, z(4, 0), inv{0xFF, 0xFE, 0xFF}, ff(3, 0xFF);
  EXPECT_EQ(UsedLineLength(a.data(), 4), 2);
  EXPECT_EQ(UsedLineLength(z.data(), 4), 0);
  EXPECT_EQ(UsedLineLength(a.data(), 0), 0);
  EXPECT_EQ(UsedLineLengthInverted(inv.data(), 3), 2);
  EXPECT_EQ(UsedLineLengthInverted(ff.data(), 3), 0);
}

}  // namespace
}  // namespace vel
