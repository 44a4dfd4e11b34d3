// The compound index file (CDX): 512-byte pages, a tag directory at the start, one tag
// header (1024 bytes: the tag's fields and its key and FOR expression pool) per tag, and per
// tag a B-tree of interior pages over compact leaves.  Keys are character keys compared as
// bytes, equal keys by record number.  A descending tag is stored ascending with the order
// word set, and read backwards.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vel::xbase {

constexpr std::size_t kCdxPage = 512;

// The keys of one tag in index order: key i is keys[i*keyLen, keyLen), of record recnos[i].
struct TagKeys {
  int keyLen = 0;
  std::string keys;
  std::vector<std::uint32_t> recnos;
  std::size_t size() const noexcept { return recnos.size(); }
  std::string_view key(std::size_t i) const { return std::string_view(keys).substr(i * keyLen, keyLen); }
};

struct CdxTagSpec {
  std::string name;        // upper case, at most 10 characters
  std::string keyExpr;
  std::string forExpr;     // empty: none
  bool descending = false;
  const TagKeys* keys = nullptr;
};

// What the index was built over: the table's record count, size and modification time.
// Kept in the directory page (bytes FoxPro leaves unused), so that a table that another
// program changed after the index was written is noticed at opening.
struct CdxStamp {
  std::uint32_t recordCount = 0;
  std::uint64_t size = 0;
  std::int64_t mtimeSec = 0;
  std::uint32_t mtimeNsec = 0;
  bool operator==(const CdxStamp&) const = default;
};

// Where the stamp lies in the file, and its bytes: a row change that moves no key
// rewrites only these.
constexpr std::size_t kCdxStampOffset = 20;
constexpr std::size_t kCdxStampSize = 24;
std::string EncodeCdxStamp(const CdxStamp& stamp);

// Sorts keys by bytes and equal keys by record number.
void SortTagKeys(TagKeys& k);

// The whole file for these tags, in this order (the order gives each tag's order number).
std::string BuildCdx(const std::vector<CdxTagSpec>& tags, const CdxStamp& stamp);

// One decoded page of a tag.
struct CdxLeaf {
  std::uint32_t page = 0;
  std::uint32_t left = 0xFFFFFFFF, right = 0xFFFFFFFF;
  std::vector<std::string> keys;
  std::vector<std::uint32_t> recnos;
  std::vector<std::uint32_t> children;  // inner pages only
};

struct CdxTagInfo {
  std::string name;
  std::uint32_t header = 0;
  std::uint32_t root = 0;
  int keyLen = 0;
  bool descending = false;
  std::string keyExpr, forExpr;
};

// Reads a CDX file page by page.  Every offset, count and length is checked; a damaged file
// throws XbaseError and is never followed out of bounds or round in a loop.
class CdxReader {
 public:
  // Reads the directory and the tag headers of the file open on `fd`.
  explicit CdxReader(int fd);

  const std::vector<CdxTagInfo>& tags() const noexcept { return tags_; }
  // The stamp kept by BuildCdx; false for a file that holds none.
  bool stamped() const noexcept { return stamped_; }
  const CdxStamp& stamp() const noexcept { return stamp_; }

  CdxLeaf First(const CdxTagInfo& t);
  CdxLeaf Last(const CdxTagInfo& t);
  // The leaf holding the first entry >= (key, recno), and that entry's index in it (may be
  // the leaf's size: past its end).  Reads the tree's depth in pages.
  CdxLeaf Seek(const CdxTagInfo& t, std::string_view key, std::uint32_t recno, std::size_t& index);
  CdxLeaf Leaf(const CdxTagInfo& t, std::uint32_t page);
  // Every key of the tag, following the leaves from the left.
  TagKeys LoadAll(const CdxTagInfo& t);

  // Pages read since the reader was made (for the benchmark).
  std::uint64_t pagesRead() const noexcept { return pagesRead_; }

 private:
  std::string Page(std::uint32_t offset);
  CdxTagInfo ReadTagHeader(std::uint32_t offset, bool directory);
  CdxLeaf Decode(const CdxTagInfo& t, std::uint32_t page, const std::string& p);
  CdxLeaf Edge(const CdxTagInfo& t, bool last);

  int fd_;
  std::uint64_t size_ = 0;
  std::uint64_t pagesRead_ = 0;
  bool stamped_ = false;
  CdxStamp stamp_;
  std::vector<CdxTagInfo> tags_;
};

}  // namespace vel::xbase
