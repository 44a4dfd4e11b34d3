// T.4 decode trees, built from the Modified Huffman code tables, and the lookup tables
// the page decoder derives from them.
//
// A tree is an array of 307 nodes, node 0 the root; each node holds `Zero` and `One`:
//   Zero > 0   an inner node; Zero and One are the children for a 0 and a 1 bit;
//   Zero = -1  a run leaf; One is the run (0..63 terminating, 64..2560 make-up);
//   Zero = -2  the EOL leaf;
//   Zero = 0   no code ends here: a bad code.
// Node k is the string of k zero bits (k = 0..12), and node 11's Zero entry points to
// node 11 itself, so fill zeros of any length ahead of an EOL are absorbed.  Bad codes are
// found no later than at the thirteenth bit.
#pragma once

#include <array>
#include <cstdint>

namespace vel {

struct TDecodeNode {
  std::int32_t Zero = 0;
  std::int32_t One = 0;
};

inline constexpr int kDecodeTreeNodes = 307;
inline constexpr int kDecodeTreeUsed = 269;   // nodes 0..268 are enough for either colour
inline constexpr int kDecodeFillNode = 11;    // eleven zeros: the node that absorbs fill
inline constexpr std::int32_t kNodeRun = -1;
inline constexpr std::int32_t kNodeEol = -2;
inline constexpr std::int32_t kNodeBad = 0;

using TDecodeTree = std::array<TDecodeNode, kDecodeTreeNodes>;

// Builds the tree of one colour (white: white codes and EOL; black: black codes and EOL),
// exactly as the bit-by-bit decoder expects.  `tree` is overwritten.
void BuildDecodeTree(TDecodeTree& tree, bool white);

// What the decoder finds when it walks a tree from the root over the next bits.
enum class TFastKind : std::uint8_t {
  Bad,       // a bad code ends after Len bits
  Run,       // a run code of Len bits: Value pixels (a make-up code when Value >= 64)
  Eol,       // an EOL of Len bits
  Fill,      // Len (= 11) zero bits lead to the fill node; more zeros may follow
  Slow,      // the window does not decide: walk bit by bit
};

struct TFastEntry {
  std::uint16_t Value = 0;
  std::uint8_t Len = 0;
  TFastKind Kind = TFastKind::Slow;
  // When the bits after a run code hold the terminating code that may follow it, decided
  // within the same 13 bits: that code's run and the length of both codes together
  // (PairLen 0: none).  After a terminating code it is one of the other colour, after a
  // make-up code one of the same colour (which ends that colour's run).  Lets the decoder
  // take two codes with one lookup.
  std::uint8_t PairRun = 0;
  std::uint8_t PairLen = 0;
  // Len for a run; for any other entry more bits than a block holds, so that one compare
  // tells the decoder "a run that ends in the block".
  std::uint16_t RunLen = kNotARun;

  static constexpr std::uint16_t kNotARun = 0xFFFF;
};

inline constexpr int kFastBits = 13;
// Indexed by the next 13 bits of the stream, the first bit in bit 0.
using TFastDecodeTable = std::array<TFastEntry, 1u << kFastBits>;

// Derives the lookup table of a tree: entry i is the outcome of walking the tree from the
// root over the bits of i, lowest first.
void BuildFastDecodeTable(const TDecodeTree& tree, TFastDecodeTable& table);

// Fills PairRun and PairLen of `table` from itself (after make-up codes) and from the
// table of the other colour (after terminating codes).
void AddFastDecodePairs(TFastDecodeTable& table, const TFastDecodeTable& other);

}  // namespace vel
