// File helpers of the table engine (private to platform/xbase): whole writes and syncs
// whose failures throw XbaseError naming the file, the new-file writer, the index stamp,
// the test hook's write steps.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/xbase/cdx.h"
#include "platform/xbase/dbf.h"

namespace vel::xbase::detail {

namespace fs = std::filesystem;

std::function<void(std::string_view)>& StepHook();
// Tells the test hook that the write step `step` comes now.
void WriteStep(std::string_view step);

[[noreturn]] void Fail(const fs::path& p, const std::string& what);
[[noreturn]] void FailErrno(const fs::path& p, const std::string& what);

void WriteAt(int fd, const fs::path& p, std::uint64_t off, const void* data, std::size_t n);
void SyncFd(int fd, const fs::path& p);
void SyncDir(const fs::path& p);
std::uint64_t FileSize(int fd, const fs::path& p);
// What an index built now over the table open on `fd` is stamped with.
CdxStamp StampOf(int fd, const fs::path& p, std::uint32_t count);

// The index file beside a table: the same name with CDX in the letter case of the table's
// extension, or a file of that name in any case that already exists.
fs::path IndexPathFor(const fs::path& dbf);
inline fs::path Sibling(const fs::path& p, const char* suffix) { return fs::path(p.string() + suffix); }
// Sets the header's last-update date to today.
void Today(DbfHeader& h);
// Creates `p` exclusively, read-write.
int OpenNew(const fs::path& p);
// Writes `bytes` as the new file `p` (created exclusively after a stale one of ours is
// removed) and syncs it; on failure nothing of it remains.  `syncStep` names the write step
// before the sync ("" for none).
void WriteNewFile(const fs::path& p, const std::string& bytes, std::string_view syncStep);

inline constexpr char kJournalMagic[8] = {'V', 'L', 'B', 'K', 'J', 'N', 'L', '1'};

}  // namespace vel::xbase::detail
