// The pages of a multi-page TIFF read by libtiff, for the tests of what a far end received.
#pragma once

#include <tiffio.h>

#include <algorithm>
#include <cstdint>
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

}  // namespace vel::test
