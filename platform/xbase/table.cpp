/*
 * Opens a DBF table with its CDX index, moves a cursor through it and reads and writes field
 * values. Opening takes a lock, undoes an unfinished row change, checks the header and then either
 * accepts the index or rebuilds it whole. The cursor is recno_ (0 for no row), the record bytes in
 * rec_ and, under an index order, a place in a leaf. First, Last, Next and Prior find candidates
 * by Step and skip hidden rows with Visible, which also loads rec_. Changes to fields go into
 * buf_.
 */
#include "platform/xbase/table.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/core/io_result.h"
#include "platform/core/program_folder.h"
#include "platform/core/text.h"
#include "platform/xbase/table_busy.h"
#include "platform/xbase/table_io.h"

namespace vel::xbase {

using namespace detail;

void Table::SetWriteStepHook(std::function<void(std::string_view)> hook) { StepHook() = std::move(hook); }

// ---------------------------------------------------------------------------------------
// Creating and opening

void Table::Create(const fs::path& dbf, std::vector<DbfField> fields) {
  LayoutFields(fields);
  DbfHeader h;
  h.fields = std::move(fields);
  h.headerLength = DbfHeaderLength(kDbfFoxBase, h.fields.size());
  // The last field ends the record: offset 11 and width 8 give a length of 19. The list must not
  // be empty.
  h.recordLength = static_cast<std::uint16_t>(h.fields.back().offset + h.fields.back().width);
  Today(h);
  std::string bytes = EncodeDbfHeader(h);
  bytes.push_back('\x1A');
  // The file is written whole under a name of this process and gets its real name last, so a
  // half-written table is not seen under that name.
  const fs::path tmp = Sibling(dbf, (".new-" + std::to_string(getpid())).c_str());
  WriteNewFile(tmp, bytes, "");
  WriteStep("create-link");
  // link() never replaces: an existing table of that name stays as it is.
  const int r = link(tmp.c_str(), dbf.c_str());
  // Saved because unlink may overwrite errno. The temporary name goes in either case; after a
  // success the data lives on under the table's name.
  const int err = errno;
  unlink(tmp.c_str());
  if (r != 0) {
    errno = err;
    FailErrno(dbf, "cannot be created");
  }
  SyncDir(dbf);
}

Table::Table(const fs::path& dbf, const std::vector<TagDef>* productionTags) : dbfPath_(dbf) {
  fd_ = open(dbf.c_str(), O_RDWR | O_CLOEXEC);
  if (fd_ < 0) FailErrno(dbf, "cannot be opened");
  try {
    // Must come before the clean-up below, or the temporary files and journal of a program still
    // at work could be removed. The lock lasts while fd_ is open and holds off only programs that
    // ask for it too.
    if (flock(fd_, LOCK_EX | LOCK_NB) != 0) Fail(dbf, "is in use by another program");
    cdxPath_ = IndexPathFor(dbf);
    // What a killed writer left: its temporary files, and a row change it had not finished.
    unlink(Sibling(dbf, ".new").c_str());
    unlink(Sibling(cdxPath_, ".new").c_str());
    const bool rolledBack = fs::exists(Sibling(dbf, ".jnl"));
    if (rolledBack) RollBackJournal();

    // Measured after the rollback, which may have shortened the file.
    const std::uint64_t size = FileSize(fd_, dbf);
    std::string head(static_cast<std::size_t>(std::min<std::uint64_t>(size, 65536)), '\0');
    if (ReadUpToAt(fd_, 0, head.data(), head.size()) != static_cast<long>(head.size())) Fail(dbf, "cannot be read");
    h_ = ParseDbfHeader(head, size);
    headerBytes_ = head.substr(0, h_.headerLength);
    // With a header of 97 bytes, records of 20 and a file of 158, 61 bytes remain and make 3 whole
    // records; the odd byte is ignored. A count of 5 would be cut to 3.
    const std::uint64_t whole = (size - h_.headerLength) / h_.recordLength;
    if (h_.recordCount > whole) {
      // A count beyond the records the file holds (a writer killed while appending, or a
      // damaged header) is cut to the whole records.
      h_.recordCount = static_cast<std::uint32_t>(whole);
      const std::string prefix = EncodeDbfPrefix(h_);
      // Rewrites just the record count, bytes 4 to 7 of the header.
      WriteAt(fd_, dbf, 4, prefix.data() + 4, 4);
    }
    rec_.assign(h_.recordLength, ' ');
    OpenIndex(productionTags, rolledBack);
    // Removed only after the index is rebuilt. If the program dies before this, the next opening
    // finds the journal, rolls back and rebuilds again.
    if (rolledBack) unlink(Sibling(dbf, ".jnl").c_str());
  } catch (...) {
    // The destructor does not run when a constructor throws, so the descriptors are closed here;
    // closing fd_ also gives up the lock.
    if (cdxFd_ >= 0) close(cdxFd_);
    close(fd_);
    throw;
  }
}

Table::~Table() {
  if (cdxFd_ >= 0) close(cdxFd_);
  if (fd_ >= 0) close(fd_);
}

// Restores the table from the journal: 8 bytes of magic, the old file size, the offset of the
// saved bytes, 32 bytes of header and, from byte 56, the old bytes themselves. The writes go to
// fixed places with fixed contents, so repeating an interrupted rollback gives the same file.
void Table::RollBackJournal() {
  const fs::path jp = Sibling(dbfPath_, ".jnl");
  const int j = open(jp.c_str(), O_RDONLY | O_CLOEXEC);
  if (j < 0) FailErrno(jp, "cannot be read");
  std::string b(static_cast<std::size_t>(FileSize(j, jp)), '\0');
  const long got = ReadUpToAt(j, 0, b.data(), b.size());
  close(j);
  if (got != static_cast<long>(b.size()) || b.size() < 56 || std::memcmp(b.data(), kJournalMagic, 8) != 0) {
    // A journal is complete before it gets its name, so this one is not ours.
    Fail(dbfPath_, "has a damaged journal file beside it");
  }
  std::uint64_t oldSize = 0, offset = 0;
  // The numbers are stored lowest byte first, so the loop runs from the last byte down: 2C 01
  // followed by zeros gives 300.
  for (int i = 7; i >= 0; --i) oldSize = oldSize << 8 | static_cast<unsigned char>(b[8 + i]);
  for (int i = 7; i >= 0; --i) offset = offset << 8 | static_cast<unsigned char>(b[16 + i]);
  const std::string prefix = b.substr(24, 32);
  const std::string old = b.substr(56);
  // With no saved bytes there is nothing to put back; cutting the file to its old size and
  // restoring the header undo the change.
  if (!old.empty()) WriteAt(fd_, dbfPath_, offset, old.data(), old.size());
  if (ftruncate(fd_, static_cast<off_t>(oldSize)) != 0) FailErrno(dbfPath_, "cannot be restored");
  WriteAt(fd_, dbfPath_, 0, prefix.data(), prefix.size());
  SyncFd(fd_, dbfPath_);
}

// Checks a definition and compiles both expressions. The name is kept in upper case and must have
// 1 to 10 bytes; an empty condition takes in every row. `info` is filled in later, from the index
// file.
Table::Tag Table::CompileTag(const TagDef& d) const {
  Tag t;
  t.def = d;
  std::string up;
  for (char c : d.name) up.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  t.def.name = up;
  if (up.empty() || up.size() > 10) Fail(dbfPath_, "tag name \"" + d.name + "\" is not valid");
  t.key = Expr::Compile(d.key, h_.fields);
  if (t.key.empty()) Fail(dbfPath_, "tag " + up + " has no key expression");
  t.cond = Expr::Compile(d.condition, h_.fields);
  if (t.cond.type() == Expr::Type::Char) Fail(dbfPath_, "tag " + up + ": the FOR condition is not logical");
  return t;
}

// Reuses the index file when it fits the table, and otherwise writes a new one. With `expected`
// null the tags found in the file are the ones wanted; otherwise the file must hold the expected
// tags in the same sequence.
void Table::OpenIndex(const std::vector<TagDef>* expected, bool forceRebuild) {
  std::vector<TagDef> found;
  bool usable = false;
  std::error_code ec;
  if (fs::exists(cdxPath_, ec)) {
    cdxFd_ = open(cdxPath_.c_str(), O_RDONLY | O_CLOEXEC);
    if (cdxFd_ >= 0) {
      try {
        cdx_ = std::make_unique<CdxReader>(cdxFd_);
        for (const auto& t : cdx_->tags()) found.push_back({t.name, t.keyExpr, t.forExpr, t.descending});
        // An index written over exactly this file: anything another program did to the
        // table since (a row added, changed, deleted) changed its size or its time.
        usable = !forceRebuild && (h_.flags & kDbfHasCdx) && cdx_->stamped() &&
                 cdx_->stamp() == StampOf(fd_, dbfPath_, h_.recordCount);
      } catch (const XbaseError&) {
        // An index that cannot be read does not stop the opening; it merely counts as unusable.
        cdx_.reset();
      }
    }
  }
  std::vector<TagDef> want = expected ? *expected : found;
  if (!expected) {
    // Tags of another program whose expressions this engine does not evaluate cannot be
    // kept up to date: the table opens in natural order and the file is left alone.
    try {
      // The compiled tags are thrown away here; the loop only finds out whether they all compile.
      for (const auto& d : want) CompileTag(d);
    } catch (const XbaseError&) {
      cdx_.reset();
      if (cdxFd_ >= 0) close(cdxFd_), cdxFd_ = -1;
      return;
    }
  }
  if (usable && expected) {
    usable = found.size() == want.size();
    // Compared position by position, because the tags are later paired with the file's entries by
    // the same index.
    for (std::size_t i = 0; usable && i < want.size(); ++i) {
      usable = found[i].descending == want[i].descending && SameExpression(found[i].key, want[i].key) &&
               SameExpression(found[i].condition, want[i].condition) &&
               SameExpression(found[i].name, want[i].name);
    }
  }
  if (usable) {
    for (std::size_t i = 0; i < want.size(); ++i) {
      tags_.push_back(CompileTag(want[i]));
      tags_.back().info = cdx_->tags()[i];
    }
    return;
  }
  // The reader uses the descriptor, so it goes first. Setting -1 keeps the destructor from closing
  // the number again.
  cdx_.reset();
  if (cdxFd_ >= 0) close(cdxFd_), cdxFd_ = -1;
  if (want.empty()) {
    // No tags are wanted, so the header stops announcing an index; the index file itself is not
    // deleted.
    if (h_.flags & kDbfHasCdx) SetFlag(false);
    return;
  }
  std::vector<Tag> tags;
  for (const auto& d : want) tags.push_back(CompileTag(d));
  const auto keys = ScanKeys(tags, 0, 100);
  WriteIndex(std::move(tags), keys, h_.recordCount);
}

// ---------------------------------------------------------------------------------------
// Index building

void Table::Report(int percent) {
  if (progress_) progress_(std::clamp(percent, 0, 100));
}

// Reads the records in file order, about 1 MiB at a time, and hands each block to `f`. The buffer
// is reused, so `rows` is valid only during the call. rec_ and the cursor are left alone.
void Table::ForEachChunk(const std::function<void(std::uint32_t first, const char* rows, std::size_t n)>& f) {
  const std::size_t len = h_.recordLength;
  // Records of 200 bytes give 5242 to a block. In a table of 6000, the second block starts at
  // record 5243 and holds 758.
  const std::size_t perChunk = std::max<std::size_t>(1, (1u << 20) / len);
  std::string chunk(perChunk * len, '\0');
  for (std::uint32_t first = 1; first <= h_.recordCount; first += static_cast<std::uint32_t>(perChunk)) {
    const std::size_t n = std::min<std::size_t>(perChunk, h_.recordCount - first + 1);
    // Widened to 64 bits before multiplying, so offsets beyond 4 GiB do not wrap. Record 1 lies
    // right after the header.
    const std::uint64_t off = h_.headerLength + static_cast<std::uint64_t>(first - 1) * len;
    if (ReadUpToAt(fd_, off, chunk.data(), n * len) != static_cast<long>(n * len)) Fail(dbfPath_, "cannot be read");
    recordsRead_ += n;
    f(first, chunk.data(), n);
  }
}

// Collects the keys of several tags in one pass over the table. Each tag's keys are laid end to
// end at a fixed width, with the record numbers in a parallel list, and are sorted once the pass
// is over.
std::vector<TagKeys> Table::ScanKeys(const std::vector<Tag>& tags, int reportFrom, int reportTo) {
  std::vector<TagKeys> out(tags.size());
  for (std::size_t t = 0; t < tags.size(); ++t) {
    out[t].keyLen = tags[t].key.KeyWidth();
    out[t].keys.reserve(static_cast<std::size_t>(h_.recordCount) * out[t].keyLen);
    out[t].recnos.reserve(h_.recordCount);
  }
  const std::size_t len = h_.recordLength;
  std::string key;
  int reported = -1;
  ForEachChunk([&](std::uint32_t first, const char* rows, std::size_t n) {
    for (std::size_t r = 0; r < n; ++r) {
      const char* rec = rows + r * len;
      for (std::size_t t = 0; t < tags.size(); ++t) {
        // Only the tag's own condition decides. Deleted rows get entries too, and the cursor hides
        // them later.
        if (!tags[t].cond.Test(rec)) continue;
        tags[t].key.Key(rec, key);
        out[t].keys += key;
        out[t].recnos.push_back(first + static_cast<std::uint32_t>(r));
      }
    }
    // Reading takes 80 % of the given range and sorting ends at 90 %: for 0 to 90, half the rows
    // give 36, all of them 72, and the sort 81. The count cannot be zero here, since no block is
    // handed over for an empty table.
    const int pct = reportFrom + static_cast<int>((reportTo - reportFrom) * 0.8 * (first + n - 1) / h_.recordCount);
    if (pct != reported) Report(reported = pct);
  });
  for (auto& k : out) SortTagKeys(k);
  Report(reportFrom + (reportTo - reportFrom) * 9 / 10);
  return out;
}

// Builds a complete index file and swaps it in by rename, so the old index stays in place until
// the new one is fully written. `keys` must match `tags` one to one and outlive the build, because
// the specifications point into it.
void Table::WriteIndex(std::vector<Tag> tags, const std::vector<TagKeys>& keys, std::uint32_t count) {
  std::vector<CdxTagSpec> specs;
  for (std::size_t i = 0; i < tags.size(); ++i)
    specs.push_back({tags[i].def.name, tags[i].def.key, tags[i].def.condition, tags[i].def.descending, &keys[i]});
  // The table is complete (its index flag included) before the index is stamped with it.
  if (!(h_.flags & kDbfHasCdx)) SetFlag(true);
  const std::string file = BuildCdx(specs, StampOf(fd_, dbfPath_, count));
  const fs::path tmp = Sibling(cdxPath_, ".new");
  WriteStep("index-write");
  WriteNewFile(tmp, file, "index-sync");
  WriteStep("index-rename");
  if (rename(tmp.c_str(), cdxPath_.c_str()) != 0) {
    unlink(tmp.c_str());
    FailErrno(cdxPath_, "cannot be put in place");
  }
  SyncDir(cdxPath_);
  // Done after the rename, so a failure up to then leaves tags_ describing the old file.
  tags_ = std::move(tags);
  ReopenIndex();
}

void Table::ReopenIndex() {
  cdx_.reset();
  if (cdxFd_ >= 0) close(cdxFd_);
  cdxFd_ = open(cdxPath_.c_str(), O_RDONLY | O_CLOEXEC);
  if (cdxFd_ < 0) FailErrno(cdxPath_, "cannot be opened");
  cdx_ = std::make_unique<CdxReader>(cdxFd_);
  if (cdx_->tags().size() != tags_.size()) Fail(cdxPath_, "does not hold the tags just written");
  // The places of the old file no longer apply, so each tag takes its entry from the new one. The
  // cursor's leaf is stale for the same reason and is looked up again below.
  for (std::size_t i = 0; i < tags_.size(); ++i) tags_[i].info = cdx_->tags()[i];
  if (recno_ && Indexed()) PositionIndex();
}

void Table::SetFlag(bool hasIndex) {
  h_.flags = static_cast<std::uint8_t>(hasIndex ? (h_.flags | kDbfHasCdx) : (h_.flags & ~kDbfHasCdx));
  WriteStep("flag");
  const char b = static_cast<char>(h_.flags);
  WriteAt(fd_, dbfPath_, 28, &b, 1);
  // The header copy in memory is kept equal to byte 28 on disk.
  headerBytes_[28] = b;
}

void Table::IndexTag(const TagDef& tag) { IndexTags({tag}); }

// Adds or replaces tags and writes the whole index anew. With tags A and B, defining B and C gives
// A, the new B and C: a replaced tag keeps its order number and new ones go to the end. The last
// definition becomes the current order.
void Table::IndexTags(const std::vector<TagDef>& defs) {
  CheckIdle();
  // The progress hook runs during the build and may call back into the table; calls that go
  // through CheckIdle are then refused.
  BusyGuard busy(*this);
  std::vector<Tag> fresh;
  for (const auto& d : defs) fresh.push_back(CompileTag(d));
  Report(0);
  auto newKeys = ScanKeys(fresh, 0, 90);
  std::vector<Tag> all;
  std::vector<TagKeys> keys;
  for (const auto& t : tags_) {
    auto same = std::find_if(fresh.begin(), fresh.end(), [&](const Tag& f) { return f.def.name == t.def.name; });
    if (same != fresh.end()) {
      all.push_back(*same);
      keys.push_back(std::move(newKeys[static_cast<std::size_t>(same - fresh.begin())]));
      // An empty name marks this definition as placed, so the loop below does not add it twice.
      // The copy above must be taken first.
      same->def.name.clear();
    } else {
      all.push_back(t);
      // Unchanged tags take their sorted keys from the present index, which must therefore still
      // be open.
      keys.push_back(cdx_->LoadAll(t.info));
    }
  }
  std::string last;
  for (std::size_t i = 0; i < fresh.size(); ++i) {
    // Taken from `defs`, since the name in `fresh` may have been cleared.
    last = defs[i].name;
    if (fresh[i].def.name.empty()) continue;
    all.push_back(fresh[i]);
    keys.push_back(std::move(newKeys[i]));
  }
  WriteIndex(std::move(all), keys, h_.recordCount);
  order_ = TagOrder(last);
  Report(100);
  if (recno_) PositionIndex();
}

// Returns to record-number order in memory; the index file and the header flag stay as they are.
void Table::CloseIndexes() {
  CheckIdle();
  cdx_.reset();
  if (cdxFd_ >= 0) close(cdxFd_), cdxFd_ = -1;
  tags_.clear();
  order_ = 0;
}

std::vector<TagDef> Table::Tags() const {
  std::vector<TagDef> r;
  for (const auto& t : tags_) r.push_back(t.def);
  return r;
}

// Order numbers start at 1, so 0 means both an unknown tag and the order without an index.
int Table::TagOrder(std::string_view name) const {
  for (std::size_t i = 0; i < tags_.size(); ++i) {
    if (EqualsNoCase(tags_[i].def.name, name)) return static_cast<int>(i) + 1;
  }
  return 0;
}

void Table::SetOrder(int order) {
  CheckIdle();
  if (order < 0 || order > static_cast<int>(tags_.size())) Fail(dbfPath_, "has no order " + std::to_string(order));
  order_ = order;
  if (recno_ && Indexed()) PositionIndex();
}

std::uint64_t Table::IndexPagesRead() const noexcept { return cdx_ ? cdx_->pagesRead() : 0; }

// ---------------------------------------------------------------------------------------
// Filter and counts

void Table::SetFilter(std::string_view expression) {
  CheckIdle();
  // Compiled into a local first, so a refused expression leaves the present filter in force. The
  // cursor is not moved; the filter applies from the next move on.
  Expr e = Expr::Compile(expression, h_.fields);
  if (e.type() == Expr::Type::Char) Fail(dbfPath_, "the filter \"" + std::string(expression) + "\" is not logical");
  filter_ = std::move(e);
}

// Reads the whole table whatever the order, so rows that the current tag's condition leaves out
// are counted as well.
std::uint32_t Table::QueryRecCount() {
  CheckIdle();
  const std::size_t len = h_.recordLength;
  std::uint32_t n = 0;
  ForEachChunk([&](std::uint32_t, const char* rows, std::size_t k) {
    for (std::size_t r = 0; r < k; ++r) {
      const char* rec = rows + r * len;
      if (rec[0] != '*' && filter_.Test(rec)) ++n;
    }
  });
  return n;
}

// ---------------------------------------------------------------------------------------
// Cursor

void Table::CheckIdle() const {
  if (busy_) Fail(dbfPath_, "is busy with a pack or an index build");
}

void Table::ReadRecord(std::uint32_t recno, std::string& out) {
  out.resize(h_.recordLength);
  const std::uint64_t off = h_.headerLength + static_cast<std::uint64_t>(recno - 1) * h_.recordLength;
  if (ReadUpToAt(fd_, off, out.data(), out.size()) != static_cast<long>(out.size())) Fail(dbfPath_, "cannot be read");
  ++recordsRead_;
}

// Loads the record into rec_ as a side effect, and the cursor methods rely on that: the row they
// stop on is the one last loaded.
bool Table::Visible(std::uint32_t recno) {
  if (recno < 1 || recno > h_.recordCount) return false;
  ReadRecord(recno, rec_);
  return rec_[0] != '*' && filter_.Test(rec_.data());
}

// Moves one entry in the stored order of the index, whatever the tag's direction. Leaves are
// linked left and right, with 0xFFFFFFFF for no neighbour. False means the end was reached, and
// the leaf may have changed by then.
bool Table::StoreStep(bool forward) {
  if (!onEntry_) {
    // Placed where a row that is not in the tag would be: the entry there is already the
    // next one forward.
    onEntry_ = true;
    if (forward) {
      for (std::uint64_t guard = 0; leafIdx_ >= leaf_.keys.size(); ++guard) {
        if (leaf_.right == 0xFFFFFFFF || guard > 1000000) return false;
        leaf_ = cdx_->Leaf(OrderTag().info, leaf_.right);
        leafIdx_ = 0;
      }
      return true;
    }
  }
  if (forward) {
    ++leafIdx_;
    // Passes over empty leaves; the guard ends the walk if a damaged chain runs in a circle.
    for (std::uint64_t guard = 0; leafIdx_ >= leaf_.keys.size(); ++guard) {
      if (leaf_.right == 0xFFFFFFFF || guard > 1000000) return false;
      leaf_ = cdx_->Leaf(OrderTag().info, leaf_.right);
      leafIdx_ = 0;
    }
    return true;
  }
  // An index equal to the leaf's size is allowed, as it is lowered by one below. From entry 0 with
  // a left leaf of 20 keys it becomes 20 and then 19; an empty left leaf gives 0 and the walk goes
  // on.
  for (std::uint64_t guard = 0; leafIdx_ == 0 || leafIdx_ > leaf_.keys.size(); ++guard) {
    if (leafIdx_ > 0 && leafIdx_ <= leaf_.keys.size()) break;
    if (leaf_.left == 0xFFFFFFFF || guard > 1000000) return false;
    leaf_ = cdx_->Leaf(OrderTag().info, leaf_.left);
    leafIdx_ = leaf_.keys.size();
  }
  --leafIdx_;
  return true;
}

// One step in the order's direction (a descending tag is read backwards); false at its end.
bool Table::Step(bool forward) {
  if (!Indexed()) {
    if (forward) {
      if (recno_ >= h_.recordCount) return false;
      ++recno_;
    } else {
      if (recno_ <= 1) return false;
      --recno_;
    }
    return true;
  }
  if (!StoreStep(OrderTag().def.descending ? !forward : forward)) return false;
  recno_ = leaf_.recnos[leafIdx_];
  return true;
}

// From a candidate position, moves on in `forward` direction to the first row shown.
void Table::Settle(bool forward) {
  // The candidate itself is tested first, so a visible one stays and gets loaded. Running out of
  // rows leaves recno_ at 0.
  while (recno_ && !Visible(recno_)) {
    if (!Step(forward)) {
      recno_ = 0;
      return;
    }
  }
}

void Table::First() {
  CheckIdle();
  Cancel();
  bof_ = true;
  // Set beforehand, so the early returns for an empty table or tag leave no current row.
  recno_ = 0;
  if (h_.recordCount == 0) return;
  if (!Indexed()) {
    recno_ = 1;
  } else {
    const bool back = OrderTag().def.descending;
    // The first row of a descending tag is the last entry stored.
    leaf_ = back ? cdx_->Last(OrderTag().info) : cdx_->First(OrderTag().info);
    if (leaf_.keys.empty()) return;
    leafIdx_ = back ? leaf_.keys.size() - 1 : 0;
    onEntry_ = true;
    recno_ = leaf_.recnos[leafIdx_];
  }
  Settle(true);
}

void Table::Last() {
  CheckIdle();
  Cancel();
  bof_ = false;
  recno_ = 0;
  if (h_.recordCount == 0) return;
  if (!Indexed()) {
    recno_ = h_.recordCount;
  } else {
    const bool back = OrderTag().def.descending;
    leaf_ = back ? cdx_->First(OrderTag().info) : cdx_->Last(OrderTag().info);
    if (leaf_.keys.empty()) return;
    leafIdx_ = back ? 0 : leaf_.keys.size() - 1;
    onEntry_ = true;
    recno_ = leaf_.recnos[leafIdx_];
  }
  Settle(false);
  // Settle found nothing to show, so the beginning is reached as well as the end.
  bof_ = recno_ == 0;
}

void Table::Next() {
  CheckIdle();
  Cancel();
  bof_ = false;
  if (!recno_) return;
  if (!Step(true)) {
    recno_ = 0;
    return;
  }
  Settle(true);
}

void Table::Prior() {
  CheckIdle();
  Cancel();
  // After the end there is no row to step back from, so the last row shown becomes current.
  if (!recno_) {
    Last();
    return;
  }
  const std::uint32_t here = recno_;
  // The search may walk through many leaves before it fails, so the whole place is saved for the
  // way back.
  const CdxLeaf leaf = leaf_;
  const std::size_t idx = leafIdx_;
  const bool on = onEntry_;
  bool moved = Step(false);
  while (moved && !Visible(recno_)) moved = Step(false);
  if (!moved) {
    // Before the first row: stay on it.
    recno_ = here;
    leaf_ = leaf;
    leafIdx_ = idx;
    onEntry_ = on;
    // Called to load rec_ again, since the search has read other records into it; the result does
    // not matter.
    Visible(here);
    bof_ = true;
    return;
  }
  bof_ = false;
}

// Finds the place of the current row in the current tag. rec_ must already hold record recno_,
// because the key is computed from it. If the tag's condition leaves the row out, onEntry_ becomes
// false and the place is where its entry would stand, which StoreStep takes into account.
void Table::PositionIndex() {
  std::string key;
  OrderTag().key.Key(rec_.data(), key);
  leaf_ = cdx_->Seek(OrderTag().info, key, recno_, leafIdx_);
  onEntry_ = leafIdx_ < leaf_.keys.size() && leaf_.recnos[leafIdx_] == recno_;
}

// Goes to a record by number without asking the filter or the deletion flag, so a hidden row can
// become current. A number out of range leaves no current row.
void Table::Go(std::uint32_t recno) {
  CheckIdle();
  Cancel();
  bof_ = false;
  if (recno < 1 || recno > h_.recordCount) {
    recno_ = 0;
    return;
  }
  recno_ = recno;
  ReadRecord(recno, rec_);
  if (Indexed()) PositionIndex();
}

bool Table::Deleted() const { return Current()[0] == '*'; }

// ---------------------------------------------------------------------------------------
// Values

int Table::FieldIndex(std::string_view name) const {
  for (std::size_t i = 0; i < h_.fields.size(); ++i) {
    if (EqualsNoCase(h_.fields[i].name, name)) return static_cast<int>(i);
  }
  return -1;
}

std::string Table::GetRaw(int field) const {
  // at() throws for an index outside the list, including the -1 that FieldIndex gives for an
  // unknown name.
  const auto& f = h_.fields.at(static_cast<std::size_t>(field));
  // Without a row the value is blank at full width, so the text and date getters give an empty
  // string and GetLogical gives false.
  if (!recno_ && state_ != State::Insert) return std::string(f.width, ' ');
  return Current().substr(f.offset, f.width);
}

std::string Table::GetString(int field) const {
  std::string s = GetRaw(field);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  // Numbers are stored against the right edge, so "   42" loses its leading blanks too.
  if (h_.fields[field].type == 'N') s.erase(0, s.find_first_not_of(' ') == std::string::npos ? s.size() : s.find_first_not_of(' '));
  return Cp1252ToUtf8(s);
}

std::string Table::GetDate(int field) const {
  std::string s = GetRaw(field);
  return s.find_first_not_of(' ') == std::string::npos ? std::string() : s;
}

bool Table::GetLogical(int field) const {
  const std::string s = GetRaw(field);
  return !s.empty() && (s[0] == 'T' || s[0] == 't' || s[0] == 'Y' || s[0] == 'y');
}

// Gives a pointer to the field's bytes in the edit buffer; a type of 0 accepts any field. Being
// the common way in for the setters, it refuses changes while browsing.
char* Table::Field(int field, char type) {
  if (state_ == State::Browse) Fail(dbfPath_, "a row can be changed only after Edit or Append");
  const auto& f = h_.fields.at(static_cast<std::size_t>(field));
  if (type && f.type != type) Fail(dbfPath_, "field " + f.name + " is not of type " + std::string(1, type));
  return buf_.data() + f.offset;
}

void Table::SetString(int field, std::string_view utf8) {
  char* p = Field(field, 0);
  const auto& f = h_.fields[field];
  if (f.type == 'N' || f.type == 'D' || f.type == 'L') Fail(dbfPath_, "field " + f.name + " takes no text");
  // The width counts Windows-1252 bytes, so the text is converted before it is cut or padded: "é"
  // takes two bytes in UTF-8 but one here.
  const std::string b = Utf8ToCp1252(utf8);
  std::memset(p, ' ', f.width);
  std::memcpy(p, b.data(), std::min<std::size_t>(b.size(), f.width));
}

void Table::SetDate(int field, std::string_view d) {
  char* p = Field(field, 'D');
  const bool digits = d.size() == 8 && std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!d.empty() && !digits) Fail(dbfPath_, "\"" + std::string(d) + "\" is not a date YYYYMMDD");
  std::memset(p, ' ', 8);
  // An empty date copies nothing and leaves the eight blanks that GetDate reads as no date.
  std::memcpy(p, d.data(), d.size());
}

void Table::SetLogical(int field, bool value) { *Field(field, 'L') = value ? 'T' : 'F'; }

void Table::SetNumber(int field, long long value) {
  char* p = Field(field, 'N');
  const auto& f = h_.fields[field];
  char text[64];
  const int n = f.decimals > 0 ? std::snprintf(text, sizeof text, "%.*f", f.decimals, static_cast<double>(value))
                               : std::snprintf(text, sizeof text, "%lld", value);
  // A number that is too long is refused, not cut, and the buffer is still untouched at this
  // point.
  if (n > f.width)
    Fail(dbfPath_, std::to_string(value) + " does not fit field " + f.name + " (" + std::to_string(f.width) + " wide)");
  std::memset(p, ' ', f.width);
  // Set against the right edge: 42 in a field 6 wide with 2 decimals is "42.00", five characters,
  // and is stored after one blank.
  std::memcpy(p + f.width - n, text, static_cast<std::size_t>(n));
}

}  // namespace vel::xbase
