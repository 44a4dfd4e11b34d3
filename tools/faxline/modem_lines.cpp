/*
 * Exchanges modem line states with a program through two small text files. Set publishes the
 * outgoing lines when their packed bits differ from the last successful write. PollDtr looks for a
 * DTR word in the file at the same path plus ".out".
 */
#include "tools/faxline/modem_lines.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace faxline {

ModemLinesHook::ModemLinesHook(std::string linesPath) : path_(std::move(linesPath)) {}

ModemLinesHook::~ModemLinesHook() {
  if (wrote_) ::unlink(path_.c_str());
}

void ModemLinesHook::Set(bool dcd, bool cts, bool dsr, bool ri) {
  const int bits = (dcd ? 1 : 0) | (cts ? 2 : 0) | (dsr ? 4 : 0) | (ri ? 8 : 0);
  // last_ starts at -1, which no bit pattern equals, so the first call writes. A failed write
  // leaves last_ alone, so the next call tries again even with the same lines.
  if (bits == last_) return;
  const std::string tmp = path_ + ".tmp-" + std::to_string(getpid());
  FILE* f = std::fopen(tmp.c_str(), "w");
  if (!f) return;
  std::fprintf(f, "DCD=%d CTS=%d DSR=%d RI=%d\n", dcd ? 1 : 0, cts ? 1 : 0, dsr ? 1 : 0, ri ? 1 : 0);
  const bool ok = std::fclose(f) == 0;
  if (ok && std::rename(tmp.c_str(), path_.c_str()) == 0) {
    last_ = bits;
    wrote_ = true;
  } else {
    ::unlink(tmp.c_str());
  }
}

bool ModemLinesHook::PollDtr(bool& dtr) {
  const std::string out = path_ + ".out";
  struct stat st {};
  if (::stat(out.c_str(), &st) != 0) return false;
  if (st.st_mtim.tv_sec == outStamp_.tv_sec && st.st_mtim.tv_nsec == outStamp_.tv_nsec &&
      static_cast<long long>(st.st_size) == outSize_)
    return false;
  // Remembered before parsing, so a file without a DTR word is not read again until it changes.
  outStamp_ = st.st_mtim;
  outSize_ = static_cast<long long>(st.st_size);
  std::ifstream in(out);
  std::string word;
  while (in >> word) {
    for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (word == "DTR=1" || word == "DTR=ON") {
      dtr = true;
      return true;
    }
    if (word == "DTR=0" || word == "DTR=OFF") {
      dtr = false;
      return true;
    }
  }
  return false;
}

}  // namespace faxline
