// Multi-page TIFF files through libtiff: the pages a far end sends, and the pages of what a
// far end received (and of a PBM file, as class2modem saves them).
#pragma once

#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "tests/faxsession/sender_pages.h"

namespace vel::test {

// Writes pages as one multi-page TIFF (1-D G3, 204 dpi across, 196 or 98 dpi down); false
// when the file cannot be made.
inline bool WriteG3Tiff(const std::string& path, const std::vector<RasterPage>& pages, bool fine) {
  TIFF* t = TIFFOpen(path.c_str(), "w");
  if (!t) return false;
  for (std::size_t p = 0; p < pages.size(); ++p) {
    const RasterPage& page = pages[p];
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(page.width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(page.height()));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
    TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, 0u);
    TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(page.height()));
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 204.0f);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, fine ? 196.0f : 98.0f);
    TIFFSetField(t, TIFFTAG_PAGENUMBER, static_cast<std::uint16_t>(p), static_cast<std::uint16_t>(pages.size()));
    for (int y = 0; y < page.height(); ++y) {
      std::vector<std::uint8_t> row = page.rows[static_cast<std::size_t>(y)];
      TIFFWriteScanline(t, row.data(), static_cast<std::uint32_t>(y), 0);
    }
    TIFFWriteDirectory(t);
  }
  TIFFClose(t);
  return true;
}

// The pages of a received TIFF, as rows of 1728 pixels (a set bit black).
inline std::vector<std::vector<Row>> ReadTiffPages(const std::string& path) {
  std::vector<std::vector<Row>> pages;
  TIFF* t = TIFFOpen(path.c_str(), "r");
  if (!t) return pages;
  do {
    std::uint32_t width = 0, height = 0;
    std::uint16_t photometric = PHOTOMETRIC_MINISWHITE;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
    std::vector<Row> rows;
    Row buf(static_cast<std::size_t>(TIFFScanlineSize(t)), 0);
    for (std::uint32_t y = 0; y < height; ++y) {
      if (TIFFReadScanline(t, buf.data(), y, 0) < 0) break;
      Row r(buf.begin(), buf.begin() + std::min<std::size_t>(buf.size(), kRowBytes));
      if (photometric == PHOTOMETRIC_MINISBLACK)
        for (auto& b : r) b = static_cast<std::uint8_t>(~b);
      rows.push_back(r);
    }
    pages.push_back(rows);
  } while (TIFFReadDirectory(t));
  TIFFClose(t);
  return pages;
}

// The rows of a PBM file (P4, a set bit black) of 1728 pixels, as tools/class2modem saves the
// pages it decoded; empty when the file is not such a one.
inline std::vector<Row> ReadPbmRows(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int width = 0, height = 0;
  if (!(in >> magic >> width >> height) || magic != "P4" || width != kFaxWidth || height < 0) return {};
  in.get();  // the one white-space character before the raster
  std::vector<Row> rows(static_cast<std::size_t>(height), Row(kRowBytes, 0));
  for (Row& r : rows)
    if (!in.read(reinterpret_cast<char*>(r.data()), kRowBytes)) return {};
  return rows;
}

}  // namespace vel::test
