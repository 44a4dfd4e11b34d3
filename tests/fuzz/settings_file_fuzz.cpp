// Fuzz target of the settings file: any bytes as QZ.INI in the program folder, read and saved
// as the program reads and saves its settings (LoadSettings, SaveSettings), and as a profile
// file read on its own.
//
// Invariants: reading never fails on a file that can be read; a saved settings file reads
// back to the same settings; saving what was just read back writes the same text again; a
// profile's text, read once more, is the same text with the same values; values handed out
// are within their length limit and the numbers within their ranges.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/settings/fax_settings.h"
#include "platform/ini/profile.h"
#include "tests/fuzz/fuzz_util.h"

namespace {

using namespace vel;

#define VEL_SETTINGS_FIELDS(X)                                                                          \
  X(Name) X(Company) X(Fax) X(Voice) X(DialPrefix) X(DialAttempts) X(RetryWait) X(BlindDial) X(IgnoreBusy) \
  X(ToneOrPulse) X(Timeout) X(InitString) X(ComPort) X(FaxClass) X(MaximumBPS) X(Wav) X(AnswerOnRing)

// A value is one line: CR, LF and NUL read from a damaged file are saved as blanks.
std::string OneLine(std::string s) {
  for (char& c : s)
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  return s;
}
int OneLine(int v) { return v; }

void CheckSame(const TFaxSettings& a, const TFaxSettings& b) {
#define VEL_SAME(f) VEL_FUZZ_CHECK(OneLine(a.f) == b.f);
  VEL_SETTINGS_FIELDS(VEL_SAME)
#undef VEL_SAME
}

// Section and key names the file itself holds (a few), read by the profile's rules.
std::vector<std::pair<std::string, std::string>> NamesIn(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> names;
  std::string section;
  std::size_t at = 0;
  while (at < text.size() && names.size() < 16) {
    std::size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    const std::string line = text.substr(at, nl - at);
    at = nl + 1;
    if (!line.empty() && line[0] == '[') {
      const std::size_t close = line.find(']');
      section = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    } else if (const std::size_t eq = line.find('='); eq != std::string::npos) {
      names.emplace_back(section, line.substr(0, eq));
    }
  }
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool home = [] {
    setenv("VELBROOK_HOME", fuzz::ScratchDir().c_str(), 1);
    return true;
  }();
  (void)home;
  const std::string path = fuzz::WriteScratchFile("QZ.INI", data, size);
  VEL_FUZZ_CHECK(SettingsFileName() == path);

  VEL_FUZZ_CHECK(LoadSettings() == 0);
  const TFaxSettings read = FaxSettings;
  VEL_FUZZ_CHECK(read.ComPort >= -1 && read.ComPort <= 5 && read.FaxClass >= 0 && read.FaxClass <= 3);
  VEL_FUZZ_CHECK(read.ToneOrPulse >= 0 && read.ToneOrPulse <= 1 && read.AnswerOnRing >= 1 && read.AnswerOnRing <= 3);
  VEL_FUZZ_CHECK(SaveSettings() == 0);
  const ProfileFile saved(path);
  VEL_FUZZ_CHECK(LoadSettings() == 0);
  CheckSame(read, FaxSettings);
  VEL_FUZZ_CHECK(SaveSettings() == 0);
  const ProfileFile savedAgain(path);
  VEL_FUZZ_CHECK(saved.Text() == savedAgain.Text());

  // The profile on its own: the text it would write reads back as itself, value for value.
  const std::string original(reinterpret_cast<const char*>(data), size);
  fuzz::WriteScratchFile("OTHER.INI", data, size);
  const ProfileFile p((fuzz::ScratchDir() / "OTHER.INI").string());
  VEL_FUZZ_CHECK(p.LoadResult() == 0);
  const std::string text = p.Text();
  const std::string again = fuzz::WriteScratchFile("AGAIN.INI", reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  const ProfileFile q(again);
  VEL_FUZZ_CHECK(q.Text() == text);
  for (const auto& [section, key] : NamesIn(original)) {
    VEL_FUZZ_CHECK(p.Value(section, key) == q.Value(section, key));
    VEL_FUZZ_CHECK(p.ReadInteger(section, key, 7) == q.ReadInteger(section, key, 7));
    VEL_FUZZ_CHECK(p.ReadString(section, key, "").size() <= 4 * kProfileTextLimit);
  }
  return 0;
}
