// Profile files in the Windows layout ("[Section]" lines, "Key=Value" lines), read and
// written by the rules the Windows profile functions follow, so that a QZ.INI edited by hand
// or carried over from Windows reads as it did there:
//
// - section and key names compare without ASCII case; the first section of a name and the
//   first key of a name in it win, later duplicates are kept but never read or written;
// - a line is split at its first "="; blanks (spaces, tabs) around names and values are
//   dropped, then one pair of enclosing quotes (" or ') of a value;
// - every line that is not changed is written back byte for byte (comments, blank lines,
//   lines outside sections, the duplicates); a new key goes after the last key of its
//   section, a new section at the end of the file;
// - the file is read as UTF-8 when it is well-formed UTF-8, else as Windows-1252, and is
//   always written as UTF-8.
//
// Saving is one commit: the new text goes to a temporary file in the same folder, is synced
// and renamed over the old file, so a crash leaves the old file or the new one, never a mix.
// A file that exists but could not be read is never replaced.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vel {

// Longest text value handed out, in characters (a longer value is cut between characters).
inline constexpr std::size_t kProfileTextLimit = 1023;

class ProfileFile {
 public:
  ProfileFile() = default;
  explicit ProfileFile(std::string path) { Load(std::move(path)); }

  // Reads the file.  A missing file is an empty profile (0).  A file that exists but cannot
  // be read gives its I/O result; the profile is then empty and Save refuses to write.
  int Load(std::string path);
  // The I/O result of the last Load (0 also for a missing file).
  int LoadResult() const noexcept { return loadResult_; }
  const std::string& Path() const noexcept { return path_; }

  // The value as stored (blanks and one pair of quotes removed), or nullopt without the key.
  std::optional<std::string> Value(std::string_view section, std::string_view key) const;
  // The value cut to kProfileTextLimit characters, or `def` without the key.
  std::string ReadString(std::string_view section, std::string_view key, std::string_view def) const;
  // Decimal, or hexadecimal after "$" or "0x"/"0X", with an optional sign; a value that is not
  // wholly such a number, or does not fit 32 bits, gives `def`.  Hexadecimal takes up to 32
  // bits (FFFFFFFF is -1).
  std::int32_t ReadInteger(std::string_view section, std::string_view key, std::int32_t def) const;
  // ReadInteger != 0.
  bool ReadBool(std::string_view section, std::string_view key, bool def) const;

  // Sets a value in memory; CR, LF and NUL in it become blanks (a value is one line).
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view key, std::int32_t value);
  void WriteBool(std::string_view section, std::string_view key, bool value);

  // The text that Save writes.
  std::string Text() const;
  // Writes the file when its text differs from what is on disk: 0, or the I/O result (the
  // load result when the file could not be read; nothing is written then).
  int Save();

  // Test hook: called at each step of a save (1 temporary file created, 2 text written,
  // 3 synced, 4 renamed), so that a test can kill the process between the steps.
  using SaveStepHook = void (*)(int step);
  static void SetSaveStepHook(SaveStepHook hook) noexcept;

 private:
  struct Line {
    std::string text;     // without the line end
    std::string ending;   // "\n", "\r\n"; "\r" or "" for a last line without a line feed
    enum Kind { Other, Section, Key } kind = Other;
    std::string name;     // section or key name, trimmed
    std::string value;    // key value, unquoted
  };
  static Line Parse(std::string text, std::string ending);
  // Index of the first section line of that name, or -1.
  long FindSection(std::string_view section) const;
  // Index of the first key line of that name in the section starting at `sec`, or -1.
  long FindKey(long sec, std::string_view key) const;
  std::string NewLineEnding() const;
  // Gives the file's last line a line end before a line is put after it, so that it still
  // reads as it did.
  static void EndLine(Line& line, const std::string& ending);

  std::string path_;
  int loadResult_ = 0;
  bool bom_ = false;
  std::string diskBytes_;     // the file as read, to skip saves that change nothing
  bool onDisk_ = false;
  std::vector<Line> lines_;
};

}  // namespace vel
