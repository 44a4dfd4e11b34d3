// Fuzz target of the print driver's job files: any bytes as a .WQN file in a scratch SEND
// folder, read as the pick-up reads it (ReadPrintJob), and the same bytes handed to the
// parser directly.
//
// Invariants: always three lines, each well-formed UTF-8 without a line feed (only the one
// carriage return before a line feed goes: "5\r\r\n" is "5\r"); each line is the
// Windows-1252 text of its piece of the bytes (so it reads back to those bytes); reading the
// file gives what the bytes give.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings/print_job.h"
#include "platform/core/text.h"
#include "tests/fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vel;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> lines = ParsePrintJob(bytes);
  VEL_FUZZ_CHECK(lines.size() == 3);
  // The pieces of the bytes between line feeds, in order, as the lines must have come.
  std::size_t at = 0;
  for (const std::string& line : lines) {
    VEL_FUZZ_CHECK(IsValidUtf8(line));
    VEL_FUZZ_CHECK(line.find('\n') == std::string::npos);
    const std::string back = Utf8ToCp1252(line);
    if (at > bytes.size()) {
      VEL_FUZZ_CHECK(line.empty());
      continue;
    }
    const std::size_t lf = bytes.find('\n', at);
    std::string_view piece = bytes.substr(at, lf == std::string_view::npos ? std::string_view::npos : lf - at);
    if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    VEL_FUZZ_CHECK(back == piece);
    at = lf == std::string_view::npos ? bytes.size() + 1 : lf + 1;
  }
  const std::string path = fuzz::WriteScratchFile("JOB.WQN", data, size);
  VEL_FUZZ_CHECK(ReadPrintJob(path) == lines);
  return 0;
}
