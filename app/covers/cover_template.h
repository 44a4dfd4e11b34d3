// Cover-sheet templates (.FCT): a list of drawing items with no header, count or trailer, each
// value behind a one-byte type tag, numbers little-endian.  The program only reads them.
//
// An item: tag 1; Kind, X, Y, W, H (integers); Text, FontName (texts); FontSize (integer); Bold,
// Italic, Underline (Booleans); Shape, Fill, PenWidth, LineDir, RoundPct, FieldIndex (integers);
// tag 0.  An integer is tag 2 + 1 signed byte, 3 + 2 bytes or 4 + 4 bytes; a text tag 6 + a length
// byte or tag 12 + a 4-byte length, then the characters (Windows-1252); a Boolean one byte, 9 true,
// anything else false.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vel {

struct CoverItem {
  std::int32_t Kind = 0;  // 0, 1 text; 2 shape; 3 line; 4 importance flags; 5 value field; 6 message
  std::int32_t X = 0, Y = 0, W = 0, H = 0;
  std::string Text;       // UTF-8
  std::string FontName;   // UTF-8
  std::int32_t FontSize = 0;
  bool Bold = false, Italic = false, Underline = false;
  std::int32_t Shape = 0, Fill = 0, PenWidth = 0, LineDir = 0, RoundPct = 0, FieldIndex = 0;
};

// The items of a template's bytes, up to the first one that cannot be read whole: the normal end
// of a template (no further start tag), a wrong tag, an item cut off, or a text whose length runs
// past the end of the data.
std::vector<CoverItem> ParseCoverTemplate(std::string_view bytes);

// The items of the template file; none for a missing file.  Throws VelIOError for a file that
// exists but cannot be read.
std::vector<CoverItem> ReadCoverTemplate(const std::string& path);

}  // namespace vel
