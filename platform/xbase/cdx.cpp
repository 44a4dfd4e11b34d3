/*
 * Writes and reads index files made of fixed-size pages, in which each tag is a two-page header
 * plus a B-tree of sorted keys. The builder writes the tags' trees behind space kept for the
 * directory, itself a tree that maps tag names to header offsets, and fills that space last. The
 * reader loads the directory in its constructor; its searches then go from a tag's root down to a
 * leaf, and full loads follow the leaves' right-hand links. Offsets in the file are absolute, so
 * pages must be written at their final place.
 */
#include "platform/xbase/cdx.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <numeric>

#include "platform/core/io_result.h"
#include "platform/xbase/bytes.h"
#include "platform/xbase/dbf.h"

namespace vel::xbase {

namespace {

// Stands in a sibling link where a page has no neighbour on that side.
constexpr std::uint32_t kNone = 0xFFFFFFFF;
constexpr int kDirKeyLen = 10;
constexpr char kStamp[4] = {'V', 'L', 'B', 'K'};

// High byte first, unlike the header fields: inner pages store record numbers and child offsets
// this way.
void B32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * (3 - i))) & 0xFF);
}
std::uint32_t GB32(std::string_view s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
  return v;
}
// The number of bits needed to hold `v`: 10 gives 4, 0 gives 0.
int BitWidth(std::uint64_t v) {
  int n = 0;
  while (v) ++n, v >>= 1;
  return n;
}

// Appends one B-tree (compact leaves, then interior levels) to `file` for `n` sorted
// entries, and returns the offset of its root.  `recnoBits`: at least this many bits for
// record numbers (the directory keeps file offsets there).
std::uint32_t WriteTree(std::string& file, int keyLen, std::size_t n,
                        const std::function<std::string_view(std::size_t)>& keyOf,
                        const std::function<std::uint32_t(std::size_t)>& recOf, int recnoBits) {
  const int dupBits = BitWidth(static_cast<std::uint64_t>(keyLen));
  std::uint32_t maxRec = 0;
  for (std::size_t i = 0; i < n; ++i) maxRec = std::max(maxRec, recOf(i));
  const int wantRec = std::max({recnoBits, BitWidth(maxRec), 1});
  // Record number, shared-prefix count and trailing-blank count are packed into whole bytes. For
  // 10-byte keys and a highest record of 500 that is 9 + 4 + 4 = 17 bits, so 3 bytes; the spare
  // bits go to the record number, which gets 24 - 8 = 16.
  const int bytes = (wantRec + 2 * dupBits + 7) / 8;
  const int recBits = std::min(8 * bytes - 2 * dupBits, 32);
  // Shifting a 32-bit value by 32 is undefined, hence the separate case.
  const std::uint32_t recMask = recBits >= 32 ? 0xFFFFFFFFu : (1u << recBits) - 1;

  struct Node { std::uint32_t offset; std::string lastKey; std::uint32_t lastRec; };
  std::vector<Node> level;
  std::vector<std::size_t> pageAt;  // where each new page starts in `file`
  std::size_t i = 0;
  // The body runs once even for no entries, so an empty tag still gets a leaf to serve as its
  // root.
  do {
    std::string page(kCdxPage, '\0');
    // Entries grow upward from byte 24 and key bytes grow downward from the page's end; the page
    // is full when they would meet.
    std::size_t entryAt = 24, keyEnd = kCdxPage;
    int count = 0;
    // A view of the last key, so what `keyOf` returns must stay valid beyond the next call.
    std::string_view prev;
    int prevTrail = 0;
    while (i < n) {
      const std::string_view key = keyOf(i);
      int trail = 0;
      while (trail < keyLen && key[keyLen - 1 - trail] == ' ') ++trail;
      int dup = 0;
      // The first entry of a page shares nothing, so each leaf can be decoded without its
      // neighbour.
      if (count > 0) {
        // Shared bytes must not reach into the trailing blanks of either key. After "SMITH     ",
        // the key "SMITHSON  " has trail 2 and a limit of min(8, 5) = 5, so dup is 5 and just
        // "SON" is stored.
        const int limit = std::min(keyLen - trail, keyLen - prevTrail);
        while (dup < limit && key[dup] == prev[dup]) ++dup;
      }
      const std::size_t own = static_cast<std::size_t>(keyLen - dup - trail);
      // The entry that does not fit is left for the next page, as `i` has not moved yet.
      if (entryAt + bytes + own > keyEnd) break;
      // With 16 record bits and 4 count bits, record 7, dup 5 and trail 2 pack to 0x250007, stored
      // low byte first as 07 00 25.
      const std::uint64_t v = recOf(i) | static_cast<std::uint64_t>(dup) << recBits |
                              static_cast<std::uint64_t>(trail) << (recBits + dupBits);
      for (int b = 0; b < bytes; ++b) page[entryAt + b] = static_cast<char>((v >> (8 * b)) & 0xFF);
      keyEnd -= own;
      std::memcpy(page.data() + keyEnd, key.data() + dup, own);
      entryAt += bytes;
      ++count;
      prev = key;
      prevTrail = trail;
      ++i;
    }
    PutLE16(page, 0, 2);
    PutLE16(page, 2, static_cast<unsigned>(count));
    PutLE16(page, 12, static_cast<unsigned>(keyEnd - entryAt));
    PutLE32(page, 14, recMask);
    page[18] = static_cast<char>((1u << dupBits) - 1);
    page[19] = static_cast<char>((1u << dupBits) - 1);
    page[20] = static_cast<char>(recBits);
    page[21] = static_cast<char>(dupBits);
    page[22] = static_cast<char>(dupBits);
    page[23] = static_cast<char>(bytes);
    const auto offset = static_cast<std::uint32_t>(file.size());
    // The page's greatest key and its record number become its entry in the level above.
    level.push_back({offset, count ? std::string(prev) : std::string(keyLen, ' '), count ? recOf(i - 1) : 0});
    file += page;
  } while (i < n);

  const std::size_t perNode = (kCdxPage - 12) / (keyLen + 8);
  // Runs once a level is complete, because a page's right neighbour has no offset until it is
  // written.
  auto link = [&](const std::vector<Node>& nodes) {
    for (std::size_t k = 0; k < nodes.size(); ++k) {
      PutLE32(file, nodes[k].offset + 4, k == 0 ? kNone : nodes[k - 1].offset);
      PutLE32(file, nodes[k].offset + 8, k + 1 == nodes.size() ? kNone : nodes[k + 1].offset);
    }
  };
  link(level);
  // Groups pages under new parents until a single page is left, the root.
  while (level.size() > 1) {
    std::vector<Node> up;
    for (std::size_t from = 0; from < level.size(); from += perNode) {
      const std::size_t to = std::min(level.size(), from + perNode);
      std::string page(kCdxPage, '\0');
      PutLE16(page, 0, 0);
      PutLE16(page, 2, static_cast<unsigned>(to - from));
      for (std::size_t k = from; k < to; ++k) {
        const std::size_t at = 12 + (k - from) * (keyLen + 8);
        std::memcpy(page.data() + at, level[k].lastKey.data(), keyLen);
        B32(page, at + keyLen, level[k].lastRec);
        B32(page, at + keyLen + 4, level[k].offset);
      }
      up.push_back({static_cast<std::uint32_t>(file.size()), level[to - 1].lastKey, level[to - 1].lastRec});
      file += page;
    }
    link(up);
    level = std::move(up);
  }
  const std::uint32_t root = level[0].offset;
  // Adds the root bit to the page kind: a lone leaf ends as 3, an inner root as 1.
  file[root] = static_cast<char>(file[root] | 1);
  return root;
}

std::string TagHeader(std::uint32_t root, int keyLen, unsigned options, bool descending, std::string_view key,
                      std::string_view cond) {
  std::string h(2 * kCdxPage, '\0');
  PutLE32(h, 0, root);
  PutLE16(h, 12, static_cast<unsigned>(keyLen));
  h[14] = static_cast<char>(options | (cond.empty() ? 0 : 0x08));
  h[15] = 1;
  PutLE16(h, 502, descending ? 1 : 0);
  // The lengths count the closing NULs. Key "NAME" without a condition gives 6 in total, 1 for the
  // condition and 5 for the key.
  PutLE16(h, 504, static_cast<unsigned>(key.size() + 1 + cond.size() + 1));
  PutLE16(h, 506, static_cast<unsigned>(cond.size() + 1));
  PutLE16(h, 510, static_cast<unsigned>(key.size() + 1));
  // Must come before the copies, which would otherwise run past the header's second page.
  if (key.size() + cond.size() + 2 > kCdxPage) throw XbaseError("the tag's expressions are too long");
  std::memcpy(h.data() + 512, key.data(), key.size());
  std::memcpy(h.data() + 512 + key.size() + 1, cond.data(), cond.size());
  return h;
}

}  // namespace

std::string EncodeCdxStamp(const CdxStamp& stamp) {
  std::string b(kCdxStampSize, '\0');
  PutLE32(b, 0, stamp.recordCount);
  PutLE32(b, 4, static_cast<std::uint32_t>(stamp.size));
  PutLE32(b, 8, static_cast<std::uint32_t>(stamp.size >> 32));
  PutLE32(b, 12, static_cast<std::uint32_t>(stamp.mtimeSec));
  // Going through the unsigned type keeps the bit pattern of a negative time; the reader joins the
  // halves again.
  PutLE32(b, 16, static_cast<std::uint32_t>(static_cast<std::uint64_t>(stamp.mtimeSec) >> 32));
  PutLE32(b, 20, stamp.mtimeNsec);
  return b;
}

void SortTagKeys(TagKeys& k) {
  const std::size_t n = k.size();
  const auto len = static_cast<std::size_t>(k.keyLen);
  std::vector<std::uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0u);
  const char* base = k.keys.data();
  // Sorts positions rather than the keys themselves, comparing bytes as unsigned. Equal keys are
  // ordered by record number, the same order that Seek searches by. Keys B, A with records 1, 2
  // give the order 1, 0 and so A, B with records 2, 1.
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    const int c = std::memcmp(base + a * len, base + b * len, len);
    return c != 0 ? c < 0 : k.recnos[a] < k.recnos[b];
  });
  std::string keys(k.keys.size(), '\0');
  std::vector<std::uint32_t> recnos(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::memcpy(keys.data() + i * len, base + order[i] * len, len);
    recnos[i] = k.recnos[order[i]];
  }
  k.keys = std::move(keys);
  k.recnos = std::move(recnos);
}

// Each tag's keys must already be sorted and `keys` must not be null: the tree is written in the
// order given.
std::string BuildCdx(const std::vector<CdxTagSpec>& tags, const CdxStamp& stamp) {
  // The directory: tag names in byte order, each pointing at its tag header.
  std::vector<std::size_t> byName(tags.size());
  std::iota(byName.begin(), byName.end(), 0u);
  std::vector<std::string> names;
  for (const auto& t : tags) {
    std::string nm = t.name;
    // Pads with blanks or cuts to ten bytes, so longer names that agree in their first ten count
    // as duplicates below.
    nm.resize(kDirKeyLen, ' ');
    names.push_back(nm);
  }
  std::sort(byName.begin(), byName.end(), [&](std::size_t a, std::size_t b) { return names[a] < names[b]; });
  for (std::size_t k = 1; k < byName.size(); ++k)
    if (names[byName[k]] == names[byName[k - 1]]) throw XbaseError("tag " + tags[byName[k]].name + " is there twice");
  auto dirKey = [&](std::size_t k) { return std::string_view(names[byName[k]]); };

  std::string probe;
  // A trial run that measures the directory. With 32 record bits fixed, its size does not depend
  // on the header offsets, so zeros do until those are known.
  WriteTree(probe, kDirKeyLen, tags.size(), dirKey, [](std::size_t) { return 0u; }, 32);
  const std::size_t tagBase = 2 * kCdxPage + probe.size();

  std::string file(tagBase, '\0');
  std::vector<std::uint32_t> headerAt(tags.size());
  for (std::size_t t = 0; t < tags.size(); ++t) {
    const auto& spec = tags[t];
    headerAt[t] = static_cast<std::uint32_t>(file.size());
    // The header's place is reserved first and filled after the tree, when the root offset is
    // known.
    file.resize(file.size() + 2 * kCdxPage, '\0');
    const TagKeys& k = *spec.keys;
    const std::uint32_t root = WriteTree(
        file, k.keyLen, k.size(), [&](std::size_t i) { return k.key(i); }, [&](std::size_t i) { return k.recnos[i]; }, 0);
    const std::string h = TagHeader(root, k.keyLen, 0x60, spec.descending, spec.keyExpr, spec.forExpr);
    file.replace(headerAt[t], h.size(), h);
  }
  std::string dir;
  dir.reserve(probe.size());
  // The directory's pages start right after its header.
  std::string pre(2 * kCdxPage, '\0');
  // Blank header pages go in front so that the tree's offsets match their final place in the file.
  dir = pre;
  const std::uint32_t dirRoot = WriteTree(dir, kDirKeyLen, tags.size(), dirKey,
                                          [&](std::size_t k) { return headerAt[byName[k]]; }, 32);
  std::string dh = TagHeader(dirRoot, kDirKeyLen, 0xE0, false, "", "");
  std::memcpy(dh.data() + 16, kStamp, 4);
  dh.replace(kCdxStampOffset, kCdxStampSize, EncodeCdxStamp(stamp));
  dir.replace(0, dh.size(), dh);
  // `dir` is exactly as long as the space reserved at the start, so this overwrites it without
  // moving the tags.
  file.replace(0, dir.size(), dir);
  return file;
}

// ---------------------------------------------------------------------------------------

CdxReader::CdxReader(int fd) : fd_(fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) throw XbaseError("the index file cannot be read");
  size_ = static_cast<std::uint64_t>(st.st_size);
  // The least possible file is a two-page directory header and one tree page.
  if (size_ < 3 * kCdxPage || size_ % kCdxPage != 0) throw XbaseError("the index file has a bad length");
  const CdxTagInfo dir = ReadTagHeader(0, true);
  {
    const std::string head = Page(0);
    if (std::memcmp(head.data() + 16, kStamp, 4) == 0) {
      stamped_ = true;
      stamp_.recordCount = GetLE32(head, 20);
      stamp_.size = GetLE32(head, 24) | static_cast<std::uint64_t>(GetLE32(head, 28)) << 32;
      stamp_.mtimeSec = static_cast<std::int64_t>(GetLE32(head, 32) | static_cast<std::uint64_t>(GetLE32(head, 36)) << 32);
      stamp_.mtimeNsec = GetLE32(head, 40);
    }
  }
  // The directory is read like an ordinary tag, with header offsets in place of record numbers.
  const TagKeys names = LoadAll(dir);
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::string nm(names.key(i));
    while (!nm.empty() && (nm.back() == ' ' || nm.back() == '\0')) nm.pop_back();
    CdxTagInfo t = ReadTagHeader(names.recnos[i], false);
    t.name = nm;
    tags_.push_back(std::move(t));
  }
  // Goes from name order to header order, which for files from BuildCdx is the order in which the
  // tags were given.
  std::sort(tags_.begin(), tags_.end(), [](const CdxTagInfo& a, const CdxTagInfo& b) { return a.header < b.header; });
}

// Reads from the file on each call and counts it; no page is cached.
std::string CdxReader::Page(std::uint32_t offset) {
  if (offset % kCdxPage != 0 || offset + kCdxPage > size_) throw XbaseError("the index file points outside itself");
  std::string p(kCdxPage, '\0');
  if (ReadUpToAt(fd_, offset, p.data(), kCdxPage) != static_cast<long>(kCdxPage))
    throw XbaseError("the index file cannot be read");
  ++pagesRead_;
  return p;
}

CdxTagInfo CdxReader::ReadTagHeader(std::uint32_t offset, bool directory) {
  const std::string a = Page(offset);
  const std::string b = Page(offset + kCdxPage);
  CdxTagInfo t;
  t.header = offset;
  t.root = GetLE32(a, 0);
  t.keyLen = static_cast<int>(GetLE16(a, 12));
  if (t.keyLen < 1 || t.keyLen > 240 || (directory && t.keyLen != kDirKeyLen))
    throw XbaseError("an index tag has a bad key length");
  t.descending = GetLE16(a, 502) != 0;
  // The key expression ends at the first NUL and the condition at the next, or at the page's end
  // if there is none.
  const std::size_t k = b.find('\0');
  t.keyExpr = b.substr(0, k);
  if (k != std::string::npos) {
    const std::size_t f = b.find('\0', k + 1);
    t.forExpr = b.substr(k + 1, f == std::string::npos ? std::string::npos : f - k - 1);
  }
  if (!directory && t.keyExpr.empty()) throw XbaseError("an index tag has no key expression");
  return t;
}

CdxLeaf CdxReader::Decode(const CdxTagInfo& t, std::uint32_t page, const std::string& p) {
  CdxLeaf n;
  n.page = page;
  const unsigned attr = GetLE16(p, 0);
  const std::size_t count = GetLE16(p, 2);
  n.left = GetLE32(p, 4);
  n.right = GetLE32(p, 8);
  const auto len = static_cast<std::size_t>(t.keyLen);
  if (attr > 3) throw XbaseError("an index page has bad attributes");
  if (attr & 2) {
    const std::size_t bytes = static_cast<unsigned char>(p[23]);
    const int recBits = static_cast<unsigned char>(p[20]);
    const int dupBits = static_cast<unsigned char>(p[21]);
    const int trailBits = static_cast<unsigned char>(p[22]);
    // Checked before any entry is read, so the loops below stay within the page and the 64-bit
    // value.
    if (bytes < 1 || bytes > 8 || recBits + dupBits + trailBits > static_cast<int>(8 * bytes) || recBits > 32 ||
        24 + count * bytes > kCdxPage)
      throw XbaseError("an index leaf is damaged");
    const std::uint32_t recMask = GetLE32(p, 14);
    const unsigned dupMask = static_cast<unsigned char>(p[18]);
    const unsigned trailMask = static_cast<unsigned char>(p[19]);
    std::size_t keyEnd = kCdxPage;
    std::string prev;
    for (std::size_t i = 0; i < count; ++i) {
      std::uint64_t v = 0;
      for (std::size_t b = 0; b < bytes; ++b) v |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[24 + i * bytes + b])) << (8 * b);
      const auto rec = static_cast<std::uint32_t>(v & recMask);
      const std::size_t dup = (v >> recBits) & dupMask;
      const std::size_t trail = (v >> (recBits + dupBits)) & trailMask;
      // Keeps the unsigned subtraction below from wrapping. As `prev` starts empty, it also
      // rejects a first entry that claims shared bytes.
      if (dup + trail > len || dup > prev.size()) throw XbaseError("an index leaf is damaged");
      const std::size_t own = len - dup - trail;
      if (keyEnd < 24 + count * bytes + own) throw XbaseError("an index leaf is damaged");
      keyEnd -= own;
      // Reverses the packing: 5 bytes of "SMITH     ", then "SON", then 2 blanks give "SMITHSON
      // ".
      std::string key = prev.substr(0, dup);
      key.append(p, keyEnd, own);
      key.append(trail, ' ');
      n.keys.push_back(key);
      n.recnos.push_back(rec);
      prev = std::move(key);
    }
  } else {
    // An inner page without entries is refused, because callers recognise a leaf by its empty
    // child list.
    if (12 + count * (len + 8) > kCdxPage || count == 0) throw XbaseError("an index page is damaged");
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t at = 12 + i * (len + 8);
      n.keys.push_back(p.substr(at, len));
      n.recnos.push_back(GB32(p, at + len));
      n.children.push_back(GB32(p, at + len + 4));
    }
  }
  return n;
}

CdxLeaf CdxReader::Leaf(const CdxTagInfo& t, std::uint32_t page) {
  CdxLeaf n = Decode(t, page, Page(page));
  if (!n.children.empty()) throw XbaseError("an index leaf link points at an inner page");
  return n;
}

CdxLeaf CdxReader::Edge(const CdxTagInfo& t, bool last) {
  std::uint32_t page = t.root;
  // The depth limit also ends a descent whose child links run in a circle.
  for (int depth = 0; depth < 32; ++depth) {
    CdxLeaf n = Decode(t, page, Page(page));
    if (n.children.empty()) return n;
    page = last ? n.children.back() : n.children.front();
  }
  throw XbaseError("the index tree is too deep");
}

CdxLeaf CdxReader::First(const CdxTagInfo& t) { return Edge(t, false); }
CdxLeaf CdxReader::Last(const CdxTagInfo& t) { return Edge(t, true); }

// Finds the first entry not below (key, recno). Among (A,3), (A,7), (B,1), seeking A with 5 sets
// `index` to 1. A shorter key is compared as a prefix, and with recno 0 it finds the first match.
// If all entries are smaller, `index` equals the leaf's entry count, so check it before use.
CdxLeaf CdxReader::Seek(const CdxTagInfo& t, std::string_view key, std::uint32_t recno, std::size_t& index) {
  auto less = [&](const std::string& k, std::uint32_t r) {
    const int c = std::memcmp(k.data(), key.data(), std::min(k.size(), key.size()));
    return c != 0 ? c < 0 : r < recno;
  };
  std::uint32_t page = t.root;
  for (int depth = 0; depth < 32; ++depth) {
    CdxLeaf n = Decode(t, page, Page(page));
    std::size_t i = 0;
    while (i < n.keys.size() && less(n.keys[i], n.recnos[i])) ++i;
    if (n.children.empty()) {
      index = i;
      return n;
    }
    // Each inner entry holds its child's greatest key, so the first one not below the target leads
    // to the right page; past the end, the last child is taken.
    page = n.children[std::min(i, n.children.size() - 1)];
  }
  throw XbaseError("the index tree is too deep");
}

TagKeys CdxReader::LoadAll(const CdxTagInfo& t) {
  TagKeys k;
  k.keyLen = t.keyLen;
  CdxLeaf n = First(t);
  for (std::uint64_t guard = 0;; ++guard) {
    // A chain with more leaves than the file has pages must have visited one twice.
    if (guard > size_ / kCdxPage) throw XbaseError("the index leaves run in a circle");
    for (std::size_t i = 0; i < n.keys.size(); ++i) {
      k.keys += n.keys[i];
      k.recnos.push_back(n.recnos[i]);
    }
    if (n.right == kNone) break;
    n = Leaf(t, n.right);
  }
  return k;
}

}  // namespace vel::xbase
