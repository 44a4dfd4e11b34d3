// Cover data files (.FCD): beside each rendered cover sheet in SEND, the template it was drawn
// with, the importance flags and the message, so that the editor can be filled again.
//
// Windows-1252 text, every line ended by CR LF: line 1 the template's file name without folder,
// line 2 one character per flag (Urgent, For Review, Please Comment, Please Reply, Please
// Recycle; "X" set, blank clear), then the message, one line per line (none when empty).
#pragma once

#include <QString>
#include <string>
#include <string_view>
#include <vector>

namespace vel {

inline constexpr const char* kDefaultCoverTemplate = "qz0001.fct";

struct TCoverData {
  std::string Template = kDefaultCoverTemplate;  // UTF-8, no folder
  std::string Flags;                             // as stored; only five characters set check boxes
  std::vector<std::string> Message;              // UTF-8 lines
};

// The cover sheet's name with its extension changed to ".FCD" (folder kept).
std::string CoverDataName(const std::string& coverName);

// A template name without any folder part, "\" or "/": a template is only looked up in Covers.
std::string CoverTemplateFileName(std::string_view name);

// The flag line: "X" for a set flag, a blank for a clear one.
std::string CoverFlagsText(bool urgent, bool forReview, bool pleaseComment, bool pleaseReply, bool pleaseRecycle);
// The five check-box states of a flag line: all clear unless it has exactly five characters;
// then each is set by a capital "X".
struct CoverFlags {
  bool set[5] = {};
};
CoverFlags CoverFlagsOf(std::string_view flags);

// The file's bytes.
std::string FormatCoverData(const TCoverData& data);
// The values of a file's bytes over `data`: a line the file does not have leaves its value as
// it was.  Lines end at CR LF, CR or LF; a last line without an end counts.
void ParseCoverData(std::string_view bytes, TCoverData& data);

// Reads the file (found in any letter case) over `data`; false, changing nothing, when it does
// not exist or cannot be read.
bool ReadCoverData(const std::string& path, TCoverData& data);
// Writes the file whole (temporary name, then rename over an older one, in any letter case).
bool WriteCoverData(const std::string& path, const TCoverData& data);

// The lines of a message box's text: none for an empty text; a last line break ends the last
// line rather than starting another.
std::vector<std::string> MemoLines(const QString& text);
// The text that gives those lines back in a message box.
QString MemoText(const std::vector<std::string>& lines);

}  // namespace vel
