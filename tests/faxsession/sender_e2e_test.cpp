// Whole send sessions over tools/faxline: our sender on spandsp's Class 1 modem, spandsp's
// T.30 terminal answering and writing what it received to a TIFF file, which libtiff reads.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "faxsession/engine_util.h"
#include "faxsession/sender.h"
#include "platform/comm/posix_serial_port.h"
#include "tests/faxsession/faxline_rig.h"
#include "tests/faxsession/sender_pages.h"
#include "tests/faxsession/sender_rig.h"

namespace vel {
namespace {

using test::Row;

// The pages of a received TIFF, as rows of 1728 pixels (a set bit black).
std::vector<std::vector<Row>> ReadTiffPages(const std::string& path) {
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
      Row r(buf.begin(), buf.begin() + std::min<std::size_t>(buf.size(), test::kRowBytes));
      if (photometric == PHOTOMETRIC_MINISBLACK)
        for (auto& b : r) b = static_cast<std::uint8_t>(~b);
      rows.push_back(r);
    }
    pages.push_back(rows);
  } while (TIFFReadDirectory(t));
  TIFFClose(t);
  return pages;
}

std::vector<Row> RowsOf(const test::RasterPage& p) { return p.rows; }

class SenderLine : public ::testing::Test {
 protected:
  // Runs one send session over a faxline with `options`; the report afterwards.
  std::string RunCall(Faxline& line, const std::vector<test::SenderJob>& jobs, std::uint16_t bps = 14400,
                      int seconds = 150) {
    EXPECT_TRUE(line.WaitForLink()) << "faxline did not make its pseudo-terminal";
    PosixSerialPort port;
    port.SetDeviceName(line.link());
    port.SetBaud(19200);
    port.SetOutSize(8192);
    EXPECT_EQ(port.OpenPort(), 0);
    rig_ = std::make_unique<test::SenderRig>(port);
    TFaxSender* s = rig_->sender;
    s->HeaderLine = "$I Page $P of $N";
    rig_->modem().DesiredBPS = bps;
    rig_->session().FaxClass = fcClass1;
    rig_->jobs = jobs;
    configure_(*rig_);
    rig_->Launch();
    EXPECT_TRUE(rig_->RunUntilFinish(seconds)) << "no finish";
    port.ClosePort();
    return line.Report(30);
  }

  std::function<void(test::SenderRig&)> configure_ = [](test::SenderRig&) {};
  std::unique_ptr<test::SenderRig> rig_;
};

TEST_F(SenderLine, APFCoverAndTwoPagesReachTheTerminalWithHeaderLines) {
  if (!FaxlineBuilt()) GTEST_SKIP() << "tools/faxline is not built";
  Faxline line({"--far", "answer", "--rx-tiff", "@DIR/rx.tif"});
  const auto cover = test::PatternPage(60, 0), p1 = test::PatternPage(120, 1), p2 = test::PatternPage(90, 2);
  const std::string fax = (line.dir() / "fax.apf").string(), coverFile = (line.dir() / "cover.APF").string();
  test::WriteAPFPages(fax, {p1, p2});
  test::WriteAPFPages(coverFile, {cover});
  std::ifstream before(fax, std::ios::binary);
  const std::string original((std::istreambuf_iterator<char>(before)), {});

  const std::string report = RunCall(line, {{"5551234", fax, coverFile}});
  EXPECT_EQ(rig_->finishCode, 0) << report;
  EXPECT_EQ(rig_->logs, (std::vector<int>{1, 2}));
  EXPECT_TRUE(rig_->errors.empty());
  EXPECT_EQ(TrimLine(ReportValue(report, "remote_id")), "VEL TEST");
  EXPECT_EQ(ReportValue(report, "bit_rate"), "14400") << report;
  if (std::getenv("VEL_KEEP_LOG")) std::filesystem::copy_file(line.dir() / "faxline.log", std::getenv("VEL_KEEP_LOG"), std::filesystem::copy_options::overwrite_existing);

  const auto pages = ReadTiffPages((line.dir() / "rx.tif").string());
  ASSERT_EQ(pages.size(), 3u) << report;
  const std::vector<std::vector<Row>> want = {
      test::ExpectedPage("VEL TEST Page 1 of 3", RowsOf(cover)),
      test::ExpectedPage("VEL TEST Page 2 of 3", RowsOf(p1)),
      test::ExpectedPage("VEL TEST Page 3 of 3", RowsOf(p2)),
  };
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(pages[i].size(), want[i].size()) << "page " << i + 1;
    EXPECT_EQ(test::FirstDifferentRow(pages[i], want[i]), -1) << "page " << i + 1;
  }
  std::ifstream after(fax, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(after)), {}), original);
}

TEST_F(SenderLine, TextCoverIsSentInTheStandardFont) {
  if (!FaxlineBuilt()) GTEST_SKIP() << "tools/faxline is not built";
  Faxline line({"--far", "answer", "--rx-tiff", "@DIR/rx.tif"});
  const auto p1 = test::PatternPage(80, 3);
  const std::string fax = (line.dir() / "fax.apf").string(), coverFile = (line.dir() / "cover.txt").string();
  test::WriteAPFPages(fax, {p1});
  std::ofstream(coverFile) << "To: the lab\r\n\nPages: $N\n";

  const std::string report = RunCall(line, {{"5551234", fax, coverFile}});
  EXPECT_EQ(rig_->finishCode, 0) << report;
  EXPECT_EQ(rig_->logs, (std::vector<int>{1, 2}));

  std::vector<Row> coverBody;
  for (const char* text : {"To: the lab", "", "Pages: 2"})
    for (Row& r : test::TextRows(text, 48)) coverBody.push_back(r);
  const auto pages = ReadTiffPages((line.dir() / "rx.tif").string());
  ASSERT_EQ(pages.size(), 2u) << report;
  const auto wantCover = test::ExpectedPage("VEL TEST Page 1 of 2", coverBody);
  EXPECT_EQ(pages[0].size(), wantCover.size());
  EXPECT_EQ(test::FirstDifferentRow(pages[0], wantCover), -1);
  const auto wantPage = test::ExpectedPage("VEL TEST Page 2 of 2", RowsOf(p1));
  EXPECT_EQ(test::FirstDifferentRow(pages[1], wantPage), -1);
}

}  // namespace
}  // namespace vel
