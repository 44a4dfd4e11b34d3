/*
 * Holds a profile as a list of lines, each with its raw text and line end beside the kind, name
 * and value parsed from them. Load fills the list, reads scan it from the top, and writes replace
 * or insert a line that goes through the same parser, so memory matches what a later load would
 * see. Save joins the raw parts, compares them with the bytes last read or written, and replaces
 * the file only if they differ. The result of Load is kept because it decides whether Save may
 * write.
 */
#include "platform/ini/profile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>

#include "platform/core/io_result.h"
#include "platform/core/program_folder.h"
#include "platform/core/text.h"

namespace vel {

namespace {

// One hook serves all ProfileFile objects in the process; it is atomic so that it can be changed
// while another thread saves.
std::atomic<ProfileFile::SaveStepHook> g_saveHook{nullptr};

void Step(int n) {
  // The pointer is loaded once, so the null test and the call see the same hook.
  if (const auto hook = g_saveHook.load()) hook(n);
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

std::string Unquote(std::string_view v) {
  // The size test keeps a lone quote character from counting as both ends of a pair. Only the
  // outer pair goes: ""a"" becomes "a".
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    v = v.substr(1, v.size() - 2);
  return std::string(v);
}

// The first `limit` characters of UTF-8 text (a character is a lead byte and its
// continuation bytes, so a cut never splits one).
std::string CutCharacters(const std::string& s, std::size_t limit) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character and are not counted. With limit 1 and the
    // bytes C3 A9 21, the cut comes at index 2, before the second lead byte.
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (chars == limit) return s.substr(0, i);
      ++chars;
    }
  }
  return s;
}

std::optional<std::int32_t> ParseInteger(std::string_view v) {
  v = Trim(v);
  bool negative = false;
  if (!v.empty() && (v.front() == '-' || v.front() == '+')) {
    negative = v.front() == '-';
    v.remove_prefix(1);
  }
  int base = 10;
  if (!v.empty() && v.front() == '$') {
    base = 16;
    v.remove_prefix(1);
  } else if (v.size() >= 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) {
    base = 16;
    v.remove_prefix(2);
  }
  // Catches a bare sign, "$" or "0x", which leave no digits.
  if (v.empty()) return std::nullopt;
  std::uint64_t n = 0;
  // Parsing into an unsigned type makes a second sign an error, and the end test rejects trailing
  // text such as "12 ms".
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n, base);
  if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
  if (base == 16) {
    if (n > 0xFFFFFFFFull) return std::nullopt;
    // The sign is applied modulo 2^32, so "-$1" becomes FFFFFFFF, which is -1.
    const auto bits = static_cast<std::uint32_t>(negative ? 0u - static_cast<std::uint32_t>(n) : static_cast<std::uint32_t>(n));
    return static_cast<std::int32_t>(bits);
  }
  const std::int64_t value = negative ? -static_cast<std::int64_t>(n) : static_cast<std::int64_t>(n);
  // A magnitude of 0x80000000 is valid only with a minus sign: -2147483648 passes, 2147483648 does
  // not.
  if (n > 0x80000000ull || value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

// Removes temporary files of saves whose process died between its steps (a killed save
// leaves the old file whole and its temporary file beside it).
void RemoveDeadSaves(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "./" : path.substr(0, slash + 1);
  const std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + ".tmp-";
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name.substr(0, prefix.size()) != prefix) continue;
    long pid = 0;
    const std::string_view digits = name.substr(prefix.size());
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    // The suffix must be wholly a positive number: kill treats 0 and negative values as process
    // groups, not as one process.
    if (ec != std::errc() || end != digits.data() + digits.size() || pid <= 0) continue;
    // Signal 0 only asks whether the process exists. Another error, such as EPERM for a process of
    // another user, means it is alive, so its file stays.
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) ::unlink((dir + std::string(name)).c_str());
  }
  ::closedir(d);
}

std::string OneLine(std::string_view value) {
  std::string r(value);
  // A line break left in a value would split it at the next load, and the rest could be taken for
  // a key or a section.
  for (char& c : r)
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  return r;
}

}  // namespace

void ProfileFile::SetSaveStepHook(SaveStepHook hook) noexcept { g_saveHook.store(hook); }

ProfileFile::Line ProfileFile::Parse(std::string text, std::string ending) {
  Line line;
  line.text = std::move(text);
  line.ending = std::move(ending);
  const std::string_view t = Trim(line.text);
  if (!t.empty() && t.front() == '[') {
    std::string_view name = t.substr(1);
    // A missing "]" is accepted, so "[Modem" names the section Modem; text after the "]" stays in
    // the line but not in the name.
    if (const std::size_t close = name.find(']'); close != std::string_view::npos) name = name.substr(0, close);
    line.kind = Line::Section;
    line.name = std::string(Trim(name));
  } else if (!t.empty() && t.front() != ';') {
    const std::size_t eq = t.find('=');
    // A line without "=", or with nothing before it such as "=5", stays Other: it is kept in the
    // file but no lookup finds it.
    if (eq != std::string_view::npos && !Trim(t.substr(0, eq)).empty()) {
      line.kind = Line::Key;
      line.name = std::string(Trim(t.substr(0, eq)));
      line.value = Unquote(Trim(t.substr(eq + 1)));
    }
  }
  return line;
}

int ProfileFile::Load(std::string path) {
  path_ = std::move(path);
  // Everything is reset first, so a load that fails part way leaves an empty profile and not lines
  // of the previous file.
  lines_.clear();
  bom_ = false;
  diskBytes_.clear();
  onDisk_ = false;
  loadResult_ = 0;

  IoFile file;
  if (const int r = file.Open(path_, IoFile::Mode::Read); r != 0) {
    // A missing file leaves loadResult_ at 0 and onDisk_ false, so a later Save creates it, even
    // with empty text.
    if (r != ioFileNotFound) loadResult_ = r;
    return loadResult_;
  }
  std::string bytes;
  char buf[8192];
  for (;;) {
    std::size_t got = 0;
    if (const int r = file.ReadSome(buf, sizeof buf, got); r != 0) {
      loadResult_ = r;
      return r;
    }
    if (got == 0) break;
    bytes.append(buf, got);
  }
  // These are the bytes before conversion. If converting to UTF-8 changes them, the next Save
  // rewrites the file even when no value was set.
  diskBytes_ = bytes;
  onDisk_ = true;

  std::string text = Utf8OrCp1252ToUtf8(bytes);
  // Left in place, the mark would hide a "[" at the start of the first line. Text puts it back.
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    bom_ = true;
    text.erase(0, 3);
  }
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) {
      // A CR at the very end ends the last line as CR LF would: a save that puts a line end
      // after it must not change what the line says ("[Modem\r" is the section Modem).
      std::string last = text.substr(pos);
      std::string ending;
      if (!last.empty() && last.back() == '\r') {
        last.pop_back();
        ending = "\r";
      }
      lines_.push_back(Parse(std::move(last), std::move(ending)));
      break;
    }
    std::size_t end = nl;
    std::string ending = "\n";
    // Without the test end > pos, an empty line would look at the character before its own start,
    // which for the first line lies outside the text.
    if (end > pos && text[end - 1] == '\r') {
      --end;
      ending = "\r\n";
    }
    lines_.push_back(Parse(text.substr(pos, end - pos), ending));
    pos = nl + 1;
  }
  return 0;
}

long ProfileFile::FindSection(std::string_view section) const {
  for (std::size_t i = 0; i < lines_.size(); ++i)
    if (lines_[i].kind == Line::Section && EqualsNoCase(lines_[i].name, section)) return static_cast<long>(i);
  return -1;
}

long ProfileFile::FindKey(long sec, std::string_view key) const {
  // The scan stops at the next section line, so keys under a later duplicate of the section are
  // not reached. `sec` must be a valid index, not -1.
  for (std::size_t i = static_cast<std::size_t>(sec) + 1; i < lines_.size() && lines_[i].kind != Line::Section; ++i)
    if (lines_[i].kind == Line::Key && EqualsNoCase(lines_[i].name, key)) return static_cast<long>(i);
  return -1;
}

std::string ProfileFile::NewLineEnding() const {
  // The first complete line sets the style: a file that begins with CR LF gets CR LF for new
  // lines, even if later ones use LF.
  for (const Line& l : lines_)
    if (!l.ending.empty() && l.ending != "\r") return l.ending;  // a lone CR ends only the last line
  return "\n";
}

void ProfileFile::EndLine(Line& line, const std::string& ending) {
  // Only a last line can lack a line feed. Without this step, adding "b=2" after an unended "a=1"
  // would give the single line "a=1b=2".
  if (!line.ending.empty() && line.ending != "\r") return;
  // A CR the text still ends with stays its own: before a bare LF it would end the line.
  line.ending = !line.text.empty() && line.text.back() == '\r' ? "\r\n" : ending;
}

std::optional<std::string> ProfileFile::Value(std::string_view section, std::string_view key) const {
  const long sec = FindSection(section);
  if (sec < 0) return std::nullopt;
  const long k = FindKey(sec, key);
  if (k < 0) return std::nullopt;
  return lines_[static_cast<std::size_t>(k)].value;
}

std::string ProfileFile::ReadString(std::string_view section, std::string_view key, std::string_view def) const {
  const std::optional<std::string> v = Value(section, key);
  // The limit applies to the default as well as to a stored value.
  return CutCharacters(v ? *v : std::string(def), kProfileTextLimit);
}

std::int32_t ProfileFile::ReadInteger(std::string_view section, std::string_view key, std::int32_t def) const {
  const std::optional<std::string> v = Value(section, key);
  if (!v) return def;
  return ParseInteger(*v).value_or(def);
}

bool ProfileFile::ReadBool(std::string_view section, std::string_view key, bool def) const {
  // Words such as "yes" or "true" are not numbers, so they give `def`.
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}

// The text after "=" that reads back as `v`: a value that the reading rules would change
// (blanks at either end, or one pair of enclosing quotes) goes inside a pair of quotes,
// which the reader removes again.
namespace {
std::string StoredValue(const std::string& v) {
  // A value of "x" with its quotes is stored as ""x"", and reading strips just the outer pair.
  // Quotes inside a value need no wrapping.
  if (Trim(v).size() == v.size() && Unquote(v) == v) return v;
  return "\"" + v + "\"";
}
}  // namespace

void ProfileFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  const std::string v = OneLine(value);
  const std::string stored = StoredValue(v);
  const std::string ending = NewLineEnding();
  long sec = FindSection(section);
  if (sec < 0) {
    if (!lines_.empty()) EndLine(lines_.back(), ending);
    lines_.push_back(Parse("[" + std::string(section) + "]", ending));
    lines_.push_back(Parse(std::string(key) + "=" + stored, ending));
    return;
  }
  if (const long k = FindKey(sec, key); k >= 0) {
    Line& line = lines_[static_cast<std::size_t>(k)];
    // The comparison uses the unquoted value, so writing 5 over Key="5" leaves the quotes in the
    // file.
    if (line.value == v) return;  // unchanged: the line stays byte for byte
    // The key keeps its spelling from the file, while blanks around "=" and old quotes are
    // dropped.
    line = Parse(line.name + "=" + stored, line.ending);
    return;
  }
  // Starting from the section line, `at` moves to the last key, so a new key lands before any
  // trailing blank lines or comments; in a section without keys it follows the heading.
  std::size_t at = static_cast<std::size_t>(sec);
  for (std::size_t i = at + 1; i < lines_.size() && lines_[i].kind != Line::Section; ++i)
    if (lines_[i].kind == Line::Key) at = i;
  EndLine(lines_[at], ending);
  lines_.insert(lines_.begin() + static_cast<long>(at) + 1, Parse(std::string(key) + "=" + stored, ending));
}

void ProfileFile::WriteInteger(std::string_view section, std::string_view key, std::int32_t value) {
  // The comparison in WriteString is by text, so writing 16 over "0x10" changes the line to "16".
  WriteString(section, key, std::to_string(value));
}

void ProfileFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

std::string ProfileFile::Text() const {
  std::string out = bom_ ? "\xEF\xBB\xBF" : "";
  for (const Line& l : lines_) {
    out += l.text;
    out += l.ending;
  }
  return out;
}

int ProfileFile::Save() {
  if (loadResult_ != 0) return loadResult_;
  const std::string text = Text();
  if (onDisk_ && text == diskBytes_) return 0;

  // The temporary file sits beside the target so that the rename stays in one file system.
  const std::string temp = path_ + ".tmp-" + std::to_string(::getpid());
  ::unlink(temp.c_str());  // a leftover of a killed process that had our number
  RemoveDeadSaves(path_);
  IoFile out;
  if (const int r = out.Open(temp, IoFile::Mode::CreateExclusive); r != 0) return r;
  struct stat st;
  // The rename puts a new file in place of the old one, so the old permission bits must be copied
  // over beforehand.
  if (::stat(path_.c_str(), &st) == 0) ::fchmod(out.fd(), st.st_mode & 07777);
  Step(1);
  // From here each step runs only if the one before it succeeded. The sync comes before the rename
  // so that the new name cannot point to data that never reached the disk.
  int r = out.WriteAll(text.data(), text.size());
  if (r == 0) {
    Step(2);
    r = out.Sync();
  }
  if (r == 0) {
    Step(3);
    // Closing before the rename lets an error reported at close still stop the replacement.
    r = out.Close();
  }
  if (r == 0 && ::rename(temp.c_str(), path_.c_str()) != 0) r = IoResultFromErrno(errno);
  if (r != 0) {
    ::unlink(temp.c_str());
    return r;
  }
  Step(4);
  // The rename itself reaches the disk with the folder.
  const std::size_t slash = path_.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path_.substr(0, slash + 1);
  // A failure here is not reported, since the new file is already in place under its name.
  if (const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  // Reached only after a successful rename: a repeated Save then returns early, while a failed one
  // keeps the old bytes and is tried again.
  diskBytes_ = text;
  onDisk_ = true;
  return 0;
}

}  // namespace vel
