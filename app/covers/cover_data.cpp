/*
 * Converts cover data between its file form and memory, and message lines to and from the text of
 * a message box. FormatCoverData and ParseCoverData hold the file's layout and the change between
 * UTF-8 in memory and Windows-1252 on disk; ReadCoverData and WriteCoverData add the file access
 * around them.
 */
#include "app/covers/cover_data.h"

#include <QStringList>
#include <fstream>
#include <sstream>

#include "app/settings/files.h"
#include "platform/core/program_folder.h"
#include "platform/core/text.h"

namespace vel {

std::string CoverDataName(const std::string& coverName) {
  const std::size_t slash = coverName.rfind('/');
  const std::size_t dot = coverName.rfind('.');
  // A dot counts as the extension's only after the last slash: "a.b/cover" becomes
  // "a.b/cover.FCD", not "a.FCD".
  const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (hasExt ? coverName.substr(0, dot) : coverName) + ".FCD";
}

std::string CoverTemplateFileName(std::string_view name) {
  const std::size_t cut = name.find_last_of("\\/");
  return std::string(cut == std::string_view::npos ? name : name.substr(cut + 1));
}

std::string CoverFlagsText(bool urgent, bool forReview, bool pleaseComment, bool pleaseReply, bool pleaseRecycle) {
  std::string s(5, ' ');
  const bool f[5] = {urgent, forReview, pleaseComment, pleaseReply, pleaseRecycle};
  for (int i = 0; i < 5; ++i)
    if (f[i]) s[i] = 'X';
  return s;
}

CoverFlags CoverFlagsOf(std::string_view flags) {
  CoverFlags out;
  if (flags.size() == 5)
    for (int i = 0; i < 5; ++i) out.set[i] = flags[i] == 'X';
  return out;
}

std::string FormatCoverData(const TCoverData& data) {
  std::string out = Utf8ToCp1252(CoverTemplateFileName(data.Template)) + "\r\n";
  out += Utf8ToCp1252(data.Flags) + "\r\n";
  for (const std::string& line : data.Message) out += Utf8ToCp1252(line) + "\r\n";
  return out;
}

void ParseCoverData(std::string_view bytes, TCoverData& data) {
  std::vector<std::string> lines;
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t end = i;
    while (end < bytes.size() && bytes[end] != '\r' && bytes[end] != '\n') ++end;
    lines.push_back(Cp1252ToUtf8(bytes.substr(i, end - i)));
    if (end < bytes.size()) {
      // CR LF is one line end, while CR CR is two, with an empty line between them.
      if (bytes[end] == '\r' && end + 1 < bytes.size() && bytes[end + 1] == '\n') ++end;  // CR LF
      ++end;
    }
    i = end;
  }
  // The folder is stripped on reading too, since the stored line may carry one.
  if (lines.size() >= 1) data.Template = CoverTemplateFileName(lines[0]);
  if (lines.size() >= 2) data.Flags = lines[1];
  // A file saved with an empty message has just two lines, so `data` keeps the message it came
  // with. Pass a fresh TCoverData when that must read as no message.
  if (lines.size() >= 3) data.Message.assign(lines.begin() + 2, lines.end());
}

bool ReadCoverData(const std::string& path, TCoverData& data) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "./" : path.substr(0, slash + 1);
  const auto found = FindEntryNoCase(folder, slash == std::string::npos ? path : path.substr(slash + 1));
  if (!found) return false;
  std::ifstream in(folder + *found, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return false;
  // Parsing waits until the whole file is read, so a failure leaves `data` untouched.
  ParseCoverData(s.str(), data);
  return true;
}

bool WriteCoverData(const std::string& path, const TCoverData& data) { return WriteFileWhole(path, FormatCoverData(data)); }

std::vector<std::string> MemoLines(const QString& text) {
  std::vector<std::string> lines;
  if (text.isEmpty()) return lines;
  QString t = text;
  t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  t.replace(QChar('\r'), QChar('\n'));
  const QStringList parts = t.split(QChar('\n'));
  for (qsizetype i = 0; i < parts.size(); ++i) {
    // "a" with a break after it gives one line; a lone break gives one empty line.
    if (i == parts.size() - 1 && parts[i].isEmpty()) break;  // the break ended the last line
    lines.push_back(parts[i].toStdString());
  }
  return lines;
}

// The reverse of MemoLines: "a" and an empty line become "a" with two breaks, which MemoLines
// splits into the same two lines.
QString MemoText(const std::vector<std::string>& lines) {
  QString t;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    t += QString::fromStdString(lines[i]);
    // A last empty line needs its break to exist at all; other lines are joined.
    if (i + 1 < lines.size() || lines[i].empty()) t += QChar('\n');
  }
  return t;
}

}  // namespace vel
