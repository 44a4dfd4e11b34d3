// One open DBF table with its production CDX: the engine's work area.  The table is held
// with an exclusive lock from opening to closing.  Rows marked deleted are never shown
// (the Deleted option is always on); a filter hides further rows.  Every write is
// crash-safe: a row change goes through a journal beside the table, a pack and a tag
// build write whole new files that are renamed into place, and opening repairs what a
// killed writer left (journal rolled back, index rebuilt).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/xbase/cdx.h"
#include "platform/xbase/dbf.h"
#include "platform/xbase/expr.h"

namespace vel::xbase {

struct TagDef {
  std::string name;
  std::string key;
  std::string condition;   // FOR expression; empty: every row
  bool descending = false;
};

class Table {
 public:
  using Progress = std::function<void(int percent)>;

  // Creates a new, empty FoxBASE+ table (Windows-1252); never replaces an existing file.
  static void Create(const std::filesystem::path& dbf, std::vector<DbfField> fields);

  // Opens the table exclusively.  With `productionTags`, the CDX must hold exactly those
  // tags over the table's present rows; otherwise it is rebuilt now.  Without, a CDX that
  // exists is checked the same way against its own tags.  Throws XbaseError.
  explicit Table(const std::filesystem::path& dbf, const std::vector<TagDef>* productionTags = nullptr);
  ~Table();
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  const std::filesystem::path& path() const noexcept { return dbfPath_; }
  const std::filesystem::path& indexPath() const noexcept { return cdxPath_; }
  const std::vector<DbfField>& fields() const noexcept { return h_.fields; }
  const DbfHeader& header() const noexcept { return h_; }
  int FieldIndex(std::string_view name) const;      // -1 when there is none
  std::uint32_t RecCount() const noexcept { return h_.recordCount; }

  // Index tags, in order number order (1 ... n; 0 is the natural order).
  std::vector<TagDef> Tags() const;
  int TagOrder(std::string_view name) const;       // 0 when there is no such tag
  // Builds (or rebuilds) one tag, or several in one pass over the rows, into the CDX; the
  // last one becomes the order.
  void IndexTag(const TagDef& tag);
  void IndexTags(const std::vector<TagDef>& tags);
  // Closes the CDX: order 0, no tags kept up to date.  The file stays.
  void CloseIndexes();
  int Order() const noexcept { return order_; }
  void SetOrder(int order);

  // Rows for which `expression` is false are hidden ("" shows every row not deleted).
  void SetFilter(std::string_view expression);
  const std::string& Filter() const noexcept { return filter_.text(); }
  // Rows not deleted that pass the filter.
  std::uint32_t QueryRecCount();

  // Cursor.  With no current row, RecNo() is RecCount() + 1 and Eof() is true.
  void First();
  void Last();
  void Next();
  void Prior();
  void Go(std::uint32_t recno);
  std::uint32_t RecNo() const noexcept { return recno_ ? recno_ : h_.recordCount + 1; }
  bool Eof() const noexcept { return recno_ == 0; }
  bool Bof() const noexcept { return bof_; }
  bool Deleted() const;

  // Values of the current row (of the edit buffer while editing); blank at the end.
  std::string GetString(int field) const;            // UTF-8, trailing blanks removed
  std::string GetDate(int field) const;              // "YYYYMMDD", or "" when empty
  bool GetLogical(int field) const;
  std::string GetRaw(int field) const;

  // Editing: Append starts a blank new row, Edit the current one; Post writes, Cancel drops.
  void Append();
  void Edit();
  bool Editing() const noexcept { return state_ != State::Browse; }
  void SetString(int field, std::string_view utf8);  // cut to the field's width
  void SetDate(int field, std::string_view yyyymmdd);
  void SetLogical(int field, bool value);
  void SetNumber(int field, long long value);        // too wide for the field: error
  void Post();
  void Cancel();
  // Marks the current row deleted; the cursor moves to the next shown row.
  void Delete();
  // Drops the deleted rows for good and rebuilds the open tags.
  void Pack();

  void SetProgress(Progress p) { progress_ = std::move(p); }
  // True while a pack, a tag build or a row write runs (every other call is refused then).
  bool Busy() const noexcept { return busy_; }

  // Test hook: called with the name of each write step just before it happens.
  static void SetWriteStepHook(std::function<void(std::string_view step)> hook);
  // Pages of the CDX read so far (benchmark).
  std::uint64_t IndexPagesRead() const noexcept;
  // Records read from the DBF so far (benchmark).
  std::uint64_t RecordsRead() const noexcept { return recordsRead_; }

 private:
  struct Tag {
    TagDef def;
    Expr key, cond;
    CdxTagInfo info;
  };
  enum class State { Browse, Edit, Insert };
  class BusyGuard;

  void OpenIndex(const std::vector<TagDef>* expected, bool forceRebuild);
  void RollBackJournal();
  Tag CompileTag(const TagDef& d) const;
  void WriteIndex(std::vector<Tag> tags, const std::vector<TagKeys>& keys, std::uint32_t count);
  void ReopenIndex();
  // Reads the records in large chunks: f(first record number, the chunk's records, count).
  void ForEachChunk(const std::function<void(std::uint32_t first, const char* rows, std::size_t n)>& f);
  std::vector<TagKeys> ScanKeys(const std::vector<Tag>& tags, int reportFrom, int reportTo);
  void ReadRecord(std::uint32_t recno, std::string& out);
  void SetFlag(bool hasIndex);
  void Report(int percent);
  bool Visible(std::uint32_t recno);
  const std::string& Current() const { return state_ == State::Browse ? rec_ : buf_; }
  char* Field(int field, char type);
  void CheckIdle() const;
  // Index navigation.
  bool Indexed() const noexcept { return order_ > 0; }
  const Tag& OrderTag() const { return tags_[order_ - 1]; }
  bool StoreStep(bool forward);
  bool Step(bool forward);
  void Settle(bool forward);
  void PositionIndex();
  void WriteRow(const std::string& newRecord, bool append);

  std::filesystem::path dbfPath_, cdxPath_;
  int fd_ = -1;
  int cdxFd_ = -1;
  DbfHeader h_;
  std::string headerBytes_;
  std::vector<Tag> tags_;
  std::unique_ptr<CdxReader> cdx_;
  int order_ = 0;
  Expr filter_;

  std::uint32_t recno_ = 0;
  bool bof_ = false;
  std::string rec_;
  CdxLeaf leaf_;
  std::size_t leafIdx_ = 0;
  bool onEntry_ = true;   // the leaf entry at leafIdx_ is the current row

  State state_ = State::Browse;
  std::string buf_;
  bool busy_ = false;
  Progress progress_;
  std::uint64_t recordsRead_ = 0;
  std::uint64_t pagesBefore_ = 0;
};

}  // namespace vel::xbase
