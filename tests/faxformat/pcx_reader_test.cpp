// The PCX and DCX readers: images made by netpbm's ppmtopcx convert to pages that libtiff
// decodes back to the image; the row decoder's runs and literals; hostile headers, runs and
// directories end with their codes, in bounds.
#include "faxformat/pcx_reader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "faxformat/components/fax_converter.h"
#include "platform/core/errors.h"
#include "tests/faxformat/image_page_check.h"

namespace vel {
namespace {

using test::Bytes;
using test::Image;

// A PCX header: version 5, RLE, 1 bit, one plane, window 0..width-1 x 0..height-1.
Bytes PcxHeader(int width, int height, int bytesPerLine, std::uint8_t version = 5, std::uint8_t bits = 1,
                std::uint8_t planes = 1) {
  // Zero filling leaves the window's left and top edge, bytes 4 to 7, at 0, so the right and
  // bottom edges are simply the size less one.
  Bytes h(128, 0);
  h[0] = 10;
  h[1] = version;
  h[2] = 1;
  h[3] = bits;
  // Sizes are stored low byte first: a width of 1728 becomes 1727, 0x06BF, written as BF then 06.
  h[8] = std::uint8_t(width - 1);
  h[9] = std::uint8_t((width - 1) >> 8);
  h[10] = std::uint8_t(height - 1);
  h[11] = std::uint8_t((height - 1) >> 8);
  h[65] = planes;
  h[66] = std::uint8_t(bytesPerLine);
  h[67] = std::uint8_t(bytesPerLine >> 8);
  return h;
}
// Joins two byte strings. The first is taken by value, so the caller's own bytes stay as they were
// and one header can serve several files.
Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// Overwrites four bytes at `at`, low byte first. The buffer must already reach at + 4, since
// indexing neither grows nor checks it.
void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = std::uint8_t(v >> (8 * i));
}
// A DCX file of the given PCX images, listed in the directory in the order `order` gives.
Bytes Dcx(const std::vector<Bytes>& pages, const std::vector<int>& order = {}) {
  // The directory is the magic number, one 32-bit offset per page and a closing zero entry. Three
  // pages take 4 + 4 * 4 = 20 bytes, so the first image starts at offset 20.
  const std::size_t dirBytes = 4 + 4 * (pages.size() + 1);
  Bytes b(dirBytes, 0);
  Put32(b, 0, kDcxMagic);
  std::vector<std::uint32_t> offsets;
  for (const Bytes& p : pages) {
    // The size before appending is the image's offset from the start of the file, the form the
    // directory needs.
    offsets.push_back(static_cast<std::uint32_t>(b.size()));
    b = Cat(b, p);
  }
  // Only directory entries are permuted; the images stay in the order given. With {2, 0, 1} the
  // first entry points at the third image. The entry after the last page keeps its zero and ends
  // the list.
  for (std::size_t i = 0; i < pages.size(); ++i)
    Put32(b, 4 + 4 * i, offsets[order.empty() ? i : static_cast<std::size_t>(order[i])]);
  return b;
}

// Fixture for both readers: NetpbmPcx makes input with an independent encoder, and Convert takes a
// file in the scratch folder through the whole conversion to out.apf, which the tests then compare
// with the source image.
class PcxReaderTest : public test::ScratchFolder {
 protected:
  // The image through netpbm: a raw PBM (a set bit black, as our rows) made into PCX.
  Bytes NetpbmPcx(const Image& img) {
    Bytes pbm;
    const std::string head = "P4\n" + std::to_string(img.width) + " " + std::to_string(img.height()) + "\n";
    pbm.assign(head.begin(), head.end());
    // Raw PBM rows are packed bits, leftmost pixel highest, padded to whole bytes, so the image's
    // rows can follow the text header unchanged.
    for (const auto& r : img.rows) pbm = Cat(pbm, r);
    test::WriteFile(Path("in.pbm"), pbm);
    const std::string cmd = "ppmtopcx -quiet '" + Path("in.pbm") + "' > '" + Path("made.pcx") + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    Bytes pcx = test::ReadFile(Path("made.pcx"));
    std::filesystem::remove(Path("in.pbm"));
    std::filesystem::remove(Path("made.pcx"));
    EXPECT_GE(pcx.size(), 128u);
    // EXPECT_GE does not stop the function, so this test keeps the two header reads below within a
    // short or empty result.
    if (pcx.size() >= 128) {
      EXPECT_EQ(pcx[3], 1) << "netpbm made a 1-bit image";
      EXPECT_EQ(pcx[65], 1) << "of one plane";
    }
    return pcx;
  }
  // Runs one conversion with a fresh reader and hands back its code, so callers can check failures
  // as well as successes. With the default options and margin, the image is expected at the left
  // edge.
  int Convert(bool dcx, const std::string& file, std::uint16_t options = 0, int margin = 0) {
    ConverterEnginePtr e;
    // EXPECT rather than ASSERT, because the fatal form cannot be used in a function that returns
    // a value.
    EXPECT_EQ(dcx ? NewDcxReader(e) : NewPcxReader(e), 0);
    e->Options = options;
    SetConverterMargins(*e, margin, 0);
    const int rc = ConvertToAPFFile(*e, Path(file), Path("out.apf"));
    // The reader is disposed of by the call matching its kind, after the result has been saved.
    dcx ? DisposeDcxReader(e) : DisposePcxReader(e);
    return rc;
  }
};

// Checks the route from a netpbm file to a fax page at several widths. The centring offset is in
// whole bytes, half the spare width rounded down: (1728 - 1664) / 16 = 4, and (1728 - 24) / 16 =
// 106.5 gives 106.
TEST_F(PcxReaderTest, NetpbmImagesConvertToTheirImage) {
  struct Case {
    int width, height;
    std::uint16_t options;
    int centre;
  } cases[] = {
      {1728, 1100, 0, 0},
      {1725, 60, 0, 0},                  // pad pixels past the width stay white
      {1664, 40, coCenterImage, 4},
      {24, 10, coCenterImage, 106},      // (1728 - 24) div 16
  };
  for (const auto& c : cases) {
    const Image img = test::InkImage(c.width, c.height, 11 + c.width);
    test::WriteFile(Path("in.pcx"), NetpbmPcx(img));
    const std::string what = std::to_string(c.width) + " x " + std::to_string(c.height);
    ASSERT_EQ(Convert(false, "in.pcx", c.options), 0) << what;
    test::ExpectPageIs(Path("out.apf"), 1, img, 0, c.centre, what);
  }
}

// Row decoding straight through the callbacks: runs, literals, and runs past the line.
TEST_F(PcxReaderTest, RowDecoding) {
  // A coded byte with its top two bits set is a run: the low six bits count how often the next
  // byte repeats. C3 FF is thus FF three times. PCX has white as a set bit and the raster line has
  // black, so each byte comes out inverted, FF as 00 and 0F as F0. In the last two cases the image
  // is 2 bytes wide but a coded line has 4, so a run of 4 crosses the image's edge and the version
  // decides what becomes of it.
  struct Case {
    const char* what;
    Bytes header;
    Bytes coded;
    Bytes want;  // the first bytes of the raster line
  } cases[] = {
      {"C3 FF gives three white bytes", PcxHeader(32, 1, 4), {0xC3, 0xFF, 0xC1, 0x0F}, {0x00, 0x00, 0x00, 0xF0}},
      {"a literal 0F gives F0", PcxHeader(16, 1, 2), {0x0F, 0x3C}, {0xF0, 0xC3}},
      {"the pad pixels past the width are white", PcxHeader(12, 1, 2), {0x00, 0x00}, {0xFF, 0xF0}},
      {"a zero run produces nothing", PcxHeader(16, 1, 2), {0xC0, 0x00, 0x12, 0x34}, {0xED, 0xCB}},
      {"version 3: a run past the image's bytes is dropped", PcxHeader(16, 1, 4, 3), {0xC4, 0x00}, {0, 0, 0, 0}},
      {"version 5: a run past the image's bytes fills it", PcxHeader(16, 1, 4, 5), {0xC4, 0x00}, {0xFF, 0xFF, 0, 0}},
  };
  for (const auto& c : cases) {
    test::WriteFile(Path("r.pcx"), Cat(c.header, c.coded));
    ConverterEnginePtr e;
    ASSERT_EQ(NewPcxReader(e), 0);
    e->Options = 0;
    ASSERT_EQ(PcxOpenFile(*e, Path("r.pcx")), 0) << c.what;
    // The 0xEE filling differs from the expected bytes, so a byte the decoder failed to write
    // cannot pass for a decoded zero.
    std::vector<std::uint8_t> line(kRasterLineBytes, 0xEE);
    int len = 0;
    // `more` starts true, so finding it false afterwards shows that the call itself cleared it.
    bool eop = false, more = true;
    ASSERT_EQ(PcxReadLine(*e, line.data(), len, eop, more), 0) << c.what;
    EXPECT_FALSE(eop);
    EXPECT_FALSE(more);
    EXPECT_EQ(Bytes(line.begin(), line.begin() + c.want.size()), c.want) << c.what;
    // The count covers coded data only: the 128 header bytes are not in it.
    EXPECT_EQ(e->BytesRead, c.coded.size()) << c.what;
    // The end of the page is reported by the call after the last row, not together with that row.
    ASSERT_EQ(PcxReadLine(*e, line.data(), len, eop, more), 0);
    EXPECT_TRUE(eop) << c.what << ": the data has ended";
    // Closed here because the next case writes the same path again.
    PcxCloseFile(*e);
  }
}

TEST_F(PcxReaderTest, RunsPastTheRasterLineStayInBounds) {
  // One line of 65535 bytes: 63-byte runs of black, then literals.  The line buffer holds
  // 4096; everything past it is dropped.
  Bytes coded;
  // FF is a run of 63, the longest there is, and 1040 * 63 = 65520. The 15 literals below bring
  // the line to 65535, the largest length the header's 16-bit field can hold.
  for (int i = 0; i < 1040; ++i) coded.insert(coded.end(), {0xFF, 0x00});  // 65520 bytes
  for (int i = 0; i < 15; ++i) coded.push_back(0x00);
  test::WriteFile(Path("long.pcx"), Cat(PcxHeader(1728, 1, 65535), coded));
  ConverterEnginePtr e;
  ASSERT_EQ(NewPcxReader(e), 0);
  e->Options = 0;
  ASSERT_EQ(PcxOpenFile(*e, Path("long.pcx")), 0);
  std::vector<std::uint8_t> line(kRasterLineBytes);
  int len = 0;
  bool eop = false, more = false;
  ASSERT_EQ(PcxReadLine(*e, line.data(), len, eop, more), 0);
  EXPECT_FALSE(eop);
  // 1728 pixels fill 216 bytes. Those must be black, and the rest of the buffer must stay clear
  // although the coded line goes on far beyond it.
  EXPECT_EQ(Bytes(line.begin(), line.begin() + 216), Bytes(216, 0xFF));
  EXPECT_EQ(Bytes(line.begin() + 216, line.end()), Bytes(kRasterLineBytes - 216, 0)) << "nothing past the image";
  ASSERT_EQ(PcxReadLine(*e, line.data(), len, eop, more), 0);
  EXPECT_TRUE(eop);
  PcxCloseFile(*e);
  // The same file then goes through the full converter, which must also finish without an error.
  EXPECT_EQ(Convert(false, "long.pcx"), 0);
}

// Expects -8002 for header or directory values the readers refuse, -100 where the file ends before
// a complete header can be read, and -2 for a file that does not exist. The lambdas are called on
// the spot, each spoiling one field of an otherwise usable header or building a small directory.
TEST_F(PcxReaderTest, RefusedAndBrokenFiles) {
  struct Case {
    const char* what;
    bool dcx;
    Bytes file;
    int code;
  } cases[] = {
      {"manufacturer 11", false, [] { Bytes h = PcxHeader(16, 1, 2); h[0] = 11; return Cat(h, {0, 0}); }(), -8002},
      {"encoding 0", false, [] { Bytes h = PcxHeader(16, 1, 2); h[2] = 0; return Cat(h, {0, 0}); }(), -8002},
      {"8 bits a pixel", false, Cat(PcxHeader(16, 1, 16, 5, 8), Bytes(16, 0)), -8002},
      {"four planes", false, Cat(PcxHeader(16, 1, 2, 5, 1, 4), Bytes(8, 0)), -8002},
      {"wider than the line plus one pixel", false, Cat(PcxHeader(1730, 1, 217), Bytes(217, 0)), -8002},
      {"window upside down", false, [] { Bytes h = PcxHeader(16, 1, 2); h[4] = 200; return Cat(h, {0, 0}); }(), -8002},
      {"no bytes a line", false, Cat(PcxHeader(16, 1, 0), Bytes(100, 0)), -8002},
      {"header cut short", false, [] { Bytes h = PcxHeader(16, 1, 2); h.resize(100); return h; }(), -100},
      {"DCX without its magic number", true, Cat(Bytes{1, 2, 3, 4, 0, 0, 0, 0}, PcxHeader(16, 1, 2)), -8002},
      {"DCX of four bytes", true, Bytes{0xB1, 0x68}, -8002},
      {"DCX without pages", true, [] { Bytes b(8, 0); Put32(b, 0, kDcxMagic); return b; }(), -8002},
      {"DCX page past the end", true, [] { Bytes b(12, 0); Put32(b, 0, kDcxMagic); Put32(b, 4, 1u << 30); return b; }(), -100},
      {"DCX page header refused", true, Dcx({Cat(PcxHeader(16, 1, 2, 5, 8), Bytes(2, 0))}), -8002},
  };
  for (const auto& c : cases) {
    test::WriteFile(Path("bad.pcx"), c.file);
    EXPECT_EQ(Convert(c.dcx, "bad.pcx"), c.code) << c.what;
    // A failed conversion must leave no output behind: the input, rewritten under one name for
    // each case, is the only file in the folder.
    EXPECT_EQ(Files(), std::vector<std::string>{"bad.pcx"}) << c.what;
  }
  EXPECT_EQ(Convert(false, "missing.pcx"), -2);
  EXPECT_EQ(Convert(true, "missing.dcx"), -2);
}

// Width and centring offset must be worked out anew for each page: 0, 4 and 106 bytes here. A
// value carried over from the page before would shift the next one.
TEST_F(PcxReaderTest, DcxPagesEachWithTheirOwnWidth) {
  const Image a = test::InkImage(1728, 30, 1), b = test::InkImage(1664, 20, 2), c = test::InkImage(24, 12, 3);
  const std::vector<Bytes> pcx = {NetpbmPcx(a), NetpbmPcx(b), NetpbmPcx(c)};
  test::WriteFile(Path("doc.dcx"), Dcx(pcx));
  ASSERT_EQ(Convert(true, "doc.dcx", coCenterImage), 0);
  test::ExpectPageIs(Path("out.apf"), 1, a, 0, 0, "page 1");
  test::ExpectPageIs(Path("out.apf"), 2, b, 0, 4, "page 2");
  test::ExpectPageIs(Path("out.apf"), 3, c, 0, 106, "page 3");
  EXPECT_EQ(test::DecodeAPFPageWithLibtiff(Path("out.apf"), 1).fileHeader.PageCount, 3);

  // Listed out of order, each page is still measured to the next image in the file.
  test::WriteFile(Path("mixed.dcx"), Dcx(pcx, {2, 0, 1}));
  // Page numbers follow the directory, so {2, 0, 1} yields c, a, b. The first entry has the
  // highest offset, so an image's length cannot be taken from the entry listed after it.
  ASSERT_EQ(Convert(true, "mixed.dcx", coCenterImage), 0);
  test::ExpectPageIs(Path("out.apf"), 1, c, 0, 106, "listed first");
  test::ExpectPageIs(Path("out.apf"), 2, a, 0, 0, "listed second");
  test::ExpectPageIs(Path("out.apf"), 3, b, 0, 4, "listed third");
}

TEST_F(PcxReaderTest, OneDcxPageReadsFromItsHeaderToTheEnd) {
  const Image a = test::InkImage(1728, 25, 4);
  const Bytes file = Dcx({NetpbmPcx(a)});
  test::WriteFile(Path("one.dcx"), file);
  ConverterEnginePtr e;
  ASSERT_EQ(NewDcxReader(e), 0);
  e->Options = 0;
  SetConverterMargins(*e, 0, 0);
  std::uint32_t read = 0, total = 0;
  // Only the figures of the closing call are kept. If cpEnded never came, both would stay 0 and
  // the comparison below would fail.
  SetConverterProgress(*e, [&](TConverterEngine&, int code, std::uint32_t r, std::uint32_t t) {
    if (code == cpEnded) read = r, total = t;
    return 0;
  });
  ASSERT_EQ(ConvertToAPFFile(*e, Path("one.dcx"), Path("out.apf")), 0);
  // Progress counts image data alone. The 12 bytes are the directory of a one-page file (magic
  // number, one offset, closing zero) and the 128 are the page's PCX header.
  const std::uint32_t want = static_cast<std::uint32_t>(file.size() - 12 - 128);
  EXPECT_EQ(total, want);
  EXPECT_EQ(read, want);
  test::ExpectPageIs(Path("out.apf"), 1, a, 0, 0, "one page");
}

// Drives the readers through the component, where the document type selects the reader and the
// extension: "p" is read from p.PCX and written to p.APF. Both documents begin with image a, so
// the first page check serves both.
TEST_F(PcxReaderTest, ConverterComponentConvertsPcxAndDcxDocuments) {
  const Image a = test::InkImage(1728, 16, 5), b = test::InkImage(1700, 8, 6);
  test::WriteFile(Path("p.PCX"), NetpbmPcx(a));
  test::WriteFile(Path("d.DCX"), Dcx({NetpbmPcx(a), NetpbmPcx(b)}));
  struct Case {
    TFaxInputDocumentType type;
    const char* doc;
    int pages;
  } cases[] = {{idPcx, "p", 1}, {idDcx, "d", 2}};
  for (const auto& c : cases) {
    TVelFaxConverter conv;
    conv.SetInputDocumentType(c.type);
    conv.SetOptions(0);
    // With no margin and no centring option, both images, even the 1700-pixel one, are expected at
    // offset 0.
    conv.SetLeftMargin(0);
    conv.SetDocumentFile(Path(c.doc));  // the family's extension is added
    conv.ConvertToAPF();
    const std::string apf = Path(std::string(c.doc) + ".APF");
    test::ExpectPageIs(apf, 1, a, 0, 0, c.doc);
    if (c.pages == 2) test::ExpectPageIs(apf, 2, b, 0, 0, c.doc);
    EXPECT_EQ(test::DecodeAPFPageWithLibtiff(apf, 1).fileHeader.PageCount, c.pages);
  }
}

TEST_F(PcxReaderTest, DamagedFilesStayInBounds) {
  const Bytes a = NetpbmPcx(test::InkImage(300, 24, 12)), b = NetpbmPcx(test::InkImage(64, 9, 13));
  for (bool dcx : {false, true}) {
    // The DCX input has two pages, so there is a directory with more than one offset to damage as
    // well as headers and runs. Each call creates its own reader, so no state left by one damaged
    // file can affect the next.
    test::DamagedFilesStayInBounds(dcx ? Dcx({a, b}) : a, dir_, 300, [dcx](const std::string& in, const std::string& out) {
      ConverterEnginePtr e;
      dcx ? NewDcxReader(e) : NewPcxReader(e);
      return ConvertToAPFFile(*e, in, out);
    });
  }
}

}  // namespace
}  // namespace vel
