/*
 * Moves the settings between the global FaxSettings record and the INI file, and converts between
 * speed list indexes and bit rates. LoadSettings fills the record field by field from a
 * ProfileFile opened for the call. SaveSettings opens its own and writes the record as it stands,
 * so a changed field reaches the disk only when it is called. The trims at the end share no state
 * with the rest.
 */
#include "app/settings/fax_settings.h"

#include "app/settings/folders.h"
#include "platform/core/program_folder.h"
#include "platform/ini/profile.h"

namespace vel {

// Until LoadSettings runs, this holds the defaults from the struct's initialisers.
TFaxSettings FaxSettings;
std::string ArchiveFilter = ".not. archived";

namespace {

// Both ends belong to the range. A value outside it is replaced by the default, not pulled to the
// nearer end: with 1 to 3 and default 1, a stored 7 gives 1, not 3.
std::int32_t InRange(std::int32_t v, std::int32_t lo, std::int32_t hi, std::int32_t def) {
  return v < lo || v > hi ? def : v;
}

}  // namespace

std::string SettingsFileName() { return ResolveName(GetAppDir(), "QZ.INI"); }

int LoadSettings() {
  // A fresh record supplies every fallback below, so a default is changed in the struct and
  // nowhere else.
  const TFaxSettings d;
  ProfileFile ini(SettingsFileName());
  TFaxSettings& s = FaxSettings;
  s.BlindDial = ini.ReadBool("Dialing", "BlindDial", d.BlindDial);
  s.IgnoreBusy = ini.ReadBool("Dialing", "IgnoreBusy", d.IgnoreBusy);
  s.Fax = ini.ReadString("User", "Fax", d.Fax);
  s.Name = ini.ReadString("User", "Name", d.Name);
  s.Voice = ini.ReadString("User", "Voice", d.Voice);
  s.Company = ini.ReadString("User", "Company", d.Company);
  s.DialPrefix = ini.ReadString("Dialing", "DialPrefix", d.DialPrefix);
  s.InitString = ini.ReadString("Modem", "InitString", d.InitString);
  s.DialAttempts = ini.ReadInteger("Dialing", "DialAttempts", d.DialAttempts);
  s.RetryWait = ini.ReadInteger("Dialing", "RetryWait", d.RetryWait);
  // Radio-group indexes and the fax class: a value outside the list would select nothing
  // or an undefined class, so it reads as the default.
  s.ComPort = InRange(ini.ReadInteger("Modem", "ComPort", d.ComPort), -1, 5, d.ComPort);
  s.FaxClass = InRange(ini.ReadInteger("Modem", "FaxClass", d.FaxClass), 0, 3, d.FaxClass);
  s.MaximumBPS = ini.ReadInteger("Modem", "MaximumBPS", d.MaximumBPS);
  s.ToneOrPulse = InRange(ini.ReadInteger("Dialing", "ToneOrPulse", d.ToneOrPulse), 0, 1, d.ToneOrPulse);
  s.Timeout = ini.ReadInteger("Dialing", "Timeout", d.Timeout);
  s.Wav = ini.ReadString("Receive", "Wav", d.Wav);
  s.AnswerOnRing = InRange(ini.ReadInteger("Receive", "AnswerOnRing", d.AnswerOnRing), 1, 3, d.AnswerOnRing);
  // The result is taken after every field has been assigned, so the record is complete even when
  // this is not 0.
  return ini.LoadResult();
}

int SaveSettings() {
  ProfileFile ini(SettingsFileName());
  const TFaxSettings& s = FaxSettings;
  // Section and key must match those LoadSettings reads, or a saved value would come back as its
  // default.
  ini.WriteString("User", "Fax", s.Fax);
  ini.WriteString("User", "Name", s.Name);
  ini.WriteString("User", "Voice", s.Voice);
  ini.WriteString("User", "Company", s.Company);
  ini.WriteString("Dialing", "DialPrefix", s.DialPrefix);
  ini.WriteString("Modem", "InitString", s.InitString);
  ini.WriteInteger("Dialing", "DialAttempts", s.DialAttempts);
  ini.WriteInteger("Dialing", "RetryWait", s.RetryWait);
  ini.WriteBool("Dialing", "BlindDial", s.BlindDial);
  ini.WriteBool("Dialing", "IgnoreBusy", s.IgnoreBusy);
  ini.WriteInteger("Modem", "ComPort", s.ComPort);
  ini.WriteInteger("Modem", "FaxClass", s.FaxClass);
  ini.WriteInteger("Modem", "MaximumBPS", s.MaximumBPS);
  ini.WriteInteger("Dialing", "ToneOrPulse", s.ToneOrPulse);
  ini.WriteInteger("Dialing", "Timeout", s.Timeout);
  ini.WriteString("Receive", "Wav", s.Wav);
  ini.WriteInteger("Receive", "AnswerOnRing", s.AnswerOnRing);
  return ini.Save();
}

// Index 3 has no case of its own because its rate, 9600, is also the fallback; -1 for no selection
// gives 9600 too.
std::int32_t IndexToBPS(int index) noexcept {
  switch (index) {
    case 0: return 2400;
    case 1: return 4800;
    case 2: return 7200;
    case 4: return 12000;
    case 5: return 14400;
    default: return 9600;
  }
}

// The six listed rates survive a round trip: 7200 gives 2, and 2 gives 7200. Another rate does
// not: 19200 gives 3, which converts back to 9600.
int BPSToIndex(std::int32_t rate) noexcept {
  switch (rate) {
    case 2400: return 0;
    case 4800: return 1;
    case 7200: return 2;
    case 12000: return 4;
    case 14400: return 5;
    default: return 3;
  }
}

}  // namespace vel

namespace vel::settings {

std::string TrimLeadingBlanks(std::string_view s) {
  const std::size_t b = s.find_first_not_of(' ');
  // Text that is empty or all spaces has no first kept character, and substr at npos would throw.
  return b == std::string_view::npos ? std::string() : std::string(s.substr(b));
}

std::string TrimTrailingBlanks(std::string_view s) {
  const std::size_t e = s.find_last_not_of(' ');
  return e == std::string_view::npos ? std::string() : std::string(s.substr(0, e + 1));
}

// The trailing trim's temporary string lives until the whole expression ends, so the view passed
// on stays valid while the leading trim copies from it.
std::string TrimBlanks(std::string_view s) { return TrimLeadingBlanks(TrimTrailingBlanks(s)); }

}  // namespace vel::settings
