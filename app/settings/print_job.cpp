/*
 * Reads the head of a print job file and splits it into three UTF-8 lines, with the reading loop
 * and the parser both bounded by kJobLines.
 */
#include "app/settings/print_job.h"

#include <algorithm>
#include <fstream>

#include "platform/core/text.h"

namespace vel {

namespace {
constexpr std::size_t kJobLines = 3;
}

std::vector<std::string> ParsePrintJob(std::string_view bytes) {
  std::vector<std::string> lines(kJobLines);
  std::size_t at = 0;
  for (std::size_t i = 0; i < kJobLines && at < bytes.size(); ++i) {
    const std::size_t lf = bytes.find('\n', at);
    std::string_view l = bytes.substr(at, lf == std::string_view::npos ? std::string_view::npos : lf - at);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    lines[i] = Cp1252ToUtf8(l);
    // A last line without LF is still kept: "555\r\nAnn" gives "555", "Ann" and an empty third
    // line.
    if (lf == std::string_view::npos) break;
    at = lf + 1;
  }
  return lines;
}

std::vector<std::string> ReadPrintJob(const std::string& path) {
  // Only as far as the third line's end is read: the rest of the file is ignored anyway.
  std::ifstream in(path, std::ios::binary);
  std::string bytes;
  std::size_t ends = 0;
  char buffer[4096];
  // A short final read sets the stream's fail state but still delivers its bytes, so gcount
  // decides and not the stream.
  while (ends < kJobLines && in.read(buffer, sizeof buffer).gcount() > 0) {
    const std::string_view got(buffer, static_cast<std::size_t>(in.gcount()));
    ends += static_cast<std::size_t>(std::count(got.begin(), got.end(), '\n'));
    bytes += got;
  }
  return ParsePrintJob(bytes);
}

}  // namespace vel
