// The modem lines a pseudo-terminal lacks, carried through the serial-port layer's test hook:
// faxline writes DCD, CTS, DSR and RI into "<link>.lines" beside the port's link, and reads
// the program's DTR and RTS from "<link>.lines.out" (see platform/comm/port.h).
#pragma once

#include <ctime>
#include <string>

namespace faxline {

class ModemLinesHook {
 public:
  explicit ModemLinesHook(std::string linesPath);
  ~ModemLinesHook();  // removes the lines file it wrote
  ModemLinesHook(const ModemLinesHook&) = delete;
  ModemLinesHook& operator=(const ModemLinesHook&) = delete;

  // Writes the lines when they changed (a temporary file renamed into place, so the reader
  // never sees half of it).
  void Set(bool dcd, bool cts, bool dsr, bool ri);

  // Reads the program's DTR when its file changed. Returns true when `dtr` was set.
  bool PollDtr(bool& dtr);

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int last_ = -1;  // bits of the last write
  bool wrote_ = false;
  timespec outStamp_{};
  long long outSize_ = -1;
};

}  // namespace faxline
