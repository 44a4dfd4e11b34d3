#include "faxformat/decode_tree.h"

#include "faxformat/t4_tables.h"

namespace vel {
namespace {

// The builder walks every bit string up to 13 bits, 0 branch first, looking each one up in
// the tables; strings that match nothing become inner nodes until they are 13 bits long.
struct TreeBuilder {
  TDecodeTree& tree;
  bool white;
  std::uint16_t code = 0;    // the string, first bit most significant
  std::uint16_t length = 0;  // its length in bits
  std::int32_t node = 0;     // current node
  std::int32_t count = 0;    // index of the last node taken

  static bool Matches(const TFaxCode& c, std::uint16_t code, std::uint16_t length) {
    return c.Len == length && T4NotationOf(c) == code;
  }

  // Run 0..2560 for a run code, -2 for the EOL, -1 for no match.
  std::int32_t Lookup() const {
    const auto& term = white ? WhiteTermCodes : BlackTermCodes;
    const auto& makeUp = white ? WhiteMakeUpCodes : BlackMakeUpCodes;
    for (int i = 0; i < kT4TermCodes; ++i)
      if (Matches(term[i], code, length)) return i;
    for (int i = 0; i < kT4MakeUpCodes; ++i)
      if (Matches(makeUp[i], code, length)) return 64 * (i + 1);
    if (Matches(Eol12, code, length)) return -2;
    return -1;
  }

  void Visit() {
    if (length >= 13) return;
    for (int bit = 0; bit <= 1; ++bit) {
      const std::int32_t next = ++count;
      if (next >= kDecodeTreeNodes) continue;  // cannot happen with the T.4 tables
      (bit ? tree[node].One : tree[node].Zero) = next;
      code = static_cast<std::uint16_t>((code << 1) | bit);
      ++length;
      const std::int32_t r = Lookup();
      if (r >= 0) {
        tree[next] = {kNodeRun, r};
      } else if (r == -2) {
        tree[next] = {kNodeEol, 0};
      } else {
        const std::int32_t saved = node;
        node = next;
        Visit();
        node = saved;
      }
      code = static_cast<std::uint16_t>(code >> 1);
      --length;
    }
  }
};

}  // namespace

void BuildDecodeTree(TDecodeTree& tree, bool white) {
  tree.fill(TDecodeNode{});
  TreeBuilder b{tree, white};
  b.Visit();
  // Eleven or more zeros followed by a 1 reach the EOL leaf: fill of any length is absorbed.
  tree[kDecodeFillNode].Zero = kDecodeFillNode;
}

void BuildFastDecodeTable(const TDecodeTree& tree, TFastDecodeTable& table) {
  for (std::uint32_t i = 0; i < table.size(); ++i) {
    TFastEntry e;  // Slow unless the walk decides
    std::int32_t node = 0;
    for (int d = 0; d < kFastBits; ++d) {
      const bool one = (i >> d) & 1;
      node = one ? tree[node].One : tree[node].Zero;
      const auto len = static_cast<std::uint8_t>(d + 1);
      if (node < 0 || node >= kDecodeTreeNodes) break;  // malformed tree: leave it to the slow walk
      if (node == kDecodeFillNode) {
        e = {0, len, TFastKind::Fill};
        break;
      }
      const TDecodeNode& n = tree[node];
      if (n.Zero == kNodeRun) {
        e = {static_cast<std::uint16_t>(n.One), len, TFastKind::Run};
        e.RunLen = len;
        break;
      }
      if (n.Zero == kNodeEol) {
        e = {0, len, TFastKind::Eol};
        break;
      }
      if (n.Zero == kNodeBad) {
        e = {0, len, TFastKind::Bad};
        break;
      }
    }
    table[i] = e;
  }
}

void AddFastDecodePairs(TFastDecodeTable& table, const TFastDecodeTable& other) {
  for (std::uint32_t i = 0; i < table.size(); ++i) {
    TFastEntry& e = table[i];
    e.PairRun = 0;
    e.PairLen = 0;
    if (e.Kind != TFastKind::Run) continue;
    // The rest of the 13 bits starts the next code; entries that decide within those bits
    // do not depend on the bits beyond them.  (Only the pair fields of `table` change.)
    const std::uint32_t rest = kFastBits - e.Len;
    const TFastEntry& n = (e.Value >= 64 ? table : other)[i >> e.Len];
    if (n.Kind != TFastKind::Run || n.Value >= 64 || n.Len > rest) continue;
    e.PairRun = static_cast<std::uint8_t>(n.Value);
    e.PairLen = static_cast<std::uint8_t>(e.Len + n.Len);
  }
}

}  // namespace vel
