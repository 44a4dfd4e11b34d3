// Pages for the sender tests: raster pages written as APF files (line records coded by our
// encoder without margin, ended by RTC), the rows a header or cover text line must arrive
// as (the fax font's rendering, behind the coder's 50-pixel margin), and the comparison of
// received rows.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "faxformat/apf.h"
#include "faxformat/t4_encode.h"
#include "faxformat/text_reader.h"
#include "tests/faxformat/test_pages.h"

namespace vel::test {

inline constexpr int kFaxWidth = 1728;
inline constexpr int kRowBytes = kFaxWidth / 8;
using Row = std::vector<std::uint8_t>;

// A page of stripes, a box and a diagonal (every row differs from its neighbours).
inline RasterPage PatternPage(int height, int seed) {
  RasterPage p{"pattern", kFaxWidth, {}};
  for (int y = 0; y < height; ++y) {
    Row row(kRowBytes, 0);
    FillBlack(row, 100 + seed * 40, 300 + seed * 40);
    if (y % 10 < 3) FillBlack(row, 400, 1600);
    const int x = (y * 7 + seed * 100) % (kFaxWidth - 20);
    FillBlack(row, x, x + 12);
    if (y == 0 || y == height - 1) FillBlack(row, 0, kFaxWidth);
    p.rows.push_back(row);
  }
  return p;
}

// The coded lines of a page, as APF line records, ended by the RTC record.
inline std::vector<std::uint8_t> CodedRecords(const RasterPage& page) {
  ConverterEnginePtr e;
  NewTextReader(e);
  e->LeftMargin = 0;
  std::vector<std::uint8_t> out;
  auto record = [&out](const std::uint8_t* d, int n) {
    out.push_back(static_cast<std::uint8_t>(n & 0xFF));
    out.push_back(static_cast<std::uint8_t>(n >> 8));
    out.insert(out.end(), d, d + n);
  };
  for (const Row& r : page.rows) {
    EncodeFaxLine(*e, r.data());
    record(e->OutBuffer.get(), e->OutByteIndex);
  }
  std::uint8_t rtc[kRtcBytes];
  int n = 0;
  EncodeRtc(*e, rtc, n);
  record(rtc, n);
  DisposeTextReader(e);
  return out;
}

struct APFPageSpec {
  std::vector<std::uint8_t> data;
  std::uint16_t flags = pgLineRecords;
};

inline void WriteAPF(const std::string& path, const std::vector<APFPageSpec>& pages) {
  TAPFFileHeader h;
  h.Signature = kAPFSignature;
  h.FirstPageOffset = kAPFFirstPageOffset;
  h.PageCount = static_cast<std::uint16_t>(pages.size());
  std::ofstream out(path, std::ios::binary);
  const auto fh = h.Encode();
  out.write(reinterpret_cast<const char*>(fh.data()), fh.size());
  for (const APFPageSpec& p : pages) {
    TAPFPageHeader ph;
    ph.DataLength = static_cast<std::uint32_t>(p.data.size());
    ph.Flags = p.flags;
    const auto b = ph.Encode();
    out.write(reinterpret_cast<const char*>(b.data()), b.size());
    out.write(reinterpret_cast<const char*>(p.data.data()), static_cast<std::streamsize>(p.data.size()));
  }
}

inline void WriteAPFPages(const std::string& path, const std::vector<RasterPage>& pages) {
  std::vector<APFPageSpec> specs;
  for (const RasterPage& p : pages) specs.push_back({CodedRecords(p), pgLineRecords});
  WriteAPF(path, specs);
}

// The rows of one text line in the fax font (small font: 16 bytes a character; standard:
// 48), as they arrive: behind the 50-pixel margin, cut to the line.
inline std::vector<Row> TextRows(std::string_view text, int bytesPerChar, bool fine = false) {
  ConverterEnginePtr e;
  NewTextReader(e);
  LoadFaxFont(*e, "APFAX.FNT", bytesPerChar, fine);
  const int rows = e->ReaderAs<TTextReaderData>()->FontRows;
  std::vector<Row> out;
  for (int r = 1; r <= rows; ++r) {
    Row raster(4096, 0);
    RenderTextRow(*e, text, r, raster.data(), raster.size());
    Row row(kRowBytes, 0);
    for (int x = 50; x < kFaxWidth; ++x) {
      const int sx = x - 50;
      if (raster[static_cast<std::size_t>(sx >> 3)] & (0x80 >> (sx & 7))) SetBlack(row, x);
    }
    out.push_back(row);
  }
  DisposeTextReader(e);
  return out;
}

inline std::vector<Row> WhiteRows(int n) { return std::vector<Row>(static_cast<std::size_t>(n), Row(kRowBytes, 0)); }

// Rows a page must arrive as: 8 white rows, the header line's rows, then the body.
inline std::vector<Row> ExpectedPage(std::string_view header, const std::vector<Row>& body) {
  std::vector<Row> rows = WhiteRows(8);
  if (!header.empty())
    for (Row& r : TextRows(header, 16)) rows.push_back(r);
  rows.insert(rows.end(), body.begin(), body.end());
  return rows;
}

// Index of the first row that differs (rows.size() of the shorter when one is a prefix), or
// -1 when both are equal.
inline int FirstDifferentRow(const std::vector<Row>& got, const std::vector<Row>& want) {
  const std::size_t n = std::min(got.size(), want.size());
  for (std::size_t i = 0; i < n; ++i)
    if (got[i] != want[i]) return static_cast<int>(i);
  return got.size() == want.size() ? -1 : static_cast<int>(n);
}

}  // namespace vel::test
