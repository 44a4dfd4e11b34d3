// What the viewer tests share: pages coded by netpbm's pbmtog3 into APF files, the same
// pages decoded by libtiff and turned by netpbm's pamflip, a plain per-pixel ink-wins scaler
// as the reference of the shown page, and a QApplication for the offscreen windows.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QWidget>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "faxformat/apf.h"
#include "faxformat/unpack.h"
#include "platform/gfx/mono_bitmap.h"
#include "tests/faxformat/test_pages.h"
#include "tests/faxformat/tiff_oracle.h"
#include "tests/faxformat/unpack_fixtures.h"

namespace vel::test {

inline QApplication& App() {
  static int argc = 1;
  static char name[] = "faxview_test";
  static char* argv[] = {name, nullptr};
  // Never destroyed: Qt's input devices must not go after the statics they use.
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

// Ink per pixel, row by row.
struct Pix {
  int w = 0, h = 0;
  std::vector<std::uint8_t> ink;
  bool at(int x, int y) const { return ink[static_cast<std::size_t>(y) * w + x] != 0; }
  void set(int x, int y, bool v) { ink[static_cast<std::size_t>(y) * w + x] = v; }
  static Pix Blank(int w, int h) { return Pix{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h, 0)}; }
  friend bool operator==(const Pix&, const Pix&) = default;
};

// A page with ink in its first and last columns and rows (so the rendered bitmap keeps the
// full line width and every turn or shift shows), text strokes and a diagonal.
inline RasterPage OraclePage(int width, int height, std::uint32_t seed) {
  RasterPage p = TextPage(width, height, seed);
  for (int y = 0; y < height; ++y) {
    if (y % 5 == 0) SetBlack(p.rows[static_cast<std::size_t>(y)], 0);
    if (y % 7 < 3) SetBlack(p.rows[static_cast<std::size_t>(y)], width - 1);
    SetBlack(p.rows[static_cast<std::size_t>(y)], (y * 3) % width);
  }
  FillBlack(p.rows.front(), 0, width / 3);
  FillBlack(p.rows.back(), width / 2, width);
  return p;
}

struct OracleFile {
  std::string path;
  std::vector<RasterPage> pages;
  std::vector<std::uint16_t> flags;
  std::vector<Bytes> coded;  // each page's data as stored
};

// An APF file of the pages coded by pbmtog3 (raw page data, lines from EOLs).
inline OracleFile WriteOracleApf(const TempDir& dir, const std::string& name, const std::vector<RasterPage>& pages,
                                 const std::vector<std::uint16_t>& flags) {
  OracleFile f{dir.File(name), pages, flags};
  std::vector<TestPage> tp;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    f.coded.push_back(CodeWithPbmtog3(dir, pages[i]));
    tp.push_back({flags[i], f.coded.back()});
  }
  dir.Write(name, MakeAPF(tp));
  return f;
}

// Page `page` (1-based) of the file, its stored data decoded by libtiff.
inline Pix LibtiffPage(const OracleFile& f, int page) {
  const std::size_t i = static_cast<std::size_t>(page - 1);
  const int width = (f.flags[i] & pgWide) ? 2048 : 1728;
  const int lines = f.pages[i].height();
  const G3Decoded d = DecodeG3Strip(f.coded[i], width, lines);
  EXPECT_TRUE(d.ok) << d.messages;
  Pix p = Pix::Blank(width, lines);
  for (int y = 0; y < lines; ++y)
    for (int x = 0; x < width; ++x) p.set(x, y, (d.row(y)[x >> 3] >> (7 - (x & 7))) & 1);
  return p;
}

// What the unpacker's automatic scaling makes of a normal-resolution page: each line twice
// (unpDoubleHeight), otherwise each pair of pixels as one (unpHalfWidth, and without a flag:
// a normal-resolution page is always evened out one way or the other).
inline Pix AutoScaled(const Pix& p, std::uint16_t flags, bool highRes) {
  if (highRes) return p;
  if (flags & unpDoubleHeight) {
    Pix out = Pix::Blank(p.w, p.h * 2);
    for (int y = 0; y < out.h; ++y)
      for (int x = 0; x < p.w; ++x) out.set(x, y, p.at(x, y / 2));
    return out;
  }
  {
    Pix out = Pix::Blank(p.w / 2, p.h);
    for (int y = 0; y < p.h; ++y)
      for (int x = 0; x < out.w; ++x) out.set(x, y, p.at(2 * x, y) || p.at(2 * x + 1, y));
    return out;
  }
}

inline void WritePbm(const std::string& path, const Pix& p) {
  std::ofstream out(path, std::ios::binary);
  out << "P4\n" << p.w << " " << p.h << "\n";
  const int rb = (p.w + 7) / 8;
  std::vector<std::uint8_t> row(static_cast<std::size_t>(rb));
  for (int y = 0; y < p.h; ++y) {
    std::fill(row.begin(), row.end(), 0);
    for (int x = 0; x < p.w; ++x)
      if (p.at(x, y)) row[static_cast<std::size_t>(x >> 3)] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
    out.write(reinterpret_cast<const char*>(row.data()), rb);
  }
}

inline Pix ReadPbm(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int w = 0, h = 0;
  in >> magic >> w >> h;
  in.get();
  EXPECT_EQ(magic, "P4");
  Pix p = Pix::Blank(w, h);
  const int rb = (w + 7) / 8;
  std::vector<std::uint8_t> row(static_cast<std::size_t>(rb));
  for (int y = 0; y < h; ++y) {
    in.read(reinterpret_cast<char*>(row.data()), rb);
    for (int x = 0; x < w; ++x) p.set(x, y, (row[static_cast<std::size_t>(x >> 3)] >> (7 - (x & 7))) & 1);
  }
  return p;
}

// The page turned by pamflip ("-cw", "-r180", "-ccw"; "" leaves it).
inline Pix Pamflip(const TempDir& dir, const Pix& p, const std::string& how) {
  if (how.empty()) return p;
  const std::string in = dir.File("flip-in.pbm"), out = dir.File("flip-out.pbm");
  WritePbm(in, p);
  const std::string cmd = "pamflip " + how + " '" + in + "' > '" + out + "' 2>/dev/null";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  return ReadPbm(out);
}

inline const char* FlipFor(int rotation) {
  static const char* const how[] = {"", "-cw", "-r180", "-ccw"};
  return how[((rotation % 4) + 4) % 4];
}

// Plain ink-wins scaling, pixel by pixel: shown pixel d covers source pixels
// floor(d * s / n) up to floor((d + 1) * s / n), at least one; ink when any is ink.
inline Pix InkWins(const Pix& p, int w, int h) {
  if (w == p.w && h == p.h) return p;
  Pix out = Pix::Blank(w, h);
  for (int y = 0; y < h; ++y) {
    const long long y0 = static_cast<long long>(y) * p.h / h;
    long long y1 = static_cast<long long>(y + 1) * p.h / h;
    if (y1 <= y0) y1 = y0 + 1;
    for (int x = 0; x < w; ++x) {
      const long long x0 = static_cast<long long>(x) * p.w / w;
      long long x1 = static_cast<long long>(x + 1) * p.w / w;
      if (x1 <= x0) x1 = x0 + 1;
      bool ink = false;
      for (long long yy = y0; yy < y1 && !ink; ++yy)
        for (long long xx = x0; xx < x1 && !ink; ++xx) ink = p.at(static_cast<int>(xx), static_cast<int>(yy));
      out.set(x, y, ink);
    }
  }
  return out;
}

// A MonoBitmap whose clear bits are ink (as page bitmaps and clipboard copies hold them).
inline Pix FromPaperBits(const MonoBitmap& b) {
  Pix p = Pix::Blank(b.width(), b.height());
  for (int y = 0; y < b.height(); ++y)
    for (int x = 0; x < b.width(); ++x) p.set(x, y, !b.pixel(x, y));
  return p;
}

inline QImage Grab(QWidget* w) { return w->grab().toImage().convertToFormat(QImage::Format_RGB32); }

}  // namespace vel::test
