// The TIFF reader: files written by libtiff (both byte orders, one or more strips, PackBits,
// both photometric senses, multi-image) convert to pages that libtiff decodes back to the
// image; hand-made hostile files end with their codes and leave no output behind.
#include "faxformat/tiff_reader.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "faxformat/components/fax_converter.h"
#include "platform/core/errors.h"
#include "tests/faxformat/image_page_check.h"

namespace vel {
namespace {

using test::Bytes;
using test::Image;

// The tests fill this positionally, as in {true, COMPRESSION_PACKBITS, 40,
// PHOTOMETRIC_MINISWHITE}, so the order of the members matters. Trailing members left out keep the
// defaults, which describe a little-endian, uncompressed, bilevel file in one strip.
struct TiffSpec {
  bool bigEndian = false;
  std::uint16_t compression = COMPRESSION_NONE;
  std::uint32_t rowsPerStrip = 0;  // 0: one strip
  std::uint16_t photometric = PHOTOMETRIC_MINISWHITE;
  std::uint16_t bitsPerSample = 1;
};

// Writes `images` with libtiff, one directory each.
void WriteTiff(const std::string& path, const std::vector<Image>& images, const TiffSpec& s) {
  // "wb" and "wl" force big-endian and little-endian output whatever the host is. A failed ASSERT
  // in here leaves only this helper; the calling test goes on and fails at its next step.
  TIFF* t = TIFFOpen(path.c_str(), s.bigEndian ? "wb" : "wl");
  ASSERT_NE(t, nullptr);
  for (const Image& src : images) {
    // A set bit is black in the test images. For a black-is-zero file the inverted bits are
    // stored, so the file shows the same picture and callers can go on comparing with the image
    // they passed in.
    const Image img = s.photometric == PHOTOMETRIC_MINISWHITE ? src : test::Inverted(src);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(img.width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(img.height()));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, s.bitsPerSample);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, s.photometric);
    TIFFSetField(t, TIFFTAG_COMPRESSION, s.compression);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, s.rowsPerStrip ? s.rowsPerStrip : static_cast<std::uint32_t>(img.height()));
    // The line size depends on the width and sample fields, so it is asked for after they are set.
    // At two bits a sample a 64-pixel line takes 16 bytes while the image row has 8; the copy
    // below takes the smaller size and the rest stays zero.
    const tmsize_t line = TIFFScanlineSize(t);
    Bytes buf(static_cast<std::size_t>(line), 0);
    for (int y = 0; y < img.height(); ++y) {
      std::fill(buf.begin(), buf.end(), 0);
      std::memcpy(buf.data(), img.rows[y].data(), std::min<std::size_t>(buf.size(), img.rows[y].size()));
      ASSERT_EQ(TIFFWriteScanline(t, buf.data(), static_cast<std::uint32_t>(y), 0), 1);
    }
    // This closes the current directory and begins an empty one, which is why every field is set
    // again inside the loop.
    ASSERT_TRUE(TIFFWriteDirectory(t));
  }
  TIFFClose(t);
}

// A little hand-made TIFF: header, one directory at 8, then `data`.  Entries whose value is
// kData point at the data.
constexpr std::uint32_t kData = 0xDA7A0000;
// One 12-byte directory entry, with its members in file order. Type 3 is a 16-bit number and type
// 4 a 32-bit one; `value` holds either the number itself or the file offset of a table.
struct Entry {
  std::uint16_t tag, type;
  std::uint32_t count, value;
};
// Builds the file byte by byte, because libtiff would not write most of the malformed directories
// needed here. Nothing is checked: counts, offsets and types go out as given. `intel` picks the
// byte order of the header and directory only; the caller must already have any tables inside
// `data` in the same order.
Bytes MiniTiff(const std::vector<Entry>& entries, const Bytes& data, bool intel = true) {
  Bytes b;
  auto put16 = [&](std::uint32_t v) {
    if (intel) b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8)});
    else b.insert(b.end(), {std::uint8_t(v >> 8), std::uint8_t(v)});
  };
  auto put32 = [&](std::uint32_t v) {
    if (intel) b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)});
    else b.insert(b.end(), {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)});
  };
  // Header 8, entry count 2, 12 for each entry, next-directory offset 4. With the eight base
  // entries the data begins at 8 + 2 + 96 + 4 = 110. Tests that place tables by hand repeat this
  // sum, so a change of layout must be made there too.
  const std::uint32_t dataAt = 8 + 2 + 12 * static_cast<std::uint32_t>(entries.size()) + 4;
  b.insert(b.end(), intel ? std::initializer_list<std::uint8_t>{'I', 'I'} : std::initializer_list<std::uint8_t>{'M', 'M'});
  put16(42);
  put32(8);
  put16(static_cast<std::uint32_t>(entries.size()));
  for (const Entry& e : entries) {
    put16(e.tag);
    put16(e.type);
    put32(e.count);
    const std::uint32_t v = e.value == kData ? dataAt : e.value;
    // Short values sit at the start of the four-byte field in both byte orders: 16 becomes 10 00
    // 00 00 or 00 10 00 00. Writing it with put32 would put a big-endian value in the wrong half.
    // Only the low 16 bits survive, so larger numbers need type 4. Three or more shorts do not
    // fit, and `value` is then an offset.
    if (e.type == 3 && e.count <= 2) {
      put16(v);
      put16(0);
    } else {
      put32(v);
    }
  }
  // A next-directory offset of zero ends the chain, so the file holds one image.
  put32(0);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// Width 16, two rows, one uncompressed strip at the data.
std::vector<Entry> BaseEntries(std::uint32_t width = 16, std::uint32_t length = 2, std::uint16_t compression = 1) {
  // The byte count in 279 is fixed at 4, two rows of two bytes, and does not follow the arguments.
  // A test with another amount of data has to replace it through With. RowsPerStrip equals the
  // length, which makes one strip.
  return {{256, 3, 1, width}, {257, 3, 1, length}, {258, 3, 1, 1}, {259, 3, 1, compression},
          {262, 3, 1, 0},     {273, 4, 1, kData},  {278, 3, 1, length}, {279, 4, 1, 4}};
}
// Works on its own copy, so calls can be nested to change several entries. An existing tag is
// replaced in place and keeps its position; a new one goes to the end.
std::vector<Entry> With(std::vector<Entry> e, std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                        std::uint32_t value) {
  for (auto& x : e)
    if (x.tag == tag) {
      x = {tag, type, count, value};
      return e;
    }
  e.push_back({tag, type, count, value});
  return e;
}
// Makes the files that lack a required entry; the later entries move up and MiniTiff works out the
// data offset from the smaller count.
std::vector<Entry> Without(std::vector<Entry> e, std::uint16_t tag) {
  std::erase_if(e, [&](const Entry& x) { return x.tag == tag; });
  return e;
}

// The first `rows` rows of a file as libtiff reads them (its warnings quiet); a row libtiff
// cannot read fails the test.
Image LibtiffRows(const std::string& path, int width, std::uint32_t rows) {
  Image img{width, {}};
  // The handler is global to the process, so the previous one is kept and put back before
  // returning. Only warnings are silenced; libtiff's errors still go to the installed error
  // handler.
  const TIFFErrorHandler quiet = TIFFSetWarningHandler(nullptr);
  TIFF* t = TIFFOpen(path.c_str(), "r");
  EXPECT_NE(t, nullptr);
  for (std::uint32_t y = 0; t && y < rows; ++y) {
    // The buffer fits one bit a pixel and one sample, for example (16 + 7) / 8 = 2 bytes. The bits
    // come back as stored, so a set bit means black only for white-is-zero files.
    Bytes row(static_cast<std::size_t>(width + 7) / 8);
    EXPECT_EQ(TIFFReadScanline(t, row.data(), y, 0), 1);
    img.rows.push_back(row);
  }
  if (t) TIFFClose(t);
  TIFFSetWarningHandler(quiet);
  return img;
}

class TiffReaderTest : public test::ScratchFolder {
 protected:
  // Zero options and margin are the defaults here so that most tests can expect the image at
  // offset 0, 0 of the page. The checks are EXPECTs because a function that returns a value cannot
  // use ASSERT.
  ConverterEnginePtr Reader(std::uint16_t options = 0, int margin = 0) {
    ConverterEnginePtr e;
    EXPECT_EQ(NewTiffReader(e), 0);
    e->Options = options;
    SetConverterMargins(*e, margin, 0);
    return e;
  }
  // Converts `file`; the result code.
  int Convert(const std::string& file, std::uint16_t options = 0, int margin = 0) {
    // The result code is returned unchecked, so tests of refused files can compare it. The output
    // is always out.apf; a test that needs two results must move the first away.
    auto e = Reader(options, margin);
    const int rc = ConvertToAPFFile(*e, Path(file), Path("out.apf"));
    DisposeTiffReader(e);
    return rc;
  }
};

TEST_F(TiffReaderTest, LibtiffFilesConvertToTheirImage) {
  // Uneven divisions are included on purpose: 100 rows in strips of 40 leave a last strip of 20,
  // and 60 in strips of 16 leave 12. Widths of 1725 and 1721 both take 216 bytes a row, with 3 and
  // 7 pad bits that must not show up as pixels.
  struct Case {
    const char* what;
    int width, height;
    TiffSpec spec;
  } cases[] = {
      {"II, one strip", 1728, 100, {false, COMPRESSION_NONE, 0, PHOTOMETRIC_MINISWHITE}},
      {"MM, one strip", 1728, 100, {true, COMPRESSION_NONE, 0, PHOTOMETRIC_MINISWHITE}},
      {"II, PackBits", 1728, 100, {false, COMPRESSION_PACKBITS, 0, PHOTOMETRIC_MINISWHITE}},
      {"MM, PackBits, strips of 40", 1728, 100, {true, COMPRESSION_PACKBITS, 40, PHOTOMETRIC_MINISWHITE}},
      {"II, strips of 40, 40, 20", 1728, 100, {false, COMPRESSION_NONE, 40, PHOTOMETRIC_MINISWHITE}},
      {"II, one row a strip", 1728, 7, {false, COMPRESSION_NONE, 1, PHOTOMETRIC_MINISWHITE}},
      {"black is zero, 1725 wide", 1725, 60, {false, COMPRESSION_NONE, 0, PHOTOMETRIC_MINISBLACK}},
      {"black is zero, PackBits, MM, 1725 wide, strips", 1725, 60,
       {true, COMPRESSION_PACKBITS, 16, PHOTOMETRIC_MINISBLACK}},
      {"white is zero, 1721 wide (pad bits set)", 1721, 30, {false, COMPRESSION_PACKBITS, 0, PHOTOMETRIC_MINISWHITE}},
  };
  for (const auto& c : cases) {
    const Image img = test::InkImage(c.width, c.height, 7 + c.width);
    WriteTiff(Path("in.tif"), {img}, c.spec);
    // Stops at the first failure, since the page check could otherwise read the out.apf of the
    // case before.
    ASSERT_EQ(Convert("in.tif"), 0) << c.what;
    test::ExpectPageIs(Path("out.apf"), 1, img, 0, 0, c.what);
  }
}

// A twin stored least significant bit first, as fax programs often write it, made by libtiff
// itself (tiffcp -f lsb2msb): the same page as the first-bit-highest file, checked by
// libtiff's decode of our page; uncompressed and PackBits (whose stored bytes are reversed).
TEST_F(TiffReaderTest, FillOrder2ConvertsToTheSamePage) {
  const Image img = test::InkImage(1728, 40, 11);
  for (const char* compression : {"none", "packbits"}) {
    SCOPED_TRACE(compression);
    TiffSpec spec;
    WriteTiff(Path("msb.tif"), {img}, spec);
    // Needs tiffcp on the search path; without it the command returns non-zero and the test stops.
    // The single quotes keep a folder name with spaces in one argument.
    const std::string cmd = std::string("tiffcp -c ") + compression + " -f lsb2msb '" + Path("msb.tif") + "' '" +
                            Path("lsb.tif") + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    {
      // Makes sure the twin really carries the other fill order. If tiffcp had kept the usual
      // order, the comparison below would pass without testing anything.
      TIFF* t = TIFFOpen(Path("lsb.tif").c_str(), "r");
      ASSERT_NE(t, nullptr);
      std::uint16_t fill = 0;
      ASSERT_EQ(TIFFGetField(t, TIFFTAG_FILLORDER, &fill), 1);
      EXPECT_EQ(fill, FILLORDER_LSB2MSB);
      TIFFClose(t);
    }
    ASSERT_EQ(Convert("msb.tif"), 0);
    // Both conversions write out.apf, so the first page is set aside before the second overwrites
    // it.
    std::filesystem::rename(Path("out.apf"), Path("msb.apf"));
    ASSERT_EQ(Convert("lsb.tif"), 0);
    test::ExpectPageIs(Path("out.apf"), 1, img, 0, 0, compression);
    // Page headers and data alike (the file header holds the time of writing).
    const Bytes lsb = test::ReadFile(Path("out.apf")), msb = test::ReadFile(Path("msb.apf"));
    // Keeps the iterator arithmetic below inside the msb file. The size comparison comes first in
    // the condition, so the lsb file is known to be as long before its bytes are compared.
    ASSERT_GT(msb.size(), kAPFFirstPageOffset);
    EXPECT_TRUE(lsb.size() == msb.size() && std::equal(lsb.begin() + kAPFFirstPageOffset, lsb.end(),
                                                       msb.begin() + kAPFFirstPageOffset));
  }
}

TEST_F(TiffReaderTest, NarrowImageIsCentredAfterTheMargin) {
  const Image img = test::InkImage(1664, 40, 3);
  WriteTiff(Path("in.tif"), {img}, {true, COMPRESSION_PACKBITS, 16, PHOTOMETRIC_MINISWHITE});
  ASSERT_EQ(Convert("in.tif", kDefaultConverterOptions, 50), 0);
  // The final 4 equals half of the spare width in bytes: 1728 - 1664 = 64 pixels, 32 on each side.
  // The margin of 50 is passed separately.
  test::ExpectPageIs(Path("out.apf"), 1, img, 50, 4, "centred");
}

TEST_F(TiffReaderTest, OnlyTheFirstImageIsConverted) {
  const Image first = test::InkImage(1728, 20, 1), second = test::InkImage(1728, 30, 2);
  WriteTiff(Path("two.tif"), {first, second}, {});
  ASSERT_EQ(Convert("two.tif"), 0);
  const auto d = test::DecodeAPFPageWithLibtiff(Path("out.apf"), 1);
  // The page count shows that the second directory was not turned into another page; the differing
  // heights, 20 and 30 rows, help tell the two images apart.
  EXPECT_EQ(d.fileHeader.PageCount, 1);
  test::ExpectPageIs(Path("out.apf"), 1, first, 0, 0, "first image");
}

// The expected codes fall in two groups: -161 where the file ends before something it promises,
// and -8002 where the directory describes something the reader does not take, including strip
// tables too large for the file. Width 0xFFFFFFFA matters because adding 7 in 32 bits gives 1, and
// 1 / 8 is a row of zero bytes.
TEST_F(TiffReaderTest, RefusedAndBrokenFilesLeaveNoOutput) {
  // Two rows of 16 pixels. In the last PackBits case the literal AA BB fills the first row, then
  // FE asks for three copies of a byte that is not there.
  const Bytes rows = {0x12, 0x34, 0x56, 0x78};
  struct Case {
    const char* what;
    Bytes file;
    int code;
  } cases[] = {
      {"no byte-order mark", Bytes{'X', 'X', 42, 0, 8, 0, 0, 0, 0, 0}, -8002},
      {"header cut short", Bytes{'I', 'I', 42}, -161},
      {"directory cut short", [&] { Bytes b = MiniTiff(BaseEntries(), rows); b.resize(40); return b; }(), -161},
      {"directory past the end", [&] { Bytes b = MiniTiff(BaseEntries(), rows); b[4] = 0xF0; b[5] = 0xFF; return b; }(), -161},
      {"two bits per sample", MiniTiff(With(BaseEntries(), 258, 3, 1, 2), rows), -8002},
      {"three samples", MiniTiff(With(BaseEntries(), 258, 3, 3, 1), rows), -8002},
      {"LZW", MiniTiff(BaseEntries(16, 2, 5), rows), -8002},
      {"fill order 0", MiniTiff(With(BaseEntries(), 266, 3, 1, 0), rows), -8002},
      {"fill order 3", MiniTiff(With(BaseEntries(), 266, 3, 1, 3), rows), -8002},
      {"no width", MiniTiff(Without(BaseEntries(), 256), rows), -8002},
      {"no length", MiniTiff(Without(BaseEntries(), 257), rows), -8002},
      {"no strip offset", MiniTiff(Without(BaseEntries(), 273), rows), -8002},
      {"rows wider than a raster line", MiniTiff(With(BaseEntries(), 256, 4, 1, 40000), rows), -8002},
      {"a width whose row bytes wrap", MiniTiff(With(BaseEntries(), 256, 4, 1, 0xFFFFFFFA), rows), -8002},
      {"strip offset past the end", MiniTiff(With(BaseEntries(), 273, 4, 1, 1u << 30), rows), -161},
      {"image data cut short", MiniTiff(BaseEntries(16, 1000), rows), -161},
      {"absurd length, tiny data", MiniTiff(With(BaseEntries(), 257, 4, 1, 0xFFFFFFFF), rows), -161},
      {"a billion strips of one row each, table not in the file",
       MiniTiff(With(With(With(BaseEntries(), 257, 4, 1, 0x7FFFFFFF), 273, 4, 0x7FFFFFFF, 8), 278, 3, 1, 1), rows), -8002},
      {"a million strips whose table is not in the file",
       MiniTiff(With(With(BaseEntries(16, 200), 273, 4, 1000000, 8), 278, 3, 1, 1), rows), -8002},
      {"PackBits that never produce a byte", MiniTiff(BaseEntries(16, 2, 32773), Bytes(300, 0x80)), -161},
      {"PackBits run without its byte", MiniTiff(BaseEntries(16, 2, 32773), Bytes{0x01, 0xAA, 0xBB, 0xFE}), -161},
  };
  for (const auto& c : cases) {
    test::WriteFile(Path("bad.tif"), c.file);
    EXPECT_EQ(Convert("bad.tif"), c.code) << c.what;
    // Lists the whole folder, so a leftover temporary file fails the case just as an unfinished
    // out.apf does.
    EXPECT_EQ(Files(), std::vector<std::string>{"bad.tif"}) << c.what;
  }
  EXPECT_EQ(Convert("missing.tif"), -2);
}

// The same refusals as in the hand-made table, but on well-formed files from libtiff, so the code
// cannot be owed to some other oddity of a hand-made directory.
TEST_F(TiffReaderTest, LibtiffRefusalsAreOurs) {
  const Image img = test::InkImage(64, 8, 5);
  TiffSpec lzw;
  lzw.compression = COMPRESSION_LZW;
  WriteTiff(Path("lzw.tif"), {img}, lzw);
  EXPECT_EQ(Convert("lzw.tif"), -8002);
  TiffSpec grey;
  grey.bitsPerSample = 2;
  grey.photometric = PHOTOMETRIC_MINISBLACK;
  WriteTiff(Path("grey.tif"), {img}, grey);
  EXPECT_EQ(Convert("grey.tif"), -8002);
}

// Strip tables of 16-bit numbers, and tables short enough to sit in the entry itself.
TEST_F(TiffReaderTest, ShortStripTables) {
  // Three rows of 16 pixels in three strips; the strips stored in reverse order.
  const Bytes data = {0xF0, 0x0F, 0x33, 0x33, 0x80, 0x01};  // row 3, row 2, row 1
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    Bytes extra;  // after the rows: the tables
  };
  // Eight entries put the rows at 110, and their six bytes put the tables at 116.
  const std::uint32_t rowsAt = 8 + 2 + 12 * 8 + 4;
  const std::uint32_t tableAt = rowsAt + 6;
  // Offsets 114, 112 and 110, low byte first, so the first strip is the row stored last. The high
  // bytes are written as 0, which holds only while the offsets stay below 256.
  const Bytes shortTable = {std::uint8_t(rowsAt + 4), 0, std::uint8_t(rowsAt + 2), 0, std::uint8_t(rowsAt), 0};
  const Bytes counts = {2, 0, 2, 0, 2, 0};
  auto entries = [&](std::uint16_t type, std::uint32_t offsets, std::uint32_t countsAt) {
    return std::vector<Entry>{{256, 3, 1, 16}, {257, 3, 1, 3},  {258, 3, 1, 1}, {259, 3, 1, 1},
                              {262, 3, 1, 0},  {273, type, 3, offsets}, {278, 3, 1, 1}, {279, 3, 3, countsAt}};
  };
  Bytes extra = shortTable;
  extra.insert(extra.end(), counts.begin(), counts.end());
  // Three 16-bit numbers take six bytes and do not fit in an entry, so both tables go after the
  // rows: offsets at 116, counts at 122. MiniTiff writes the entries as offsets because their
  // count is above two.
  Bytes file = MiniTiff(entries(3, tableAt, tableAt + 6), data);
  file.insert(file.end(), extra.begin(), extra.end());
  test::WriteFile(Path("short.tif"), file);
  ASSERT_EQ(Convert("short.tif"), 0);
  Image want{16, {{0x80, 0x01}, {0x33, 0x33}, {0xF0, 0x0F}}};
  test::ExpectPageIs(Path("out.apf"), 1, want, 0, 0, "16-bit strip tables");

  // Two strips of 16-bit offsets fit in the entry.
  const Bytes two = {0x33, 0x33, 0xF0, 0x0F};  // row 2, then row 1
  // There is no 279 entry, so this file also has to convert without strip byte counts.
  std::vector<Entry> e = {{256, 3, 1, 16}, {257, 3, 1, 2}, {258, 3, 1, 1}, {259, 3, 1, 1},
                          {262, 3, 1, 0},  {278, 3, 1, 1}};
  // The 273 entry's two 16-bit offsets go into its value field by hand.
  e.push_back({273, 3, 2, 0});
  Bytes inl = MiniTiff(e, two);
  const std::uint32_t at = 8 + 2 + 12 * 7 + 4;
  // The value field of the seventh entry: 10 bytes before the entries, six entries of 12, then 8
  // for tag, type and count, which gives 90. Adding an entry before this one would move it.
  const std::size_t field = 8 + 2 + 12 * 6 + 8;
  // The data begins at 98, so the first strip is at 100 and the second at 98, again in reverse
  // order.
  inl[field] = std::uint8_t(at + 2);
  inl[field + 2] = std::uint8_t(at);
  inl[field + 1] = inl[field + 3] = 0;
  test::WriteFile(Path("inline.tif"), inl);
  ASSERT_EQ(Convert("inline.tif"), 0);
  test::ExpectPageIs(Path("out.apf"), 1, Image{16, {{0xF0, 0x0F}, {0x33, 0x33}}}, 0, 0, "offsets in the entry");
}

// A directory that lists more strips than its rows need (RowsPerStrip covers the whole
// image): the rows are in the first strip of the table, where libtiff reads them, and not at
// the table itself.  Both byte orders; the strip is not at the start of the data.
TEST_F(TiffReaderTest, SpareStripEntriesLeaveTheRowsInTheFirstStrip) {
  const std::uint32_t dataAt = 8 + 2 + 12 * 8 + 4;
  // Rows at 112, three 32-bit offsets at 116, three counts at 128. Reading from the data start
  // would give the FF FF junk, and reading at the table would give the offsets as pixels.
  const std::uint32_t rowsAt = dataAt + 2, offsetsAt = rowsAt + 4, countsAt = offsetsAt + 12;
  for (bool intel : {true, false}) {
    Bytes data = {0xFF, 0xFF, 0xF0, 0x0F, 0x33, 0x33};  // two junk bytes, then rows 1 and 2
    // The tables lie in the data, which MiniTiff copies unchanged, so they have to be written here
    // in the byte order of the file.
    auto put32 = [&](std::uint32_t v) {
      if (intel) data.insert(data.end(), {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)});
      else data.insert(data.end(), {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)});
    };
    for (int i = 0; i < 3; ++i) put32(rowsAt);
    for (int i = 0; i < 3; ++i) put32(4);
    const auto entries = With(With(BaseEntries(16, 2), 273, 4, 3, offsetsAt), 279, 4, 3, countsAt);
    test::WriteFile(Path("spare.tif"), MiniTiff(entries, data, intel));

    const Image oracle = LibtiffRows(Path("spare.tif"), 16, 2);
    // Confirms that libtiff reads the intended rows before its answer is used as the expected
    // page.
    EXPECT_EQ(oracle.rows, (std::vector<Bytes>{{0xF0, 0x0F}, {0x33, 0x33}}));
    ASSERT_EQ(Convert("spare.tif"), 0);
    test::ExpectPageIs(Path("out.apf"), 1, oracle, 0, 0, intel ? "spare strips, II" : "spare strips, MM");
  }
}

// A PackBits run longer than the row is cut at the row's end, as libtiff cuts it.
TEST_F(TiffReaderTest, PackBitsRunPastTheRowIsCutAsLibtiffCutsIt) {
  // A control byte above 128 repeats the next byte 257 - n times, so 0x81 gives 128 copies. The
  // row holds two bytes and the other 126 are dropped; the next row must start at the following
  // control byte and not with leftover AA.
  const Bytes coded = {0x81, 0xAA, 0x01, 0x0F, 0xF0};  // 128 x AA, then the literal 0F F0
  // The strip is five bytes long, so the base count of 4 would leave the last byte, F0, outside
  // it.
  test::WriteFile(Path("run.tif"), MiniTiff(With(BaseEntries(16, 2, 32773), 279, 4, 1, 5), coded));
  const Image oracle = LibtiffRows(Path("run.tif"), 16, 2);
  EXPECT_EQ(oracle.rows, (std::vector<Bytes>{{0xAA, 0xAA}, {0x0F, 0xF0}}));
  ASSERT_EQ(Convert("run.tif"), 0);
  test::ExpectPageIs(Path("out.apf"), 1, oracle, 0, 0, "run cut");
}

// Calls the row decoder directly, to check what the page comparisons cannot show: how much input a
// row uses up and where writing stops. A cut run or literal still has to be consumed in full, or
// the next row would start in the middle of it.
TEST(UnpackBitsRow, ControlBytes) {
  struct Case {
    const char* what;
    Bytes in;
    std::uint32_t rowBytes;
    Bytes out;
    std::size_t consumed;
  } cases[] = {
      {"128 produces nothing", {0x80, 0x00, 0x11}, 1, {0x11}, 3},
      {"255 repeats twice", {0xFF, 0x55}, 2, {0x55, 0x55}, 2},
      {"129 repeats 128 times, cut at the row", {0x81, 0x77, 0x00, 0x01}, 3, {0x77, 0x77, 0x77}, 2},
      {"a literal past the row is consumed whole", {0x03, 1, 2, 3, 4, 0x00, 9}, 2, {1, 2}, 5},
  };
  for (const auto& c : cases) {
    // Four guard bytes follow the row; the first still being 0xEE shows that decoding stopped at
    // rowBytes.
    Bytes row(c.rowBytes + 4, 0xEE);
    std::size_t pos = 0;
    // The source yields a byte as 0 to 255, or a negative code once the input is used up. The
    // result is an int so that the two cannot be confused.
    const int rc = UnpackBitsRow(row.data(), c.rowBytes, [&] { return pos < c.in.size() ? int{c.in[pos++]} : -161; });
    EXPECT_EQ(rc, 0) << c.what;
    EXPECT_EQ(Bytes(row.begin(), row.begin() + c.rowBytes), c.out) << c.what;
    EXPECT_EQ(row[c.rowBytes], 0xEE) << c.what << ": nothing past the row";
    EXPECT_EQ(pos, c.consumed) << c.what;
  }
}

TEST_F(TiffReaderTest, ConverterComponentConvertsTiffDocuments) {
  const Image img = test::InkImage(1728, 50, 9);
  WriteTiff(Path("scan.TIF"), {img}, {true, COMPRESSION_PACKBITS, 20, PHOTOMETRIC_MINISBLACK});
  TVelFaxConverter c;
  c.SetInputDocumentType(idTiff);
  // Options and margin are cleared so that the page can be compared at offset 0, 0, as in the
  // engine tests.
  c.SetOptions(0);
  c.SetLeftMargin(0);
  c.SetDocumentFile(Path("scan"));  // the family's extension "TIF" is added: "scan" has none
  c.SetOutFileName(Path("out.apf"));
  c.ConvertToAPF();
  test::ExpectPageIs(Path("out.apf"), 1, img, 0, 0, "component");

  test::WriteFile(Path("bad.tif"), Bytes(200, 'x'));
  c.SetDocumentFile(Path("bad.tif"));
  c.SetOutFileName(Path("bad.apf"));
  // The component reports failure by an exception carrying the code that the engine returns. The
  // ADD_FAILURE after the call catches a conversion that wrongly succeeds.
  try {
    c.ConvertToAPF();
    ADD_FAILURE() << "no exception";
  } catch (const VelFaxFormatError& e) {
    EXPECT_EQ(e.code(), -8002);
  }
  EXPECT_FALSE(std::filesystem::exists(Path("bad.apf")));
}

TEST_F(TiffReaderTest, DamagedFilesStayInBounds) {
  const Image img = test::InkImage(300, 24, 12);
  // Two layouts with a short last strip: 24 rows in strips of 5 leave 4, and in strips of 7 leave
  // 3. One is little-endian PackBits, the other big-endian and uncompressed; the photometric sense
  // and sample size keep their defaults.
  for (const TiffSpec& spec : {TiffSpec{false, COMPRESSION_PACKBITS, 5}, TiffSpec{true, COMPRESSION_NONE, 7}}) {
    WriteTiff(Path("good.tif"), {img}, spec);
    // Each run gets a new reader, so no state carries over from one damaged file to the next. The
    // result code is handed back without a check here, because damage may or may not make a file
    // unreadable.
    test::DamagedFilesStayInBounds(test::ReadFile(Path("good.tif")), dir_, 300, [](const std::string& in, const std::string& out) {
      ConverterEnginePtr e;
      NewTiffReader(e);
      return ConvertToAPFFile(*e, in, out);
    });
  }
}

}  // namespace
}  // namespace vel
