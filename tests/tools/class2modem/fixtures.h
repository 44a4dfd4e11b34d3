// Shared helpers of the emulator tests: scratch folders, test pages, netpbm round trips.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/class2modem/page_codec.h"

namespace c2test {

// A scratch folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/c2m-test-XXXXXX";
    if (::mkdtemp(tmpl)) path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty() && !std::getenv("C2M_KEEP_TEMP")) std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A page with text-like blocks, rules and a frame: runs of many lengths, both colours at the
// edges, nothing that only a pathological coder would meet.  `seed` varies the blocks.
inline c2m::Bitmap MakePage(int width, int height, unsigned seed) {
  c2m::Bitmap b;
  b.width = width;
  b.height = height;
  b.bits.assign(size_t(b.stride()) * size_t(height), 0);
  auto set = [&](int x, int y) { b.bits[size_t(y) * size_t(b.stride()) + size_t(x / 8)] |= uint8_t(0x80 >> (x % 8)); };
  unsigned s = seed * 2654435761u + 12345u;
  auto rnd = [&] {
    s = s * 1103515245u + 12345u;
    return (s >> 16) & 0x7FFF;
  };
  for (int x = 0; x < width; ++x) {
    set(x, 0);
    set(x, height - 1);
  }
  for (int y = 0; y < height; ++y) {
    set(0, y);
    set(width - 1, y);
  }
  for (int row = 8; row + 12 < height; row += 16) {
    int x = 20 + int(rnd() % 40);
    while (x + 60 < width - 20) {
      int w = 4 + int(rnd() % 50);
      int h = 4 + int(rnd() % 9);
      for (int yy = row; yy < row + h; ++yy)
        for (int xx = x; xx < x + w; ++xx)
          if ((xx + yy + int(seed)) % 7 != 0) set(xx, yy);
      x += w + 3 + int(rnd() % 30);
    }
  }
  return b;
}

// A page of MakePage with three rows of one-pixel alternation (black first, so the row starts
// with a white run of length 0): one run more than the row has pixels.
inline c2m::Bitmap AlternationPage(int width, int height) {
  c2m::Bitmap page = MakePage(width, height, 4);
  for (int y : {height / 3, height / 3 + 1, 2 * height / 3})
    for (int x = 0; x < width; ++x) {
      uint8_t& b = page.bits[size_t(y) * size_t(page.stride()) + size_t(x / 8)];
      const uint8_t bit = uint8_t(0x80 >> (x % 8));
      b = uint8_t((x % 2 == 0) ? (b | bit) : (b & ~bit));
    }
  return page;
}

inline bool SamePixels(const c2m::Bitmap& a, const c2m::Bitmap& b) {
  if (a.width != b.width || a.height != b.height) return false;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x)
      if (a.pixel(x, y) != b.pixel(x, y)) return false;
  return true;
}

inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// Runs a shell command line made only of our own scratch paths; true when it exits 0.
inline bool Shell(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

inline c2m::Bitmap LoadOne(const std::string& path) {
  std::vector<c2m::Bitmap> pages;
  std::string error;
  EXPECT_TRUE(c2m::LoadPages(path, pages, error)) << error;
  return pages.empty() ? c2m::Bitmap{} : pages[0];
}

// netpbm's coder: one page of T.4 data, least significant bit first unless `msbFirst`.
inline std::vector<uint8_t> Pbmtog3(const TempDir& dir, const c2m::Bitmap& page, bool msbFirst = false) {
  std::string pbm = dir / "netpbm-in.pbm", g3 = dir / "netpbm-out.g3";
  EXPECT_TRUE(c2m::SavePbm(page, pbm));
  EXPECT_TRUE(Shell("pbmtog3 -nofixedwidth " + std::string(msbFirst ? "" : "-reversebits ") + pbm + " > " + g3 + " 2>/dev/null"));
  return ReadFile(g3);
}

// netpbm's decoder on T.4 data; the page it made.
inline c2m::Bitmap G3topbm(const TempDir& dir, const std::vector<uint8_t>& data, bool msbFirst) {
  std::string g3 = dir / "netpbm-dec.g3", pbm = dir / "netpbm-dec.pbm";
  WriteFile(g3, data);
  EXPECT_TRUE(Shell("g3topbm -stop_error " + std::string(msbFirst ? "" : "-reversebits ") + g3 + " > " + pbm + " 2>/dev/null"));
  return LoadOne(pbm);
}

}  // namespace c2test
