// The pages of a multi-page TIFF read by libtiff, and of a PBM file, for the tests of what a
// far end received.
#pragma once

#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "tests/faxsession/sender_pages.h"

namespace vel::test {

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
