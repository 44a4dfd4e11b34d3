/*
 * Finds a free numbered file name by counting upward and claims it by creating the file, so a
 * returned name already exists on disk. Both naming schemes share one search and differ only in
 * the base text; the session-level makers just supply folder and extension.
 */
#include "faxsession/filenames.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <set>

#include "faxsession/engine_record.h"
#include "faxsession/engine_util.h"
#include "faxsession/session.h"
#include "platform/core/io_result.h"
#include "platform/core/program_folder.h"
#include "platform/core/text.h"

namespace vel {

namespace {

// Tries base + counter for counters 1 .. 9999; `base` is the text ahead of the counter.
int CreateCounterFile(std::string_view dir, std::string_view ext, std::string_view base, std::string& name) {
  name.clear();
  const std::string folder = dir.empty() ? std::string() : AddBackslash(dir);
  // Catches names differing only in case, which O_EXCL would let through on a case-sensitive file
  // system.
  const std::set<std::string> present = FolderNamesUpper(dir);
  for (int counter = 1; counter <= 9999; ++counter) {
    char digits[8];
    // Counter 7 with base "FAX" and extension "APF" gives "FAX0007.APF".
    std::snprintf(digits, sizeof digits, "%04d", counter);
    std::string file(base);
    file += digits;
    file += '.';
    file += ext;
    if (present.count(AsciiUpper(file))) continue;
    const std::string path = folder + file;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      name = path;
      return 0;
    }
    if (errno == EEXIST) continue;  // made meanwhile by someone else
    // Other errors, such as a missing folder, end the search, since a higher counter would not
    // cure them.
    return IoResultFromErrno(errno);
  }
  return kErrNoFreeFileName;
}

}  // namespace

std::string AddBackslash(std::string_view path) { return WithSlash(path); }

bool FileExistsPlain(const std::string& name) {
  struct stat st;
  // stat follows links, so a dangling link counts as absent.
  return !name.empty() && ::stat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

int CreateFaxCounterFile(std::string_view dir, std::string_view ext, std::string& name) {
  return CreateCounterFile(dir, ext, "FAX", name);
}

int CreateDateCounterFile(std::string_view dir, std::string_view ext, std::string& name) {
  const std::tm now = FaxLocalNow();
  char base[8];
  // tm_mon counts from 0: 5 March gives "0305", and the first file is "03050001".
  std::snprintf(base, sizeof base, "%02d%02d", (now.tm_mon + 1) % 100, now.tm_mday % 100);
  return CreateCounterFile(dir, ext, base, name);
}

int MakeFaxCounterName(TFaxEngine* engine, std::string& name) {
  // Engine and session must both be non-null here.
  const TFaxSession& s = *engine->Session;
  return CreateFaxCounterFile(s.DestinationDir.view(), s.FaxFileExt.view(), name);
}

int MakeDateCounterName(TFaxEngine* engine, std::string& name) {
  const TFaxSession& s = *engine->Session;
  return CreateDateCounterFile(s.DestinationDir.view(), s.FaxFileExt.view(), name);
}

}  // namespace vel
