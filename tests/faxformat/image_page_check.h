// Shared by the tests of the image file readers: a test image with pad bits, a scratch
// folder, and the check that a converted APF page decodes (through libtiff) to the image's
// pixels at their place on the line.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "faxformat/converter.h"
#include "tests/faxformat/tiff_oracle.h"

namespace vel::test {

using Bytes = std::vector<std::uint8_t>;

// Rows of (width + 7) / 8 bytes, a set bit black, leftmost pixel in the top bit.
struct Image {
  int width = 0;
  std::vector<Bytes> rows;
  int height() const { return static_cast<int>(rows.size()); }
  int rowBytes() const { return (width + 7) / 8; }
  bool black(int x, int y) const { return (rows[y][x >> 3] >> (7 - (x & 7))) & 1; }
};

// Seeded sparse ink (as a scanned page: runs, not a checkerboard); the pad bits past the
// width are set, so that a reader which lets them through shows black there.
inline Image InkImage(int width, int height, std::uint32_t seed) {
  Image img{width, {}};
  std::mt19937 gen(seed);
  for (int y = 0; y < height; ++y) {
    Bytes r(static_cast<std::size_t>(img.rowBytes()), 0);
    int x = static_cast<int>(gen() % 40);
    while (x < width) {
      const int run = 1 + static_cast<int>(gen() % 24);
      for (int k = x; k < x + run && k < width; ++k) r[k >> 3] |= static_cast<std::uint8_t>(0x80 >> (k & 7));
      x += run + 1 + static_cast<int>(gen() % 60);
    }
    if (width % 8) r.back() |= static_cast<std::uint8_t>(0xFF >> (width % 8));
    img.rows.push_back(r);
  }
  return img;
}

// The same image with every byte inverted (the form of files where a set bit is white).
inline Image Inverted(const Image& img) {
  Image out = img;
  for (auto& r : out.rows)
    for (auto& b : r) b = static_cast<std::uint8_t>(~b);
  return out;
}

inline Bytes ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes{std::istreambuf_iterator<char>(in), {}};
}
inline void WriteFile(const std::filesystem::path& p, const Bytes& b) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

class ScratchFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vel-rdr-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const std::string& n) const { return (dir_ / n).string(); }
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::filesystem::path dir_;
};

// Seeded damage to a good file: bytes changed in its headers or anywhere, or the file cut
// short.  `convert(path)` converts the damaged file into `out` and gives its code: never a
// positive code, and no output file after a failure (the sanitizer build checks the reads).
template <class Convert>
void DamagedFilesStayInBounds(const Bytes& good, const std::filesystem::path& dir, int count, Convert&& convert) {
  std::mt19937 gen(20271);
  const std::filesystem::path in = dir / "damaged", out = dir / "damaged.apf";
  for (int n = 0; n < count; ++n) {
    Bytes b = good;
    const int kind = static_cast<int>(gen() % 3);
    if (kind == 2) {
      b.resize(gen() % b.size());
    } else {
      const std::size_t span = kind == 0 ? std::min<std::size_t>(b.size(), 160) : b.size();
      for (int k = 1 + static_cast<int>(gen() % 6); k > 0; --k) b[gen() % span] = static_cast<std::uint8_t>(gen());
    }
    WriteFile(in, b);
    const int rc = convert(in.string(), out.string());
    EXPECT_LE(rc, 0) << "damage " << n;
    if (rc != 0) {
      EXPECT_FALSE(std::filesystem::exists(out)) << "damage " << n;
    }
    std::filesystem::remove(out);
  }
}

// Page `page` of `apf` holds exactly `img`: one coded line per image row, each pixel of the
// image `margin` + 8 x `centre` pixels in, everything else on the line white.
inline void ExpectPageIs(const std::string& apf, int page, const Image& img, int margin, int centre,
                         const std::string& trace) {
  const auto d = DecodeAPFPageWithLibtiff(apf, page);
  ASSERT_TRUE(d.found && d.image.ok) << trace << "\n" << d.image.messages;
  ASSERT_EQ(d.lines, img.height()) << trace;
  for (int y = 0; y < d.lines; ++y) {
    const std::uint8_t* got = d.image.row(y);
    for (int x = 0; x < d.width; ++x) {
      const int r = x - margin - 8 * centre;
      const bool want = r >= 0 && r < img.width && img.black(r, y);
      const bool is = (got[x >> 3] >> (7 - (x & 7))) & 1;
      ASSERT_EQ(is, want) << trace << " line " << y << " x " << x;
    }
  }
}

}  // namespace vel::test
