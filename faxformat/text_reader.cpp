#include "faxformat/text_reader.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace vel {
namespace {

constexpr char kTab = 9;
constexpr char kFormFeed = 12;

TTextReaderData* Text(TConverterEngine& Engine) noexcept { return Engine.ReaderAs<TTextReaderData>(); }

// Refills the buffer when it is used up: 0 or the I/O result.
int Refill(TTextReaderData& t) {
  if (t.BufferPos < t.BufferFill || t.FileEnded) return ioOk;
  std::size_t got = 0;
  if (const int r = t.TextFile.ReadSome(t.TextBuffer.data(), t.TextBuffer.size(), got); r != ioOk) return r;
  t.BufferPos = 0;
  t.BufferFill = got;
  if (got == 0) t.FileEnded = true;
  return ioOk;
}

// True at the end of the file (nothing left to read); refills as needed.
int AtEnd(TTextReaderData& t, bool& atEnd) {
  const int r = Refill(t);
  atEnd = t.BufferPos >= t.BufferFill;
  return r;
}

// Bytes of a file line kept before decoding: 144 characters of up to 4 UTF-8 bytes.
constexpr std::size_t kRawLineBytes = 4 * kTextLineChars;

// Reads the next line (ended by LF, CR LF or CR) as raw bytes: at most kRawLineBytes are
// kept, the rest of a longer line is skipped; `cut` tells that it was.
int ReadRawLine(TTextReaderData& t, std::string& raw, bool& cut) {
  raw.clear();
  cut = false;
  for (;;) {
    if (const int r = Refill(t); r != ioOk) return r;
    if (t.BufferPos >= t.BufferFill) return ioOk;  // the file ends without a line end
    const char c = static_cast<char>(t.TextBuffer[t.BufferPos++]);
    if (c == '\n') return ioOk;
    if (c == '\r') {
      if (const int r = Refill(t); r != ioOk) return r;
      if (t.BufferPos < t.BufferFill && t.TextBuffer[t.BufferPos] == '\n') ++t.BufferPos;
      return ioOk;
    }
    if (raw.size() < kRawLineBytes)
      raw.push_back(c);
    else
      cut = true;
  }
}

// A line of a text file as Windows-1252 characters.  Text files on Linux are mostly UTF-8,
// those of the Windows era Windows-1252: a line that is well-formed UTF-8 is converted
// (characters without a Windows-1252 byte become '?'), any other line is taken as it is.
std::string DecodeTextLine(std::string_view raw, bool cut, bool firstLine) {
  if (firstLine && raw.substr(0, 3) == "\xEF\xBB\xBF") raw.remove_prefix(3);  // byte-order mark
  bool ascii = true;
  for (char c : raw)
    if (static_cast<unsigned char>(c) >= 0x80) { ascii = false; break; }
  if (ascii) return std::string(raw);
  std::string_view whole = raw;
  if (cut) {
    // The cut may have split the last character: leave an incomplete sequence out.
    std::size_t back = 0;
    while (back < 3 && back < whole.size() &&
           (static_cast<unsigned char>(whole[whole.size() - 1 - back]) & 0xC0) == 0x80)
      ++back;
    if (back < whole.size() && static_cast<unsigned char>(whole[whole.size() - 1 - back]) >= 0xC0)
      whole.remove_suffix(back + 1);
  }
  if (IsValidUtf8(whole)) return Utf8ToCp1252(whole);
  return std::string(raw);
}

int NegatedIo(int r) { return r > 0 ? -r : r; }

int CharsPerLine(const TConverterEngine& Engine, const TTextReaderData& t) {
  if (t.CharWidth == 0) return 0;
  const int n = Engine.Width / t.CharWidth - std::max(Engine.LeftMargin, 0) / t.CharWidth;
  return std::clamp(n, 0, static_cast<int>(kTextLineChars));
}

}  // namespace

int NewTextReader(ConverterEnginePtr& Engine) {
  Engine.reset();
  std::unique_ptr<TTextReaderData> data;
  try {
    data = std::make_unique<TTextReaderData>();
  } catch (const std::bad_alloc&) {
    return -8;
  }
  return NewConverterEngine(Engine, std::move(data), TextReadLine, TextOpenFile, TextCloseFile, "TXT");
}

void DisposeTextReader(ConverterEnginePtr& Engine) noexcept { DisposeConverterEngine(Engine); }

void SetTabStop(TConverterEngine& Engine, int Chars) noexcept {
  if (TTextReaderData* t = Text(Engine); t && Chars > 0) t->TabStop = static_cast<std::uint16_t>(std::min(Chars, 0xFFFF));
}

void SetLinesPerPage(TConverterEngine& Engine, int Lines) noexcept {
  if (TTextReaderData* t = Text(Engine)) t->LinesPerPage = static_cast<std::uint16_t>(std::clamp(Lines, 0, 0xFFFF));
}

int LoadFaxFont(TConverterEngine& Engine, std::string_view /*FontFile*/, int BytesPerChar, bool HighRes) {
  return LoadFaxFontFrom(Engine, kFaxFontData, kFaxFontDataBytes, BytesPerChar, HighRes);
}

int LoadFaxFontFrom(TConverterEngine& Engine, const std::uint8_t* Data, std::size_t Size, int BytesPerChar,
                    bool HighRes) {
  TTextReaderData* t = Text(Engine);
  if (!t) return -1002;
  if (!Data || Size < kFaxFontDataBytes) return kFaxFontMissing;
  TFaxFontDescriptor d = BytesPerChar == kStandardFont.BytesPerChar ? kStandardFont : kSmallFont;
  const std::uint8_t* src = Data + (BytesPerChar == kStandardFont.BytesPerChar ? kStandardFontOffset : 0);
  std::fill(t->Font.begin(), t->Font.end(), 0);
  if (!HighRes) {
    std::memcpy(t->Font.data(), src, 256u * d.BytesPerChar);
  } else {
    const std::size_t out = 2u * d.BytesPerChar;
    for (std::size_t g = 0; g < 256; ++g) {
      for (std::size_t r = 0; r < d.FontRows; ++r) {
        const std::uint8_t* row = src + g * d.BytesPerChar + r * d.BytesPerRow;
        std::uint8_t* dst = t->Font.data() + g * out + 2 * r * d.BytesPerRow;
        std::memcpy(dst, row, d.BytesPerRow);
        std::memcpy(dst + d.BytesPerRow, row, d.BytesPerRow);
      }
    }
    d.BytesPerChar = static_cast<std::uint8_t>(out);
    d.FontRows = static_cast<std::uint8_t>(2 * d.FontRows);
  }
  t->BytesPerChar = d.BytesPerChar;
  t->CharWidth = d.CharWidth;
  t->BytesPerRow = d.BytesPerRow;
  t->FontRows = d.FontRows;
  t->FontLoaded = true;
  return 0;
}

void RenderTextRow(TConverterEngine& Engine, std::string_view Text_, int Row, std::uint8_t* RasterLine,
                   std::size_t LineBytes) {
  TTextReaderData* t = Text(Engine);
  if (!t || !t->FontLoaded || !RasterLine || Row < 1 || Row > t->FontRows) return;
  const std::size_t limitBits = LineBytes * 8;
  std::size_t pos = 0;
  for (char ch : Text_) {
    if (ch == '\0') break;
    if (pos + t->CharWidth > limitBits) break;
    const std::uint8_t* g = t->Font.data() + static_cast<std::size_t>(static_cast<unsigned char>(ch)) * t->BytesPerChar +
                            static_cast<std::size_t>(Row - 1) * t->BytesPerRow;
    std::uint32_t bits = 0;  // the glyph row, first pixel in bit 31
    for (int i = 0; i < t->BytesPerRow; ++i) bits |= static_cast<std::uint32_t>(g[i]) << (24 - 8 * i);
    bits &= ~(0xFFFFFFFFu >> t->CharWidth);  // never more than the glyph width
    const std::size_t byte = pos >> 3;
    const int shift = static_cast<int>(pos & 7);
    const std::uint64_t placed = static_cast<std::uint64_t>(bits) << (32 - shift);  // bits 63.. down
    for (int i = 0; i < 5 && byte + i < LineBytes; ++i)
      RasterLine[byte + i] |= static_cast<std::uint8_t>(placed >> (56 - 8 * i));
    pos += t->CharWidth;
  }
}

void ExpandTabs(TTextLine& Dest, std::string_view Source, int TabStop) {
  if (TabStop < 1) TabStop = 1;
  Dest.clear();
  for (char c : Source) {
    if (Dest.size() >= Dest.capacity()) break;
    if (c == kTab) {
      do {
        Dest.push_back(' ');
      } while (Dest.size() % static_cast<std::size_t>(TabStop) != 0 && Dest.size() < Dest.capacity());
    } else {
      Dest.push_back(c);
    }
  }
}

int TextOpenFile(TConverterEngine& Engine, const std::string& FileName) {
  TTextReaderData* t = Text(Engine);
  if (!t) return -1002;
  // A conversion without a loaded font would have no glyph width: take the standard size.
  if (!t->FontLoaded) {
    if (const int r = LoadFaxFont(Engine, {}, kStandardFont.BytesPerChar, Engine.Resolution == 1); r != 0) return r;
  }
  t->LinesOnPage = 0;
  t->CharRow = 0;
  t->LineText.clear();
  t->CarriedText.clear();
  t->HasCarried = false;
  t->BufferPos = t->BufferFill = 0;
  t->FileEnded = false;
  t->PageReads = 0;
  t->FileLines = 0;
  Engine.BytesRead = 0;
  if (const int r = t->TextFile.Open(FileName, IoFile::Mode::Read); r != ioOk) return -r;
  int r = 0;
  const std::int64_t size = t->TextFile.Size(r);
  if (r != ioOk || size < 0) {
    t->TextFile.Close();
    return -ioReadPastEnd;
  }
  Engine.BytesTotal = static_cast<std::uint32_t>(std::min<std::int64_t>(size, 0xFFFFFFFF));
  return 0;
}

int TextReadLine(TConverterEngine& Engine, std::uint8_t* Data, int& Len, bool& EndOfPage, bool& MorePages) {
  TTextReaderData* t = Text(Engine);
  if (!t) return -1002;
  const bool firstReadOfPage = t->PageReads == 0;
  ++t->PageReads;
  const auto endPage = [&](bool more) {
    EndOfPage = true;
    MorePages = more;
    Len = 0;
    t->PageReads = 0;
    return 0;
  };

  if (t->CharRow == 0) {
    bool atEnd = false;
    if (const int r = AtEnd(*t, atEnd); r != ioOk) return NegatedIo(r);
    const bool carried = t->HasCarried && !t->CarriedText.empty();
    if (atEnd && !carried) {
      t->HasCarried = false;
      if (firstReadOfPage) {  // no page stays empty
        EndOfPage = false;
        MorePages = false;
        Len = Engine.Width / 8;
        return 0;
      }
      return endPage(false);
    }

    TTextLine line;
    const bool afterFormFeed = t->HasCarried;
    if (carried) {
      line = t->CarriedText.view();
    } else {
      std::string raw;
      bool cut = false;
      if (const int r = ReadRawLine(*t, raw, cut); r != ioOk) return NegatedIo(r);
      line = DecodeTextLine(raw, cut, t->FileLines++ == 0);  // cut to 144 characters
      const std::uint64_t grown = static_cast<std::uint64_t>(Engine.BytesRead) + raw.size() + 2;
      Engine.BytesRead = static_cast<std::uint32_t>(std::min<std::uint64_t>(grown, Engine.BytesTotal));
    }
    t->HasCarried = false;
    t->CarriedText.clear();

    std::string_view text = line.view();
    if (const std::size_t ff = text.find(kFormFeed); ff != std::string_view::npos) {
      t->CarriedText = text.substr(ff + 1);
      t->HasCarried = true;
      text = text.substr(0, ff);
    }

    t->CharRow = 1;
    ExpandTabs(t->LineText, text, t->TabStop);
    t->LineText = CutTo(t->LineText.view(), static_cast<std::size_t>(CharsPerLine(Engine, *t)));
    ++t->LinesOnPage;

    if (t->LinesPerPage != 0 && t->LinesOnPage > t->LinesPerPage) {
      t->LinesOnPage = 1;  // the fetched line opens the next page
      return endPage(true);
    }
    if (afterFormFeed && t->LinesOnPage > 1) {
      // The fetched line opens the next page, so another page always follows, also when it
      // was the file's last line (it must not be lost).
      t->LinesOnPage = 1;
      return endPage(true);
    }
  }

  Len = static_cast<int>((t->LineText.size() * t->CharWidth + 7) / 8);
  RenderTextRow(Engine, t->LineText.view(), t->CharRow, Data, kRasterLineBytes);
  if (++t->CharRow > t->FontRows) t->CharRow = 0;
  EndOfPage = false;
  MorePages = true;
  return 0;
}

int TextCloseFile(TConverterEngine& Engine) {
  if (TTextReaderData* t = Text(Engine)) t->TextFile.Close();
  return 0;
}

}  // namespace vel
