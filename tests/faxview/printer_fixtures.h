// Fixtures of the printer tests: a Qt application for the widgets, APF files of pages coded by
// netpbm, the libtiff decode of a page, a per-pixel ink-wins reference scaler and a yield hook
// a test can script.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/core/yield.h"
#include "tests/faxformat/test_pages.h"
#include "tests/faxformat/tiff_oracle.h"
#include "tests/faxformat/unpack_fixtures.h"
#include "tests/faxsession/line_tools.h"

namespace vel::test {

class QtApplicationEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!QApplication::instance()) {
      static int argc = 1;
      static char name[] = "faxview_test";
      static char* argv[] = {name, nullptr};
      app_ = new QApplication(argc, argv);
    }
  }
  void TearDown() override {
    delete app_;
    app_ = nullptr;
  }

 private:
  QApplication* app_ = nullptr;
};

// A page of `width` x `height` with a black frame one pixel wide and a diagonal, so that every
// edge and the scaling of thin lines show.
inline RasterPage FramedPage(int width, int height, int seed = 0) {
  RasterPage p{"framed", width, {}};
  p.rows.assign(static_cast<std::size_t>(height), std::vector<std::uint8_t>(static_cast<std::size_t>(width / 8), 0));
  for (int y = 0; y < height; ++y) {
    auto& r = p.rows[static_cast<std::size_t>(y)];
    if (y == 0 || y == height - 1) FillBlack(r, 0, width);
    SetBlack(r, 0);
    SetBlack(r, width - 1);
    SetBlack(r, static_cast<int>(static_cast<long long>(y) * (width - 1) / std::max(1, height - 1)));
    if (seed) FillBlack(r, (seed * 37) % (width / 2), (seed * 37) % (width / 2) + 8);
  }
  return p;
}

// An APF file of the pages (coded by pbmtog3), fine resolution.
inline std::string WriteAPF(const TempDir& dir, const std::string& name, const std::vector<RasterPage>& pages) {
  std::vector<TestPage> coded;
  for (const RasterPage& p : pages) {
    TestPage t;
    t.flags = static_cast<std::uint16_t>(pgHighResolution | (p.width == 2048 ? pgWide : 0));
    t.data = CodeWithPbmtog3(dir, p);
    coded.push_back(std::move(t));
  }
  return dir.Write(name, MakeAPF(coded));
}

// Ink-wins scaling written out pixel by pixel: destination pixel d covers the source pixels
// from floor(d*s/n) up to, not including, floor((d+1)*s/n), and at least the first.
// Pixels are true for ink.
using InkGrid = std::vector<std::vector<bool>>;
inline InkGrid ReferenceScale(const InkGrid& src, int w, int h) {
  const int sh = static_cast<int>(src.size()), sw = sh ? static_cast<int>(src[0].size()) : 0;
  InkGrid out(static_cast<std::size_t>(h), std::vector<bool>(static_cast<std::size_t>(w), false));
  for (int y = 0; y < h; ++y) {
    const long long y0 = static_cast<long long>(y) * sh / h, y1 = std::max(y0 + 1, (static_cast<long long>(y) + 1) * sh / h);
    for (int x = 0; x < w; ++x) {
      const long long x0 = static_cast<long long>(x) * sw / w, x1 = std::max(x0 + 1, (static_cast<long long>(x) + 1) * sw / w);
      bool ink = false;
      for (long long yy = y0; yy < y1 && !ink; ++yy)
        for (long long xx = x0; xx < x1 && !ink; ++xx) ink = src[static_cast<std::size_t>(yy)][static_cast<std::size_t>(xx)];
      out[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] = ink;
    }
  }
  return out;
}

// The page as libtiff decodes it from the APF file (the pages here have ink at their right
// edge, so the page bitmap is as wide as the page).
inline InkGrid LibtiffPage(const std::string& apf, int page, int rows) {
  const Bytes file = ReadFileBytes(apf);
  TAPFFileHeader fh;
  TAPFPageLocation loc;
  const int fd = ::open(apf.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(FindAPFPageFd(fd, page, fh, loc), 0);
  ::close(fd);
  const int width = (loc.Header.Flags & pgWide) ? 2048 : 1728;
  const Bytes data(file.begin() + static_cast<long>(loc.DataOffset),
                   file.begin() + static_cast<long>(loc.DataOffset + loc.DataLength));
  const G3Decoded d = (loc.Header.Flags & pgLineRecords) ? DecodeG3Strip(APFRecordsToStrip(data.data(), data.size()), width, rows)
                                                         : DecodeG3Strip(data, width, rows);
  EXPECT_TRUE(d.ok) << d.messages;
  InkGrid g(static_cast<std::size_t>(rows), std::vector<bool>(static_cast<std::size_t>(width), false));
  for (int y = 0; y < rows && d.ok; ++y)
    for (int x = 0; x < width; ++x)
      g[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] = (d.row(y)[x >> 3] >> (7 - (x & 7))) & 1;
  return g;
}

// Pumped messages call this (null: nothing happens).
inline std::function<void()>& PumpScript() {
  static std::function<void()> script;
  return script;
}

class ScriptedYield {
 public:
  ScriptedYield() {
    SetYieldHook([] {
      if (PumpScript()) {
        auto s = PumpScript();  // a copy: the script may replace itself
        s();
      }
      return 0;
    });
  }
  ~ScriptedYield() {
    SetYieldHook(nullptr);
    PumpScript() = nullptr;
  }
};

}  // namespace vel::test
