// The program-wide settings and their file QZ.INI in the program folder, the archive filter,
// the speed list and blank trimming.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vel {

struct TFaxSettings {
  // [User]
  std::string Name;
  std::string Company;
  std::string Fax;
  std::string Voice;
  // [Dialing]
  std::string DialPrefix;
  std::int32_t DialAttempts = 3;
  std::int32_t RetryWait = 60;
  bool BlindDial = false;
  bool IgnoreBusy = false;
  std::int32_t ToneOrPulse = 0;   // 0 tone, 1 pulse
  std::int32_t Timeout = 60;
  // [Modem]
  std::string InitString;
  std::int32_t ComPort = -1;      // 0 = Com1 ... 5 = Com6; -1 never configured
  std::int32_t FaxClass = 0;      // 0 detect, 1 class 1, 2 class 2, 3 class 2.0 (TFaxClass - 1)
  std::int32_t MaximumBPS = 9600;
  // [Receive]
  std::string Wav;
  std::int32_t AnswerOnRing = 1;  // 1 .. 3
};

extern TFaxSettings FaxSettings;
// The table filter that hides archived rows; never stored.
extern std::string ArchiveFilter;

// Program folder + QZ.INI, in the spelling found on disk.
std::string SettingsFileName();

// Reads every setting (the defaults for what is missing, not a number, or outside its range:
// ComPort -1..5, FaxClass 0..3, ToneOrPulse 0..1, AnswerOnRing 1..3).  0, or the I/O result
// of a QZ.INI that exists but cannot be read (the defaults are used then).
int LoadSettings();
// Writes every setting in one commit: 0, or the I/O result (an unreadable QZ.INI is never
// replaced).
int SaveSettings();

// Speed list "2400" .. "14400": index <-> bit rate (anything else: 9600 and index 3).
std::int32_t IndexToBPS(int index) noexcept;
int BPSToIndex(std::int32_t rate) noexcept;

}  // namespace vel

// Trims of user text: only the space character counts (tabs and other control characters
// stay).  Apart from core's TrimBlanks, which trims every control character of protocol text.
namespace vel::settings {
std::string TrimLeadingBlanks(std::string_view s);
std::string TrimTrailingBlanks(std::string_view s);
std::string TrimBlanks(std::string_view s);
}  // namespace vel::settings
