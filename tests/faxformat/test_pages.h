// Raster pages for the coding tests and the encode benchmark: one bit per pixel, leftmost
// pixel in the most significant bit, a set bit black, width / 8 bytes per row.
#pragma once

#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace vel::test {

struct RasterPage {
  std::string name;
  int width = 0;
  std::vector<std::vector<std::uint8_t>> rows;
  int height() const { return static_cast<int>(rows.size()); }
};

// The page as a binary PBM file (netpbm's and efix's input).
inline void WritePbm(const std::string& path, const RasterPage& page) {
  std::ofstream out(path, std::ios::binary);
  out << "P4\n" << page.width << " " << page.height() << "\n";
  for (const auto& row : page.rows) out.write(reinterpret_cast<const char*>(row.data()), static_cast<std::streamsize>(row.size()));
}

inline void SetBlack(std::vector<std::uint8_t>& row, int x) {
  row[static_cast<std::size_t>(x) >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
}
inline void FillBlack(std::vector<std::uint8_t>& row, int from, int to) {
  for (int x = from; x < to; ++x) SetBlack(row, x);
}

inline RasterPage SolidPage(int width, int height, bool black) {
  RasterPage p{black ? "black" : "white", width, {}};
  p.rows.assign(static_cast<std::size_t>(height),
                std::vector<std::uint8_t>(static_cast<std::size_t>(width / 8), black ? 0xFF : 0x00));
  return p;
}

// Every run length 0..width of both colours: row k is k black then width - k white, and
// row width + 1 + k is k white then width - k black.
inline RasterPage StaircasePage(int width) {
  RasterPage p{"staircase", width, {}};
  for (int k = 0; k <= width; ++k) {
    std::vector<std::uint8_t> r(static_cast<std::size_t>(width / 8), 0);
    FillBlack(r, 0, k);
    p.rows.push_back(r);
  }
  for (int k = 0; k <= width; ++k) {
    std::vector<std::uint8_t> r(static_cast<std::size_t>(width / 8), 0);
    FillBlack(r, k, width);
    p.rows.push_back(r);
  }
  return p;
}

// One-pixel checkerboard: the most codes per line.  Column 0 stays white: a line that
// begins black and alternates every pixel needs width + 1 runs, one more than libtiff's
// decoder keeps room for.
inline RasterPage CheckerboardPage(int width, int height) {
  RasterPage p{"checkerboard", width, {}};
  for (int y = 0; y < height; ++y) {
    p.rows.emplace_back(static_cast<std::size_t>(width / 8), (y & 1) ? 0x55 : 0xAA);
    p.rows.back()[0] &= 0x7F;
  }
  return p;
}

// Seeded noise: every bit from the generator's raw output (the same on every platform).
inline RasterPage NoisePage(int width, int height, std::uint32_t seed) {
  RasterPage p{"noise", width, {}};
  std::mt19937 gen(seed);
  for (int y = 0; y < height; ++y) {
    std::vector<std::uint8_t> r(static_cast<std::size_t>(width / 8));
    for (auto& b : r) b = static_cast<std::uint8_t>(gen());
    p.rows.push_back(r);
  }
  return p;
}

// Lines of "characters": 10 x 14 cells of strokes on a 12-pixel pitch, 24 rows per text
// line, a left margin and ragged line ends, as a typed page looks to the coder.
inline RasterPage TextPage(int width, int height, std::uint32_t seed) {
  RasterPage p{"text", width, {}};
  p.rows.assign(static_cast<std::size_t>(height), std::vector<std::uint8_t>(static_cast<std::size_t>(width / 8), 0));
  std::mt19937 gen(seed);
  for (int top = 60; top + 24 < height; top += 24) {
    const int chars = 40 + static_cast<int>(gen() % 90);
    for (int c = 0; c < chars; ++c) {
      const int left = 80 + c * 12;
      if (left + 12 >= width) break;
      const std::uint32_t shape = gen();
      if ((shape & 7) == 0) continue;  // a blank
      for (int s = 0; s < 5; ++s) {
        if (!((shape >> (3 + s)) & 1)) continue;
        if (s < 3) {  // vertical strokes at 3 places
          const int x = left + 1 + s * 4;
          for (int y = top + 2; y < top + 16; ++y) FillBlack(p.rows[static_cast<std::size_t>(y)], x, x + 2);
        } else {  // horizontal strokes at top or middle
          const int y = top + 2 + (s - 3) * 7;
          for (int dy = 0; dy < 2; ++dy) FillBlack(p.rows[static_cast<std::size_t>(y + dy)], left + 1, left + 11);
        }
      }
    }
  }
  return p;
}

// The pages every coding test and the benchmark use, at one width.
inline std::vector<RasterPage> OraclePages(int width) {
  return {SolidPage(width, 64, false), SolidPage(width, 64, true), StaircasePage(width),
          CheckerboardPage(width, 64), NoisePage(width, 256, 4711), TextPage(width, 1100, 42)};
}

}  // namespace vel::test
