// Fuzz target of the cover data files (.FCD): any bytes as the file beside a cover sheet, read
// as the cover command reads it (ReadCoverData, over the defaults), written back as it writes
// it (FormatCoverData / WriteCoverData) and read once more; the message also goes through the
// editor's message box (MemoText, MemoLines) as the command fills and reads it.
//
// Invariants: the file and its bytes read the same; the template name has no folder; every
// value is well-formed UTF-8 without a line end; a written file reads back equal, and writing
// that again gives the same bytes; the message box gives back the lines it was filled with;
// the flags set check boxes only when they are five characters.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/covers/cover_data.h"
#include "platform/core/text.h"
#include "tests/fuzz/fuzz_util.h"

namespace {

using namespace vel;

bool OneLine(const std::string& s) {
  return IsValidUtf8(s) && s.find('\r') == std::string::npos && s.find('\n') == std::string::npos;
}

bool Same(const TCoverData& a, const TCoverData& b) {
  return a.Template == b.Template && a.Flags == b.Flags && a.Message == b.Message;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  TCoverData read;
  ParseCoverData(bytes, read);
  const std::string path = fuzz::WriteScratchFile("COV00000.FCD", data, size);
  TCoverData fromFile;
  VEL_FUZZ_CHECK(ReadCoverData(path, fromFile));
  VEL_FUZZ_CHECK(Same(read, fromFile));

  VEL_FUZZ_CHECK(OneLine(read.Template) && OneLine(read.Flags));
  VEL_FUZZ_CHECK(read.Template.find_first_of("\\/") == std::string::npos);
  VEL_FUZZ_CHECK(read.Message.size() <= size);
  for (const std::string& line : read.Message) VEL_FUZZ_CHECK(OneLine(line));

  const CoverFlags flags = CoverFlagsOf(read.Flags);
  for (int i = 0; i < 5; ++i)
    VEL_FUZZ_CHECK(flags.set[i] == (read.Flags.size() == 5 && read.Flags[static_cast<std::size_t>(i)] == 'X'));

  // Written back, it reads the same, and writes the same bytes again.
  const std::string written = FormatCoverData(read);
  TCoverData again;
  ParseCoverData(written, again);
  VEL_FUZZ_CHECK(Same(read, again));
  VEL_FUZZ_CHECK(FormatCoverData(again) == written);
  VEL_FUZZ_CHECK(WriteCoverData(path, read));
  TCoverData reread;
  VEL_FUZZ_CHECK(ReadCoverData(path, reread));
  VEL_FUZZ_CHECK(Same(read, reread));

  // The editor's message box gives back the lines it shows.
  VEL_FUZZ_CHECK(MemoLines(MemoText(read.Message)) == read.Message);
  return 0;
}
