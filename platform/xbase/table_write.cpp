#include "platform/xbase/table.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/core/io_result.h"
#include "platform/xbase/table_busy.h"
#include "platform/xbase/table_io.h"

namespace vel::xbase {

using namespace detail;

// ---------------------------------------------------------------------------------------
// Writing rows

void Table::Append() {
  CheckIdle();
  Cancel();
  state_ = State::Insert;
  buf_.assign(h_.recordLength, ' ');
}

void Table::Edit() {
  CheckIdle();
  if (state_ != State::Browse) return;
  if (!recno_) Fail(dbfPath_, "has no current row to edit");
  state_ = State::Edit;
  buf_ = rec_;
}

void Table::Cancel() {
  state_ = State::Browse;
  buf_.clear();
}

void Table::Post() {
  CheckIdle();
  if (state_ == State::Browse) return;
  const bool append = state_ == State::Insert;
  const std::string row = buf_;
  WriteRow(row, append);
  state_ = State::Browse;
  buf_.clear();
}

void Table::Delete() {
  CheckIdle();
  Cancel();
  if (!recno_) Fail(dbfPath_, "has no current row to delete");
  std::string row = rec_;
  row[0] = '*';
  WriteRow(row, false);
  Settle(true);
}

// A row change: the journal (old bytes, old header) first, then the record and the header,
// then the index, then the journal goes.  A writer killed at any point leaves the journal,
// and opening restores the old row from it and rebuilds the index.
void Table::WriteRow(const std::string& row, bool append) {
  BusyGuard busy(*this);
  const std::uint32_t recno = append ? h_.recordCount + 1 : recno_;
  const std::uint64_t offset = h_.headerLength + static_cast<std::uint64_t>(recno - 1) * h_.recordLength;
  const std::uint64_t size = FileSize(fd_, dbfPath_);
  std::string old;
  if (offset < size) {
    old.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size - offset, h_.recordLength + 1u)));
    if (ReadUpToAt(fd_, offset, old.data(), old.size()) != static_cast<long>(old.size())) Fail(dbfPath_, "cannot be read");
  }
  std::string oldRecord = append ? std::string() : rec_;

  std::string j(kJournalMagic, 8);
  for (int i = 0; i < 8; ++i) j.push_back(static_cast<char>((size >> (8 * i)) & 0xFF));
  for (int i = 0; i < 8; ++i) j.push_back(static_cast<char>((offset >> (8 * i)) & 0xFF));
  j += headerBytes_.substr(0, 32);
  j += old;
  const fs::path jp = Sibling(dbfPath_, ".jnl");
  const fs::path jtmp = Sibling(dbfPath_, ".jnl.new");
  WriteStep("journal-write");
  WriteNewFile(jtmp, j, "");
  WriteStep("journal-rename");
  if (rename(jtmp.c_str(), jp.c_str()) != 0) {
    unlink(jtmp.c_str());
    FailErrno(jp, "cannot be put in place");
  }

  const DbfHeader before = h_;
  try {
    WriteStep("record");
    if (append) {
      std::string rec = row;
      rec.push_back('\x1A');
      WriteAt(fd_, dbfPath_, offset, rec.data(), rec.size());
      h_.recordCount = recno;
    } else {
      WriteAt(fd_, dbfPath_, offset, row.data(), row.size());
    }
    Today(h_);
    const std::string prefix = EncodeDbfPrefix(h_);
    WriteStep("header");
    WriteAt(fd_, dbfPath_, 1, prefix.data() + 1, 7);
    headerBytes_.replace(1, 7, prefix.substr(1, 7));
    SyncFd(fd_, dbfPath_);

    // A change that moves no key of any tag (notes, results) keeps the index as it is and
    // stamps it with the table's new time; a torn stamp only means a rebuild at opening,
    // and the journal still covers the row until the commit.
    bool keysStay = !append;
    std::string a, b;
    for (std::size_t i = 0; keysStay && i < tags_.size(); ++i) {
      const auto& t = tags_[i];
      const bool was = t.cond.Test(oldRecord.data()), is = t.cond.Test(row.data());
      if (was != is) keysStay = false;
      if (keysStay && was) {
        t.key.Key(oldRecord.data(), a);
        t.key.Key(row.data(), b);
        keysStay = a == b;
      }
    }
    if (!tags_.empty() && keysStay) {
      WriteStep("index-stamp");
      const int cfd = open(cdxPath_.c_str(), O_WRONLY | O_CLOEXEC);
      if (cfd < 0) FailErrno(cdxPath_, "cannot be opened");
      try {
        const std::string stamp = EncodeCdxStamp(StampOf(fd_, dbfPath_, h_.recordCount));
        WriteAt(cfd, cdxPath_, kCdxStampOffset, stamp.data(), stamp.size());
        SyncFd(cfd, cdxPath_);
      } catch (...) {
        close(cfd);
        throw;
      }
      close(cfd);
    } else if (!tags_.empty()) {
      std::vector<TagKeys> keys;
      std::string k;
      for (const auto& t : tags_) {
        TagKeys all = cdx_->LoadAll(t.info);
        auto erase = [&](const std::string& rec) {
          if (!t.cond.Test(rec.data())) return;
          t.key.Key(rec.data(), k);
          for (std::size_t i = 0; i < all.size(); ++i) {
            if (all.recnos[i] == recno && all.key(i) == k) {
              all.recnos.erase(all.recnos.begin() + static_cast<long>(i));
              all.keys.erase(i * all.keyLen, all.keyLen);
              return;
            }
          }
        };
        if (!append) erase(oldRecord);
        if (t.cond.Test(row.data())) {
          t.key.Key(row.data(), k);
          std::size_t lo = 0, hi = all.size();
          while (lo < hi) {
            const std::size_t mid = (lo + hi) / 2;
            const int c = all.key(mid).compare(k);
            if (c < 0 || (c == 0 && all.recnos[mid] < recno)) lo = mid + 1; else hi = mid;
          }
          all.recnos.insert(all.recnos.begin() + static_cast<long>(lo), recno);
          all.keys.insert(lo * all.keyLen, k);
        }
        keys.push_back(std::move(all));
      }
      WriteIndex(tags_, keys, h_.recordCount);
    }
  } catch (...) {
    h_ = before;
    headerBytes_.replace(1, 7, EncodeDbfPrefix(h_).substr(1, 7));
    throw;  // the journal stays; the next opening restores the old row
  }
  WriteStep("commit");
  if (unlink(jp.c_str()) != 0) FailErrno(jp, "cannot be removed");
  recno_ = recno;
  rec_ = row;
  if (Indexed()) PositionIndex();
}

// ---------------------------------------------------------------------------------------
// Pack

// The kept rows go to a new file that is locked, synced and renamed over the table, the
// tags into a new index renamed after it: a killed pack leaves the old table or the new
// one, and an index that does not match its table is rebuilt at the next opening.
void Table::Pack() {
  CheckIdle();
  Cancel();
  BusyGuard busy(*this);
  Report(0);
  const fs::path tmp = Sibling(dbfPath_, ".new");
  unlink(tmp.c_str());
  WriteStep("pack-create");
  const int nfd = OpenNew(tmp);
  bool renamed = false;
  try {
    if (flock(nfd, LOCK_EX | LOCK_NB) != 0) FailErrno(tmp, "cannot be locked");
    const std::size_t len = h_.recordLength;
    std::string out;
    std::uint64_t at = h_.headerLength;
    std::uint32_t kept = 0;
    WriteStep("pack-rows");
    ForEachChunk([&](std::uint32_t first, const char* rows, std::size_t k) {
      out.clear();
      for (std::size_t r = 0; r < k; ++r)
        if (rows[r * len] != '*') out.append(rows + r * len, len), ++kept;
      WriteAt(nfd, tmp, at, out.data(), out.size());
      at += out.size();
      Report(static_cast<int>(40.0 * (first + k - 1) / h_.recordCount));
    });
    WriteAt(nfd, tmp, at, "\x1A", 1);
    DbfHeader nh = h_;
    nh.recordCount = kept;
    Today(nh);
    nh.flags = static_cast<std::uint8_t>(tags_.empty() ? (h_.flags & ~kDbfHasCdx) : (h_.flags | kDbfHasCdx));
    std::string head = headerBytes_;
    const std::string prefix = EncodeDbfPrefix(nh);
    head.replace(1, 7, prefix.substr(1, 7));
    head[28] = static_cast<char>(nh.flags);
    WriteAt(nfd, tmp, 0, head.data(), head.size());
    WriteStep("pack-sync");
    SyncFd(nfd, tmp);
    WriteStep("pack-rename");
    if (rename(tmp.c_str(), dbfPath_.c_str()) != 0) FailErrno(dbfPath_, "cannot be replaced");
    renamed = true;
    SyncDir(dbfPath_);
    close(fd_);
    fd_ = nfd;
    h_ = nh;
    headerBytes_ = head;
  } catch (...) {
    if (!renamed) {
      close(nfd);
      unlink(tmp.c_str());
    }
    throw;
  }
  recno_ = 0;
  if (!tags_.empty()) {
    auto keys = ScanKeys(tags_, 40, 100);
    WriteIndex(tags_, keys, h_.recordCount);
  }
  Report(100);
}

}  // namespace vel::xbase
