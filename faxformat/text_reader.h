// Text rows in the built-in fax font, and the reader family that turns a plain text file
// into fax pages.  Glyphs are indexed by Windows-1252 bytes; a file line that is well-formed
// UTF-8 is converted to Windows-1252 first (characters it lacks become '?'), any other line
// is taken as Windows-1252.
//
// The fax sender keeps a text-reader engine for its font: NewTextReader once, LoadFaxFont
// before each header line (small font, the page's resolution), then for each glyph row r in
// 1..FontRows: zero a raster line, RenderTextRow(r), EncodeFaxLine.
//
// As a reader family (reader.h) every text line becomes FontRows raster lines, glyph rows
// directly under each other; a page ends after LinesPerPage lines (0: no limit) and at a
// form feed; an empty file gives one page with one blank raster line.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "faxformat/converter.h"
#include "faxformat/font.h"
#include "platform/core/io_result.h"
#include "platform/core/text.h"

namespace vel {

inline constexpr int kFaxFontMissing = -8052;
inline constexpr std::size_t kTextLineChars = 144;
inline constexpr std::size_t kTextBufferBytes = 8192;
using TTextLine = FixedString<kTextLineChars>;

struct TTextReaderData : TReaderData {
  bool FontLoaded = false;
  std::vector<std::uint8_t> Font = std::vector<std::uint8_t>(kFaxFontStoreBytes);  // glyph store
  std::vector<std::uint8_t> TextBuffer = std::vector<std::uint8_t>(kTextBufferBytes);
  std::uint16_t TabStop = 4;
  std::uint16_t LinesPerPage = 0;     // 0 = no limit
  IoFile TextFile;                    // the open input
  std::uint8_t BytesPerChar = 0;      // of the loaded size
  std::uint8_t CharWidth = 0;         // 12 or 20
  std::uint8_t BytesPerRow = 0;       // 2 or 3
  std::uint8_t FontRows = 0;          // 8, 16 or 32: raster lines per text line
  std::int32_t LinesOnPage = 0;       // text lines placed on the current page
  std::uint16_t CharRow = 0;          // next glyph row (1-based); 0 = fetch the next line
  TTextLine LineText;                 // the current line, tabs expanded and cut
  TTextLine CarriedText;              // text after a form feed, for the next page
  bool HasCarried = false;            // a form feed was met: the next line opens a new page

  // Reading state of TextFile through TextBuffer.
  std::size_t BufferPos = 0;
  std::size_t BufferFill = 0;
  bool FileEnded = false;             // the last refill found no more bytes
  std::int32_t PageReads = 0;         // read-line calls on the current page
  std::uint32_t FileLines = 0;        // lines read from the file so far
};

// Family constructor: reader record, glyph store, text buffer, TabStop 4, an engine with
// the text callbacks and the default extension "TXT".  0 or -8.
int NewTextReader(ConverterEnginePtr& Engine);
// Family destructor; Engine becomes null.
void DisposeTextReader(ConverterEnginePtr& Engine) noexcept;

// TabStop := Chars; 0 is ignored.
void SetTabStop(TConverterEngine& Engine, int Chars) noexcept;
// LinesPerPage := Lines (0 = no limit).
void SetLinesPerPage(TConverterEngine& Engine, int Lines) noexcept;

// Loads one size: BytesPerChar 48 the standard font, any other value the small font;
// HighRes writes every glyph row twice.  FontFile is accepted and not used (the font is
// built in).  0; -8052 when the font data is missing; -1002 for an engine of another family.
int LoadFaxFont(TConverterEngine& Engine, std::string_view FontFile, int BytesPerChar, bool HighRes);
// As LoadFaxFont, from the given font data (16384 bytes in the built-in layout); -8052
// when it is shorter.
int LoadFaxFontFrom(TConverterEngine& Engine, const std::uint8_t* Data, std::size_t Size, int BytesPerChar,
                    bool HighRes);

// ORs glyph row `Row` (1..FontRows) of every character of Text (Windows-1252 bytes, up to
// the first zero byte) into RasterLine from its first pixel on, a character every CharWidth
// pixels.  The caller zeroes the line first.  Nothing is drawn for a row outside 1..FontRows
// or without a loaded font; pixels past LineBytes are not drawn.
void RenderTextRow(TConverterEngine& Engine, std::string_view Text, int Row, std::uint8_t* RasterLine,
                   std::size_t LineBytes = kRasterLineBytes);

// Dest := Source with each tab (9) replaced by blanks up to the next multiple of TabStop
// characters from the start of the line; stops at Dest's capacity.  A TabStop below 1
// counts as 1.
void ExpandTabs(TTextLine& Dest, std::string_view Source, int TabStop);

// The text family's callbacks (reader.h), exposed for tests.
int TextOpenFile(TConverterEngine& Engine, const std::string& FileName);
int TextReadLine(TConverterEngine& Engine, std::uint8_t* Data, int& Len, bool& EndOfPage, bool& MorePages);
int TextCloseFile(TConverterEngine& Engine);

}  // namespace vel
