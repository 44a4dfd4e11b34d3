// The BMP reader and the ordered dither: bitmaps made by netpbm's ppmtobmp (monochrome,
// 8-bit and 24-bit) convert to pages that libtiff decodes back to the image or to its
// dither; top-down rows, inverted palettes, and hostile headers; no temporary file stays.
#include "faxformat/bmp_reader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "faxformat/components/fax_converter.h"
#include "faxformat/dither.h"
#include "tests/faxformat/image_page_check.h"

namespace vel {
namespace {

using test::Bytes;
using test::Image;

// Bytes are joined little-endian. The top byte is widened to unsigned before its shift, because
// shifting an int by 24 could reach the sign bit. There is no bounds check, so at + 3 must lie
// inside the vector.
std::uint32_t U32(const Bytes& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t{b[at + 3]} << 24;
}
// Overwrites four bytes in place, lowest first, and does not grow the vector, so the field must
// already exist.
void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = std::uint8_t(v >> (8 * i));
}

// A colour image as 0x00BBGGRR pixels, top row first.
struct Colour {
  int width = 0, height = 0;
  std::vector<std::uint32_t> px;
  std::uint32_t at(int x, int y) const { return px[static_cast<std::size_t>(y) * width + x]; }
};
// The multiplication copies the level into all three channels: 200 is 0xC8 and gives 0xC8C8C8. A
// level above 255 would carry into the next channel.
Colour Grey(int w, int h, int level) {
  return {w, h, std::vector<std::uint32_t>(static_cast<std::size_t>(w) * h, level * 0x010101u)};
}
// Each channel takes one of `levels` evenly spaced values: with 6 levels the step is 255 / 5 = 51,
// giving 0, 51 and so on up to 255. That is at most 216 colours, few enough for an 8-bit palette.
// One level would divide by zero.
Colour Random(int w, int h, std::uint32_t seed, int levels = 256) {
  std::mt19937 gen(seed);
  Colour c{w, h, {}};
  for (int i = 0; i < w * h; ++i) {
    // The three draws are separate declarators, so they run in the order red, green, blue, and a
    // seed gives the same picture on each run.
    const std::uint32_t r = gen() % levels * (255 / (levels - 1)), g = gen() % levels * (255 / (levels - 1)),
                        b = gen() % levels * (255 / (levels - 1));
    c.px.push_back(r | g << 8 | b << 16);
  }
  return c;
}
// What the dither makes of it: ink where the threshold is not below the grey level.
Image Dithered(const Colour& c) {
  const TDitherMatrix m;
  Image img{c.width, {}};
  for (int y = 0; y < c.height; ++y) {
    Bytes r(static_cast<std::size_t>(img.rowBytes()), 0);
    for (int x = 0; x < c.width; ++x) {
      const std::uint32_t v = c.at(x, y);
      const std::uint32_t grey = ((v & 0xFF) + ((v >> 8) & 0xFF) + (v >> 16)) / 3;
      // The matrix repeats every 16 pixels in both directions. The leftmost pixel is the top bit
      // of its byte: x = 10 sets 0x20 in byte 1. Equality counts as ink, so grey 96 on threshold
      // 96 is black.
      if (!(m.Threshold(x % 16, y % 16) < grey)) r[x >> 3] |= std::uint8_t(0x80 >> (x & 7));
    }
    img.rows.push_back(r);
  }
  return img;
}

// A 32-bit bitmap of our own, top row first (negative height): netpbm writes none.
Bytes Bmp32TopDown(const Colour& c) {
  // 14 bytes of file header and 40 of info header. Fields not set below stay zero, among them the
  // compression field at 30, which means uncompressed.
  Bytes b(54, 0);
  b[0] = 'B';
  b[1] = 'M';
  Put32(b, 2, 54 + 4 * c.width * c.height);
  Put32(b, 10, 54);
  Put32(b, 14, 40);
  Put32(b, 18, c.width);
  // The negative height is stored in two's complement: 21 rows become 0xFFFFFFEB.
  Put32(b, 22, static_cast<std::uint32_t>(-c.height));
  b[26] = 1;
  b[28] = 32;
  // The file wants blue, green, red and a spare byte, the reverse of the order in px. Four-byte
  // pixels keep each row a multiple of four, so no padding is needed.
  for (std::uint32_t v : c.px) b.insert(b.end(), {std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v), 0});
  return b;
}

// Gives the dither a temporary folder of its own inside the scratch folder, so that a file left
// behind by the dither can be told apart from the files a test writes itself.
class BmpReaderTest : public test::ScratchFolder {
 protected:
  void SetUp() override {
    ScratchFolder::SetUp();
    std::filesystem::create_directory(dir_ / "tmp");
    SetDitherTempFolder(dir_ / "tmp");
  }
  void TearDown() override {
    // The folder setting belongs to no object and would carry over into later tests, so it is
    // reset before the base class tears down.
    SetDitherTempFolder({});
    ScratchFolder::TearDown();
  }
  bool TempFolderEmpty() const { return std::filesystem::is_empty(dir_ / "tmp"); }

  // Runs the external ppmtobmp through the shell and deletes both the input and the result, so
  // that a later listing of the folder shows just what the test put there. If the tool cannot run,
  // the redirection still leaves an empty file, and the callers' depth checks report 0.
  Bytes Netpbm(const Bytes& pnm, const std::string& options) {
    test::WriteFile(Path("in.pnm"), pnm);
    const std::string cmd = "ppmtobmp -quiet " + options + " '" + Path("in.pnm") + "' > '" + Path("made.bmp") + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    Bytes bmp = test::ReadFile(Path("made.bmp"));
    std::filesystem::remove(Path("in.pnm"));
    std::filesystem::remove(Path("made.bmp"));
    return bmp;
  }
  Bytes NetpbmMono(const Image& img) {
    const std::string head = "P4\n" + std::to_string(img.width) + " " + std::to_string(img.height()) + "\n";
    Bytes pbm(head.begin(), head.end());
    // Raw PBM packs eight pixels to a byte, leftmost in the top bit and 1 for black, which is how
    // Image holds its rows, so they are appended unchanged.
    for (const auto& r : img.rows) pbm.insert(pbm.end(), r.begin(), r.end());
    Bytes bmp = Netpbm(pbm, "");
    // Byte 28 is the low byte of the bits-per-pixel field. The size test keeps a failed tool run
    // from indexing past the end.
    EXPECT_EQ(bmp.size() > 30 ? bmp[28] : 0, 1) << "netpbm made a 1-bit bitmap";
    return bmp;
  }
  Bytes NetpbmColour(const Colour& c, int bpp) {
    const std::string head = "P6\n" + std::to_string(c.width) + " " + std::to_string(c.height) + "\n255\n";
    Bytes ppm(head.begin(), head.end());
    // PPM wants red first, which is the low byte of each pixel.
    for (std::uint32_t v : c.px) ppm.insert(ppm.end(), {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16)});
    Bytes bmp = Netpbm(ppm, "-bpp=" + std::to_string(bpp));
    EXPECT_EQ(bmp.size() > 30 ? bmp[28] : 0, bpp) << "netpbm made a " << bpp << "-bit bitmap";
    return bmp;
  }
  int Convert(const std::string& file, std::uint16_t options = 0, int margin = 0) {
    ConverterEnginePtr e;
    EXPECT_EQ(NewBmpReader(e), 0);
    // Replaces the engine's default options instead of adding to them, so centring and the like
    // happen just where a case asks for them.
    e->Options = options;
    SetConverterMargins(*e, margin, 0);
    const int rc = ConvertToAPFFile(*e, Path(file), Path("out.apf"));
    DisposeBmpReader(e);
    return rc;
  }
};

TEST_F(BmpReaderTest, NetpbmMonochromeBitmapsConvertToTheirImage) {
  struct Case {
    int width, height;
    std::uint16_t options;
    // White bytes expected to the left of the image: 1728 - 1664 leaves 64 spare pixels, half of
    // them is 32 pixels, or 4 bytes.
    int centre;
  } cases[] = {
      {1728, 1100, 0, 0},             // the last stored row comes first, as the top row
      {1725, 60, 0, 0},               // rows of 216 bytes, the last three pixels white
      {1664, 40, coCenterImage, 4},
  };
  for (const auto& c : cases) {
    const Image img = test::InkImage(c.width, c.height, 21 + c.width);
    test::WriteFile(Path("in.bmp"), NetpbmMono(img));
    const std::string what = std::to_string(c.width) + " x " + std::to_string(c.height);
    ASSERT_EQ(Convert("in.bmp", c.options), 0) << what;
    test::ExpectPageIs(Path("out.apf"), 1, img, 0, c.centre, what);
  }
}

TEST_F(BmpReaderTest, TopDownRowsAndInvertedPalette) {
  const Image img = test::InkImage(200, 30, 8);
  const Bytes bmp = NetpbmMono(img);
  const std::uint32_t offset = U32(bmp, 10), stride = 28;  // 25 bytes rounded up
  // The row arithmetic below relies on this layout, so the test stops here if the file holds
  // anything besides 30 rows of 28 bytes after the offset.
  ASSERT_EQ(bmp.size(), offset + stride * 30);

  Bytes topDown = bmp;
  Put32(topDown, 22, static_cast<std::uint32_t>(-30));
  // Stored row 29 is the top of the picture, so k = 0 copies it to the front. The negative height
  // then tells the reader not to flip the rows again.
  for (int k = 0; k < 30; ++k)
    std::copy_n(bmp.begin() + offset + stride * (29 - k), stride, topDown.begin() + offset + stride * k);
  test::WriteFile(Path("topdown.bmp"), topDown);
  ASSERT_EQ(Convert("topdown.bmp"), 0);
  test::ExpectPageIs(Path("out.apf"), 1, img, 0, 0, "top-down");

  // Entry 0 white, entry 1 black, every bit inverted: the same picture.
  Bytes inverted = bmp;
  // 54 header bytes and two palette entries of 4 bytes each make 62. With less, the swap would
  // reach into the pixel data.
  ASSERT_GE(offset, 62u);
  std::swap_ranges(inverted.begin() + 54, inverted.begin() + 58, inverted.begin() + 58);
  // The 3 padding bytes of each row are inverted as well, so the page matches only if the reader
  // ignores them.
  for (std::size_t i = offset; i < inverted.size(); ++i) inverted[i] = static_cast<std::uint8_t>(~inverted[i]);
  test::WriteFile(Path("inverted.bmp"), inverted);
  ASSERT_EQ(Convert("inverted.bmp"), 0);
  test::ExpectPageIs(Path("out.apf"), 1, img, 0, 0, "inverted palette");
}

TEST(DitherMatrix, Thresholds) {
  const TDitherMatrix m;
  const std::uint32_t firstRow[16] = {0, 96, 48, 112, 24, 120, 56, 120, 12, 108, 60, 124, 28, 124, 60, 124};
  std::set<std::uint32_t> values;
  for (int j = 0; j < 16; ++j) EXPECT_EQ(m.Threshold(0, j), firstRow[j]) << j;
  for (int i = 0; i < 16; ++i)
    for (int j = 0; j < 16; ++j) values.insert(m.Threshold(i, j));
  // There are exactly 32 multiples of 4 from 0 to 124, so this count and the check below together
  // prove that each of them occurs. Any grey above 124 is therefore white everywhere.
  EXPECT_EQ(values.size(), 32u);
  for (std::uint32_t v : values) EXPECT_TRUE(v % 4 == 0 && v <= 124) << v;
  EXPECT_EQ(m.MapPixel(0, 0, 0x000000), 0u);
  EXPECT_EQ(m.MapPixel(0, 0, 0x010101), 0xFFFFFFu);   // grey 1 is above the threshold 0
  // Coordinates wrap at 16, so (16, 17) looks up the same cell as (0, 1).
  EXPECT_EQ(m.MapPixel(16, 17, 0x606060), 0u);        // grey 96 is not above [0][1] = 96
  EXPECT_EQ(m.MapPixel(16, 17, 0x5F6263), 0xFFFFFFu);  // (99 + 98 + 95) div 3 = 97 is
}

TEST_F(BmpReaderTest, ColourBitmapsAreDithered) {
  struct Case {
    const char* what;
    Colour image;
    int bpp;  // 0: our own 32-bit top-down file
  } cases[] = {
      {"grey 200 is all white", Grey(64, 20, 200), 24},
      {"grey 100: ink where the threshold is 100 or more", Grey(64, 20, 100), 24},
      {"grey 0 is all black", Grey(64, 20, 0), 24},
      {"random colours, 24-bit", Random(333, 37, 5), 24},
      {"random colours through a palette, 8-bit", Random(150, 33, 6, 6), 8},
      {"random colours, 32-bit top-down", Random(99, 21, 7), 0},
  };
  for (const auto& c : cases) {
    test::WriteFile(Path("colour.bmp"), c.bpp ? NetpbmColour(c.image, c.bpp) : Bmp32TopDown(c.image));
    ASSERT_EQ(Convert("colour.bmp"), 0) << c.what;
    // The expected page takes its thresholds from the same matrix class as the reader, so the
    // matrix values are pinned separately in the Thresholds test.
    test::ExpectPageIs(Path("out.apf"), 1, Dithered(c.image), 0, 0, c.what);
    EXPECT_TRUE(TempFolderEmpty()) << c.what;
  }
  // Checks the expectation itself: 200 is above the highest threshold, so 64 pixels must come out
  // as 8 zero bytes per row.
  const Image white = Dithered(Grey(64, 20, 200));
  for (const auto& r : white.rows) EXPECT_EQ(r, Bytes(8, 0));
}

TEST_F(BmpReaderTest, RefusedAndBrokenFilesLeaveNothing) {
  const Bytes mono = NetpbmMono(test::InkImage(64, 4, 1));
  // Changes one 32-bit header field in a copy of the good file: 10 is the pixel data offset, 14
  // the header size, 22 the height and 30 the compression.
  auto patched = [&](std::size_t at, std::uint32_t v) {
    Bytes b = mono;
    Put32(b, at, v);
    return b;
  };
  struct Case {
    const char* what;
    Bytes file;
    // The code depends on the path taken: truncated pixel data gives -100 for a monochrome file
    // but -8002 for a colour one.
    int code;
  } cases[] = {
      {"not a bitmap", [&] { Bytes b = mono; b[0] = 'X'; return b; }(), -8002},
      {"wider than the line", NetpbmMono(test::InkImage(2000, 2, 1)), -8002},
      {"colour, wider than the line", NetpbmColour(Grey(2000, 2, 50), 24), -8002},
      {"compressed", patched(30, 1), -8002},
      {"core header", patched(14, 12), -8002},
      {"pixel data cut short", Bytes(mono.begin(), mono.end() - 1), -100},
      {"absurd height", patched(22, 1u << 30), -100},
      {"most negative height", patched(22, 0x80000000u), -8002},
      {"headers cut short", Bytes(mono.begin(), mono.begin() + 30), -100},
      {"colour, pixel data cut short",
       [&] { Bytes b = NetpbmColour(Grey(64, 8, 50), 24); b.resize(b.size() - 10); return b; }(), -8002},
      {"pixel data offset inside the headers", patched(10, 20), -8002},
  };
  for (const auto& c : cases) {
    test::WriteFile(Path("bad.bmp"), c.file);
    EXPECT_EQ(Convert("bad.bmp"), c.code) << c.what;
    // An exact listing, so a partial out.apf would fail the case too.
    EXPECT_EQ(Files(), (std::vector<std::string>{"bad.bmp", "tmp"})) << c.what;
    EXPECT_TRUE(TempFolderEmpty()) << c.what;
  }
  EXPECT_EQ(Convert("missing.bmp"), -2);
}

TEST_F(BmpReaderTest, ConverterComponentConvertsBmpDocuments) {
  const Image img = test::InkImage(1728, 12, 3);
  test::WriteFile(Path("page.BMP"), NetpbmMono(img));
  TVelFaxConverter c;
  c.SetInputDocumentType(idBmp);
  c.SetOptions(0);
  // With no options and no margin the page must equal the image without any shift.
  c.SetLeftMargin(0);
  c.SetDocumentFile(Path("page"));  // the family's extension "BMP" is added
  c.ConvertToAPF();
  test::ExpectPageIs(Path("page.APF"), 1, img, 0, 0, "component");

  const Colour colour = Random(100, 10, 4);
  test::WriteFile(Path("photo.bmp"), NetpbmColour(colour, 24));
  c.SetDocumentFile(Path("photo.bmp"));
  c.ConvertToAPF();
  test::ExpectPageIs(Path("photo.APF"), 1, Dithered(colour), 0, 0, "component, dithered");
  EXPECT_TRUE(TempFolderEmpty());
}

TEST_F(BmpReaderTest, DamagedFilesStayInBounds) {
  // One intact file for each pixel layout the tests use: 1-bit, 24-bit, 8-bit with palette, and
  // 32-bit top-down.
  const Bytes files[] = {NetpbmMono(test::InkImage(300, 24, 12)), NetpbmColour(Random(40, 12, 3), 24),
                         NetpbmColour(Random(40, 12, 4, 6), 8), Bmp32TopDown(Random(30, 10, 5))};
  for (const Bytes& good : files) {
    test::DamagedFilesStayInBounds(good, dir_, 200, [](const std::string& in, const std::string& out) {
      // Every damaged input gets a fresh engine, so state left by one failed conversion cannot
      // affect the next.
      ConverterEnginePtr e;
      NewBmpReader(e);
      return ConvertToAPFFile(*e, in, out);
    });
    EXPECT_TRUE(TempFolderEmpty());
  }
}

}  // namespace
}  // namespace vel
