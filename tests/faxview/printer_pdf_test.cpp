// The fax printer on a PDF file, read back with poppler: sheets, margin lines where they belong,
// and each page's pixels where the layout puts them.
#include <gtest/gtest.h>

#include <QPushButton>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>

#include "faxview/printer.h"
#include "faxview/printer_status.h"
#include "platform/print/print_status_window.h"
#include "platform/core/errors.h"
#include "platform/print/print_target.h"
#include "tests/faxview/printer_fixtures.h"

namespace vel::test {
namespace {

// Registration happens while the program's statics are set up, so the QApplication exists before
// the first test touches a widget. GoogleTest owns the environment and deletes it itself.
const auto* const kQt = ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

// The count comes from pdfinfo's "Pages:" line. Without such a line, as for an unreadable file,
// the result is -1, which matches no expected count and so fails the comparison.
int PdfPages(const std::string& pdf) {
  std::smatch m;
  const std::string info = Shell("pdfinfo '" + pdf + "' 2>&1");
  return std::regex_search(info, m, std::regex("Pages:\\s+(\\d+)")) ? std::stoi(m[1]) : -1;
}

// A grey raster of one sheet as poppler draws it, at twice the device resolution: device pixel
// (x, y) is read at the centre of its 2 x 2 block, clear of the rounding of image edges.
struct Pgm {
  int width = 0, height = 0;  // in device pixels
  // Row stride in raster pixels. It is kept apart from `width` because an odd raster width loses a
  // pixel in the halving, and rows indexed by 2 * width would then drift.
  int rasterWidth = 0;
  std::vector<std::uint8_t> px;
  // Device pixel (3, 1) reads raster column 7 of row 3. There is no range check, so callers keep x
  // and y below `width` and `height`.
  bool Ink(int x, int y) const { return px[static_cast<std::size_t>(2 * y + 1) * rasterWidth + 2 * x + 1] < 128; }
};

// Anti-aliasing is off so that thin lines stay black or white instead of grey. -singlefile keeps
// the sheet number out of the output name, so each call writes the same sheet.pgm.
Pgm RenderSheet(const TempDir& dir, const std::string& pdf, int sheet, int dpi) {
  const std::string base = dir.File("sheet");
  Shell("pdftoppm -aa no -aaVector no -r " + std::to_string(2 * dpi) + " -gray -f " + std::to_string(sheet) + " -l " + std::to_string(sheet) +
      " -singlefile '" + pdf + "' '" + base + "'");
  std::ifstream in(base + ".pgm", std::ios::binary);
  Pgm g;
  std::string magic;
  int maxval = 0;
  int rw = 0, rh = 0;
  in >> magic >> rw >> rh >> maxval;
  // The extraction of maxval stops before the one whitespace byte that ends the header. Left in
  // place, that byte would shift every pixel by one.
  in.get();
  g.rasterWidth = rw;
  g.width = rw / 2, g.height = rh / 2;
  g.px.resize(static_cast<std::size_t>(rw) * rh);
  in.read(reinterpret_cast<char*>(g.px.data()), static_cast<std::streamsize>(g.px.size()));
  EXPECT_EQ(magic, "P5");
  return g;
}

struct Word {
  std::string text;
  double xMin, yMin, xMax, yMax;  // device pixels
  int sheet;
};

// pdftotext gives boxes in points, 72 to the inch. At 200 dpi a coordinate of 72 becomes 200
// device pixels, directly comparable with the layout. Sheets are numbered from 1 by counting the
// page elements passed so far.
std::vector<Word> PdfWords(const std::string& pdf, int dpi) {
  const std::string html = Shell("pdftotext -bbox '" + pdf + "' - 2>/dev/null");
  std::vector<Word> words;
  int sheet = 0;
  // The word pattern itself contains a parenthesis followed by a quote, which would end a plain
  // raw string, hence the `re` delimiter.
  const std::regex page("<page "), word(R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re");
  std::istringstream lines(html);
  for (std::string line; std::getline(lines, line);) {
    if (std::regex_search(line, page)) ++sheet;
    std::smatch m;
    if (std::regex_search(line, m, word)) {
      const double k = dpi / 72.0;
      words.push_back({m[5], std::stod(m[1]) * k, std::stod(m[2]) * k, std::stod(m[3]) * k, std::stod(m[4]) * k, sheet});
    }
  }
  return words;
}

class PrinterPdf : public ::testing::Test {
 protected:
  // Target, rendering and word boxes share this resolution, so all coordinates in the tests are
  // the same device pixels.
  static constexpr int kDpi = 200;
  // The seed i + 1 puts an eight pixel bar at a different column on each page, 37 on the first and
  // 74 on the second, so swapped pages show up as wrong pixels.
  std::string Fax(int pages) {
    std::vector<RasterPage> p;
    for (int i = 0; i < pages; ++i) p.push_back(FramedPage(1728, 2200, i + 1));
    return WriteAPF(dir, "fax" + std::to_string(pages) + ".apf", p);
  }
  TempDir dir;
  ScriptedYield yield;
};

TEST_F(PrinterPdf, SheetsMarginsAndPixels) {
  const std::string fax3 = Fax(3), fax6 = Fax(6);
  struct Case {
    const char* name;
    const std::string& fax;
    bool multi;
    PrintOrientation orientation;
    int sheets;
  } cases[] = {
      {"one page a sheet", fax3, false, PrintOrientation::Portrait, 3},
      {"four a sheet", fax6, true, PrintOrientation::Portrait, 2},
      {"two a sheet", fax6, true, PrintOrientation::Landscape, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string pdf = dir.File(std::string(c.name) + ".pdf");
    auto target = std::shared_ptr<PrintTarget>(MakePdfPrintTarget(pdf, kDpi));
    target->SetOrientation(c.orientation);
    TVelFaxPrinter printer;
    printer.SetPrintTarget(target);
    printer.SetMultiPage(c.multi);
    printer.SetFileName(c.fax);
    printer.PrintFaxPages();
    // Fatal on a mismatch, because everything below looks up sheets by number.
    ASSERT_EQ(PdfPages(pdf), c.sheets);

    const int W = target->PageWidth(), H = target->PageHeight();
    const int perSheet = c.multi ? (c.orientation == PrintOrientation::Portrait ? 4 : 2) : 1;
    const std::vector<Word> words = PdfWords(pdf, kDpi);
    const int header = printer.FaxHeader().LineHeight, footer = printer.FaxFooter().LineHeight;
    for (int page = 1; page <= printer.FaxPageCount(); ++page) {
      SCOPED_TRACE("page " + std::to_string(page));
      // With four pages to a sheet, page 6 has q = 1 and sheet = 2: the top right cell of the
      // second sheet.
      const int q = (page - 1) % perSheet, sheet = (page - 1) / perSheet + 1;
      int left = 0, top = 0, right = W, bottom = H;
      if (c.multi) {
        right /= 2;
        if (c.orientation == PrintOrientation::Portrait) bottom /= 2;
        // `left` must take the halved `right` before that is doubled. On a 1700 x 2200 portrait
        // sheet, page 4 (q = 3) gets x from 850 to 1700 and y from 1100 to 2200.
        if (q % 2 == 1) left = right, right *= 2;
        if (q >= 2) top = bottom, bottom *= 2;
      }
      left += 2, top += 2, right -= 2, bottom -= 2;
      // "FILE: name" in the header's box, "PAGE: n of N" in the footer's.
      bool file = false, pageWord = false;
      for (const Word& w : words) {
        // One pixel of slack on each side absorbs the rounding from points to device pixels.
        if (w.sheet != sheet || w.xMin < left - 1 || w.xMax > right + 1) continue;
        if (w.text == "FILE:" && w.yMin >= top - 1 && w.yMax <= top + header + 1) file = true;
        if (w.text == "PAGE:" && w.yMin >= bottom - footer - 1 && w.yMax <= bottom + 1) pageWord = true;
      }
      EXPECT_TRUE(file);
      EXPECT_TRUE(pageWord);
      if (page > 3 && !c.multi) continue;
      // The page's pixels at the cell's top left under the header, of the fitted size.
      const int x0 = left, y0 = top + header + 3;
      // The expected size comes from the printer's own fitting, so what is checked here is where
      // the image lands and what its pixels are. Header and footer each take their line height
      // plus three.
      const QSize want = TVelCustomFaxPrinter::FittedSize(psFitToPage, 1728, 2200, right - left,
                                                          bottom - footer - 3 - y0);
      const Pgm sheetPixels = RenderSheet(dir, pdf, sheet, kDpi);
      // The sheet's size in points may round down by a device pixel. The cell's inset of two keeps
      // the stray scan below inside the raster even then.
      ASSERT_GE(sheetPixels.width, W - 1);
      ASSERT_GE(sheetPixels.height, H - 1);
      // Decoding by libtiff and scaling pixel by pixel share no code with the printer's own path,
      // so an error there cannot cancel itself out.
      const InkGrid ref = ReferenceScale(LibtiffPage(c.fax, page, 2200), want.width(), want.height());
      // poppler resamples the image on its own grid, so a pixel at an ink edge may take its
      // neighbour's value; anything else differing is a real fault.
      int edge = 0, wrong = 0;
      // Clamping lets the neighbour search run over the image's border, where it sees the border
      // pixel again.
      const auto refAt = [&](int x, int y) {
        return ref[static_cast<std::size_t>(std::clamp(y, 0, want.height() - 1))]
                  [static_cast<std::size_t>(std::clamp(x, 0, want.width() - 1))];
      };
      for (int y = 0; y < want.height() && y0 + y < sheetPixels.height; ++y)
        for (int x = 0; x < want.width() && x0 + x < sheetPixels.width; ++x) {
          const bool seen = sheetPixels.Ink(x0 + x, y0 + y);
          if (seen == refAt(x, y)) continue;
          bool neighbour = false;
          // The centre is visited too but cannot match, since it already differs from what was
          // seen.
          for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) neighbour |= refAt(x + dx, y + dy) == seen;
          ++(neighbour ? edge : wrong);
        }
      EXPECT_EQ(wrong, 0) << want.width() << "x" << want.height() << " at " << x0 << "," << y0;
      // One pixel in ten thousand may differ at edges: 150 for an image of 1000 x 1500.
      EXPECT_LE(edge, want.width() * want.height() / 10000);
      // Nothing inked right of or below the image inside the cell, up to the footer's rule.
      int stray = 0;
      // The scan starts one column past the image's right edge, leaving room for poppler's
      // rounding there.
      for (int y = y0; y < bottom - footer - 4; ++y)
        for (int x = x0 + want.width() + 1; x < right - 1; ++x) stray += sheetPixels.Ink(x, y);
      EXPECT_EQ(stray, 0);
    }
  }
}

TEST_F(PrinterPdf, AbortLeavesNoFileAndTheOldOneUnchanged) {
  const std::string pdf = dir.File("out.pdf");
  const Bytes old{'%', 'o', 'l', 'd'};
  dir.Write("out.pdf", old);
  auto target = std::shared_ptr<PrintTarget>(MakePdfPrintTarget(pdf, kDpi));
  QObject form;
  auto* status = new TVelFaxPrinterStatus(&form);
  // The form owns both components, and the printer finds the status display through this common
  // owner.
  auto* printer = new TVelFaxPrinter(&form);
  printer->SetPrintTarget(target);
  printer->SetFileName(Fax(5));
  // The click comes from a pumped message in the middle of the job, as a user's would. By page 2
  // the target already holds a drawn sheet that has to be discarded.
  PumpScript() = [&] {
    if (printer->PrintingPage() == 2 && printer->PrintState() == prgConverting) status->Window()->AbortButton()->click();
  };
  printer->PrintFaxPages();
  // The script refers to locals of this test, which die before the fixture's ScriptedYield would
  // clear it.
  PumpScript() = nullptr;
  EXPECT_EQ(ReadFileBytes(pdf), old);
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(pdf).parent_path()))
    EXPECT_NE(e.path().filename().string().rfind(".out.pdf", 0), 0u) << "temporary file left: " << e.path();
}

TEST_F(PrinterPdf, MissingFolderFailsTheJob) {
  auto target = std::shared_ptr<PrintTarget>(MakePdfPrintTarget(dir.File("no/such/out.pdf"), kDpi));
  TVelFaxPrinter printer;
  printer.SetPrintTarget(target);
  printer.SetFileName(Fax(1));
  std::vector<TFaxPLCode> log;
  printer.OnFaxPrintLog = [&](QObject*, TFaxPLCode c) { log.push_back(c); };
  try {
    printer.PrintFaxPages();
    ADD_FAILURE() << "no exception";
  } catch (const VelIOError& e) {
    EXPECT_EQ(e.ioResult(), 3);
  }
  // A target that cannot be opened still counts as a started job, so the log gets its closing
  // entry, exactly once.
  EXPECT_EQ(log, (std::vector<TFaxPLCode>{plcStarted, plcFailed}));
  // The missing folder is reported, not created.
  EXPECT_FALSE(std::filesystem::exists(dir.File("no")));
}

}  // namespace
}  // namespace vel::test
