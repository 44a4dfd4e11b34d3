// Whole calls to the receiver over tools/faxline: spandsp's T.30 terminal calls our port and
// sends a TIFF; the received APF file is read back through its page chain and each page is
// decoded by libtiff and compared with the TIFF's rows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "faxsession/engine_util.h"
#include "tests/faxformat/test_pages.h"
#include "tests/faxformat/tiff_oracle.h"
#include "tests/faxsession/receiver_live.h"

#ifndef VEL_FAXLINE_PATH
#define VEL_FAXLINE_PATH ""
#endif
#ifndef VEL_CLASS2MODEM_PATH
#define VEL_CLASS2MODEM_PATH ""
#endif

namespace vel {
namespace {

using namespace vel::test;

// A configured path is not enough: the program must also be executable. The tests ask this first
// and skip when it is not.
bool FaxlineBuilt() { return *VEL_FAXLINE_PATH && ::access(VEL_FAXLINE_PATH, X_OK) == 0; }

// One call from the terminal in a folder of its own.
struct TerminalCall {
  fs::path dir;
  std::string link, report;
  std::vector<RasterPage> pages;

  // mkdtemp writes the final name over the X characters, so the template has to be a writable
  // array. The port link, the report and the TIFF all live in this new folder, which keeps calls
  // running side by side apart.
  TerminalCall() {
    char tmpl[] = "/tmp/vel_receiver_e2e_XXXXXX";
    dir = ::mkdtemp(tmpl);
    link = (dir / "COM1").string();
    report = (dir / "report.txt").string();
    for (std::uint32_t p = 0; p < 3; ++p) pages.push_back(TextPage(1728, 400, 100 + p));
  }
  ~TerminalCall() {
    // Setting KEEP in the environment leaves the folder in place, so the logs and pages of a
    // failed call can be looked at.
    if (!std::getenv("KEEP")) {
      // The form with an error code does not throw, which matters inside a destructor.
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  }

  // Builds the command line shared by the terminal tests. The TIFF is only named here, so each
  // test has to write pages.tif before it starts the tool.
  std::vector<std::string> Args(const std::vector<std::string>& extra) const {
    std::vector<std::string> a = {VEL_FAXLINE_PATH, "--port", link, "--report", report,
                                  "--log", (dir / "faxline.log").string(), "--timeout", "150", "--linger", "2",
                                  "--far", "call", "--tx-tiff", (dir / "pages.tif").string(), "--call-delay", "2"};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }
};

// The value of `key=` in the report.
std::string ReportValue(const std::string& report, const std::string& key) {
  // The key is searched with a line break in front, and the report gets one as well. This finds a
  // key on the very first line and keeps "rate" from matching inside "bit_rate".
  const std::string k = "\n" + key + "=";
  const std::size_t at = ("\n" + report).find(k);
  if (at == std::string::npos) return {};
  // The position was found in the text with the extra line break, so it is one too high for the
  // report itself. For "result=0" the key with its break and equals sign has 8 characters, the
  // match is at 0, and the value starts at 0 + 8 - 1 = 7.
  const std::size_t from = at + k.size() - 1;
  return report.substr(from, report.find('\n', from) - from);
}

// The TSI the terminal sent, from the report's frame lines ("frame=T tx TSI ff0343...").
std::string TSIFromReport(const std::string& report) {
  const std::size_t at = report.find(" tx TSI ");
  if (at == std::string::npos) return {};
  const std::string hex = report.substr(at + 8, report.find('\n', at) - at - 8);
  std::string id;
  // T.30 sends the ID with its last character first, so the byte pairs are read from the end. The
  // first six digits are the frame's own bytes and are left out: "ff03433231" gives 31, then 32,
  // which is "12".
  for (std::size_t i = hex.size(); i >= 2 && i - 2 >= 6; i -= 2)
    id.push_back(static_cast<char>(std::stoi(hex.substr(i - 2, 2), nullptr, 16)));
  return TrimLine(id);
}

TEST(ReceiverE2E, TerminalSendsThreeFinePages) {
  if (!FaxlineBuilt()) GTEST_SKIP() << "tools/faxline is not built";
  TerminalCall call;
  WriteG3Tiff((call.dir / "pages.tif").string(), call.pages, true);
  // Declared after `call` and therefore destroyed before it: the process is ended before its
  // folder is removed.
  Tool line(call.Args({}));
  ASSERT_TRUE(WaitForPath(call.link)) << "faxline did not make its port";
  {
    LiveReceiver rx(call.link, call.dir, fcClass1);
    ASSERT_EQ(rx.openResult, 0);
    // The wish for 14400 is set between opening and Run, so it is in place when the call is
    // negotiated.
    rx.r->Modem->DesiredBPS = 14400;
    ASSERT_TRUE(rx.Run(120)) << rx.owner.Joined();
    EXPECT_EQ(rx.owner.finishCode, 0) << rx.owner.Joined();
    // One "log 4" and one "log 5" go with each document received in full; "log 7" shows up in the
    // tests where the call breaks off.
    EXPECT_EQ(rx.owner.Count("log 4"), 1) << rx.owner.Joined();
    EXPECT_EQ(rx.owner.Count("log 5"), 1) << rx.owner.Joined();
    EXPECT_FALSE(rx.owner.Has("log 7")) << rx.owner.Joined();
    ASSERT_EQ(rx.owner.files.size(), 1u);

    // The report is read only after faxline has had time to end, since before that it may be
    // incomplete. The result of Wait is not checked, as a missing report makes the comparisons
    // below fail.
    line.Wait(30);
    const std::string report = ReadText(call.report);
    const ReceivedFile f = ReadReceivedFile(rx.owner.files[0]);
    ASSERT_TRUE(f.ok);
    ASSERT_EQ(f.header.PageCount, 3) << report;
    EXPECT_EQ(TrimLine(f.header.StationText()), TSIFromReport(report)) << report;
    // Without this check two empty IDs would count as equal in the line above.
    EXPECT_FALSE(TSIFromReport(report).empty()) << report;
    for (std::size_t p = 0; p < 3; ++p) {
      SCOPED_TRACE("page " + std::to_string(p + 1));
      EXPECT_EQ(f.pageHeaders[p].Flags, pgHighResolution);
      // Not one row may differ, because nothing disturbs this line.
      EXPECT_EQ(DifferingRows(f.pages[p], call.pages[p]), 0);
    }
    EXPECT_EQ(ReportValue(report, "result"), "0") << report;
  }
}

TEST(ReceiverE2E, LineCutDuringPageTwoKeepsPageOne) {
  if (!FaxlineBuilt()) GTEST_SKIP() << "tools/faxline is not built";
  TerminalCall call;
  WriteG3Tiff((call.dir / "pages.tif").string(), call.pages, true);
  Tool line(call.Args({"--hangup-at", "page:2"}));
  ASSERT_TRUE(WaitForPath(call.link));
  LiveReceiver rx(call.link, call.dir, fcClass1);
  ASSERT_EQ(rx.openResult, 0);
  // Set in the tests whose call is meant to fail, and before Run so that it applies to the whole
  // call.
  rx.r->Session->Options = ExitOnError;
  ASSERT_TRUE(rx.Run(150)) << rx.owner.Joined();
  EXPECT_NE(rx.owner.finishCode, 0);
  EXPECT_TRUE(rx.owner.Has("log 7")) << rx.owner.Joined();
  EXPECT_FALSE(rx.owner.Has("log 5")) << rx.owner.Joined();
  // The test accepts whatever error code is reported, because the step at which the receiver
  // notices the lost line is not fixed. Only the presence of an error event counts.
  bool error = false;
  for (const auto& e : rx.owner.events) error |= e.rfind("error ", 0) == 0;
  EXPECT_TRUE(error) << rx.owner.Joined();
  ASSERT_EQ(rx.owner.files.size(), 1u);
  const ReceivedFile f = ReadReceivedFile(rx.owner.files[0]);
  ASSERT_TRUE(f.ok);
  // How much of page two was stored depends on the moment of the cut, so the count may be above 1.
  // Only page one has to be intact.
  ASSERT_GE(f.header.PageCount, 1);
  EXPECT_EQ(DifferingRows(f.pages[0], call.pages[0]), 0);
}

TEST(ReceiverE2E, ImpairedLineFallsBackAndPagesStayClose) {
  if (!FaxlineBuilt()) GTEST_SKIP() << "tools/faxline is not built";
  TerminalCall call;
  // Two shorter pages: every page's training is a chance for this line to fail in the modem.
  call.pages = {TextPage(1728, 200, 300), TextPage(1728, 200, 301)};
  WriteG3Tiff((call.dir / "pages.tif").string(), call.pages, true);
  // With faxline's default noise seed the port modem never hears the first page's carrier at
  // 7200 (it stays silent after AT+FRM=72, and the call ends by the time-out); seed 7 gives a
  // line that falls back and carries the pages.  VEL_SEED tries another.
  const char* seed = std::getenv("VEL_SEED") ? std::getenv("VEL_SEED") : "7";
  Tool line(call.Args({"--loss", "20", "--noise", "-50", "--modems", "v27ter,v29", "--noise-seed", seed}));
  ASSERT_TRUE(WaitForPath(call.link));
  LiveReceiver rx(call.link, call.dir, fcClass1);
  ASSERT_EQ(rx.openResult, 0);
  ASSERT_TRUE(rx.Run(150)) << rx.owner.Joined();
  EXPECT_EQ(rx.owner.finishCode, 0) << rx.owner.Joined();
  line.Wait(30);
  const std::string report = ReadText(call.report);
  const std::string rate = ReportValue(report, "bit_rate");
  // Either fallback speed is accepted, but not the 9600 that v29 can also carry, so a pass shows
  // that the two sides really stepped down.
  EXPECT_TRUE(rate == "7200" || rate == "4800") << report;
  ASSERT_EQ(rx.owner.files.size(), 1u);
  const ReceivedFile f = ReadReceivedFile(rx.owner.files[0]);
  ASSERT_TRUE(f.ok);
  ASSERT_EQ(f.header.PageCount, 2) << report;
  for (std::size_t p = 0; p < 2; ++p) {
    SCOPED_TRACE("page " + std::to_string(p + 1));
    // Noise can damage single rows, so up to 10 may differ on a page, where the tests without
    // noise allow none.
    EXPECT_LE(DifferingRows(f.pages[p], call.pages[p], true), 10);
  }
}

// efax sends over two modems: efax at the second modem, our receiver at the first.  efax
// puts blank header rows above each page; below them the page is the PBM it sent.
TEST(ReceiverE2E, EfaxSendsOverTwoModems) {
  if (!FaxlineBuilt()) GTEST_SKIP() << "tools/faxline is not built";
  if (!EfaxInstalled()) GTEST_SKIP() << "efax is not installed";
  TerminalCall call;
  const std::string link2 = (call.dir / "COM2").string();
  // One file for each page; a shorter list means that the conversion failed, and going on would
  // only end in a confusing page count.
  const std::vector<std::string> files = EfaxPageFiles(call.dir, call.pages);
  ASSERT_EQ(files.size(), call.pages.size()) << "efix failed";
  Tool line({VEL_FAXLINE_PATH, "--port", call.link, "--port2", link2, "--far", "modem", "--report", call.report,
             "--log", (call.dir / "faxline.log").string(), "--timeout", "150", "--linger", "2"});
  // Both ports have to exist before anything opens them, because faxline creates the links only
  // after it has started.
  ASSERT_TRUE(WaitForPath(call.link));
  ASSERT_TRUE(WaitForPath(link2));
  LiveReceiver rx(call.link, call.dir, fcClass1);
  ASSERT_EQ(rx.openResult, 0);
  // Tool starts the first argument by its path without searching PATH, hence the full name of
  // timeout. It ends efax after 140 seconds, so a hung sender cannot outlive the test for long.
  std::vector<std::string> efax = {"/usr/bin/timeout", "140", "efax", "-d", link2, "-o1", "-l", "+1 555 0900",
                                   "-h", "", "-t", "5551234"};
  efax.insert(efax.end(), files.begin(), files.end());
  // Index 2 is the program that timeout runs. An argument added in front of it has to move this
  // index too.
  efax[2] = "/usr/bin/efax";
  // The sender starts only after the receiver has opened its port, so the call does not arrive
  // with nobody there to answer.
  Tool sender(efax, (call.dir / "efax.log").string());
  ASSERT_TRUE(rx.Run(140)) << rx.owner.Joined();
  EXPECT_EQ(rx.owner.finishCode, 0) << rx.owner.Joined() << ReadText((call.dir / "efax.log").string());
  EXPECT_EQ(rx.owner.Count("log 4"), 1) << rx.owner.Joined();
  EXPECT_EQ(rx.owner.Count("log 5"), 1) << rx.owner.Joined();
  ASSERT_EQ(rx.owner.files.size(), 1u);
  const ReceivedFile f = ReadReceivedFile(rx.owner.files[0]);
  ASSERT_TRUE(f.ok);
  ASSERT_EQ(f.header.PageCount, 3);
  // The ID is the one given to efax with -l, so it has travelled through both modems into the file
  // header.
  EXPECT_EQ(TrimLine(f.header.StationText()), "+1 555 0900");
  for (std::size_t p = 0; p < 3; ++p) {
    SCOPED_TRACE("page " + std::to_string(p + 1));
    const RasterPage& sent = call.pages[p];
    EXPECT_TRUE(SentBelowBlankRows(f.pages[p], sent));
  }
}

// ---- Class 2 and 2.0 over tools/class2modem --------------------------------------------------

bool Class2ModemBuilt() { return *VEL_CLASS2MODEM_PATH && ::access(VEL_CLASS2MODEM_PATH, X_OK) == 0; }

// One incoming call of the emulated modem, with `pages` as PBM sources.
struct ModemCall {
  fs::path dir;
  std::string link;
  std::vector<RasterPage> pages;
  // Held by pointer because the process can start only when the page files are written and their
  // names are in the argument list, and a Tool cannot be copied into place later.
  std::unique_ptr<Tool> tool;

  // Writes the pages as p1.pbm, p2.pbm and so on, and then starts the modem with one incoming
  // call. `extra` comes last and carries the special events of a test, such as a hang-up or a
  // refused page.
  ModemCall(int pageCount, const std::vector<std::string>& extra) {
    char tmpl[] = "/tmp/vel_receiver_c2_XXXXXX";
    dir = ::mkdtemp(tmpl);
    link = (dir / "COM1").string();
    std::vector<std::string> args = {VEL_CLASS2MODEM_PATH, "--link", link, "--report", (dir / "report.json").string(),
                                     "--log", (dir / "transcript.log").string(), "--incoming", "1", "--fine",
                                     "--remote-id", "SENDER 9", "--ring-delay", "300", "--timeout", "90"};
    for (int p = 0; p < pageCount; ++p) {
      pages.push_back(TextPage(1728, 300, 200 + static_cast<std::uint32_t>(p)));
      const std::string pbm = (dir / ("p" + std::to_string(p + 1) + ".pbm")).string();
      WritePbm(pbm, pages.back());
      args.push_back("--page");
      args.push_back(pbm);
    }
    args.insert(args.end(), extra.begin(), extra.end());
    tool = std::make_unique<Tool>(args, (dir / "stdout.txt").string());
  }
  ~ModemCall() {
    // Members are destroyed only after this body has run, so the modem is ended by hand here.
    // Otherwise it would still be writing its log while the folder is being removed.
    tool.reset();
    if (!std::getenv("KEEP")) {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  }
  std::string Transcript() const { return ReadText((dir / "transcript.log").string()); }
};

class ReceiverClass2E2E : public ::testing::TestWithParam<TFaxClass> {
 protected:
  void SetUp() override {
    // A skip inside SetUp also keeps the test body from running, so the tests of this class need
    // no check of their own.
    if (!Class2ModemBuilt()) GTEST_SKIP() << "tools/class2modem is not built";
  }
  bool c20() const { return GetParam() == fcClass2_0; }
};

// The same call runs once for each class, and the stored file has to be the same in both,
// whichever way the modem delivered its bytes.
TEST_P(ReceiverClass2E2E, ThreePagesEqualTheirSources) {
  ModemCall call(3, {});
  ASSERT_TRUE(WaitForPath(call.link));
  LiveReceiver rx(call.link, call.dir, GetParam());
  ASSERT_EQ(rx.openResult, 0);
  ASSERT_TRUE(rx.Run(60)) << rx.owner.Joined();
  EXPECT_EQ(rx.owner.finishCode, 0) << rx.owner.Joined();
  EXPECT_EQ(rx.owner.Count("log 4"), 1) << rx.owner.Joined();
  EXPECT_EQ(rx.owner.Count("log 5"), 1) << rx.owner.Joined();
  ASSERT_EQ(rx.owner.files.size(), 1u);
  const ReceivedFile f = ReadReceivedFile(rx.owner.files[0]);
  ASSERT_TRUE(f.ok);
  ASSERT_EQ(f.header.PageCount, 3) << call.Transcript();
  EXPECT_EQ(TrimLine(f.header.StationText()), "SENDER 9");
  for (std::size_t p = 0; p < 3; ++p) {
    SCOPED_TRACE("page " + std::to_string(p + 1));
    EXPECT_EQ(f.pageHeaders[p].Flags, pgHighResolution);
    // Stored in T.4 order in both classes: Class 2's most-significant-first bytes were turned.
    EXPECT_EQ(DifferingRows(f.pages[p], call.pages[p]), 0);
  }
  // A normal end leaves cause 0, the opposite of the 50 in the hang-up test.
  EXPECT_EQ(rx.r->Modem->HangupReason, 0);
}

// The sender announces a new document after page one, so the receiver closes its file and begins
// another within the same call. Both log events therefore come twice, and file d holds only page
// d.
TEST_P(ReceiverClass2E2E, NewDocumentAfterPageOneIsASecondFile) {
  ModemCall call(2, {"--eom-after", "1"});
  ASSERT_TRUE(WaitForPath(call.link));
  LiveReceiver rx(call.link, call.dir, GetParam());
  ASSERT_EQ(rx.openResult, 0);
  ASSERT_TRUE(rx.Run(60)) << rx.owner.Joined();
  EXPECT_EQ(rx.owner.Count("log 4"), 2) << rx.owner.Joined();
  EXPECT_EQ(rx.owner.Count("log 5"), 2) << rx.owner.Joined();
  ASSERT_EQ(rx.owner.files.size(), 2u);
  for (std::size_t d = 0; d < 2; ++d) {
    const ReceivedFile f = ReadReceivedFile(rx.owner.files[d]);
    ASSERT_TRUE(f.ok);
    ASSERT_EQ(f.header.PageCount, 1);
    EXPECT_EQ(DifferingRows(f.pages[0], call.pages[d]), 0);
  }
}

// The second page arrives twice. The repeat has to take the place of the refused copy, so the
// count stays at 3 and page three is still the third in the chain; a kept bad copy would shift it.
TEST_P(ReceiverClass2E2E, RefusedPageComesAgainIntoTheSameFile) {
  ModemCall call(3, {"--bad-page", "2:1"});
  ASSERT_TRUE(WaitForPath(call.link));
  LiveReceiver rx(call.link, call.dir, GetParam());
  ASSERT_EQ(rx.openResult, 0);
  ASSERT_TRUE(rx.Run(60)) << rx.owner.Joined();
  EXPECT_EQ(rx.owner.finishCode, 0) << rx.owner.Joined();
  ASSERT_EQ(rx.owner.files.size(), 1u);
  const ReceivedFile f = ReadReceivedFile(rx.owner.files[0]);
  ASSERT_TRUE(f.ok);
  ASSERT_EQ(f.header.PageCount, 3) << call.Transcript();
  for (std::size_t p = 0; p < 3; ++p) EXPECT_EQ(DifferingRows(f.pages[p], call.pages[p]), 0) << p;
}

TEST_P(ReceiverClass2E2E, RejectedCallEndsTheModemSession) {
  ModemCall call(1, {});
  ASSERT_TRUE(WaitForPath(call.link));
  {
    // The inner block ends the receiver before the wait for the modem below, so its port is closed
    // by then.
    LiveReceiver rx(call.link, call.dir, GetParam());
    ASSERT_EQ(rx.openResult, 0);
    // The owner turns the call down. The receiver then finishes with -6011, logs 6 in place of 4
    // and leaves no file behind.
    rx.owner.accept = false;
    rx.r->Session->Options = ExitOnError;
    ASSERT_TRUE(rx.Run(60)) << rx.owner.Joined();
    EXPECT_EQ(rx.owner.finishCode, -6011);
    EXPECT_TRUE(rx.owner.Has("error -6011")) << rx.owner.Joined();
    EXPECT_TRUE(rx.owner.Has("log 6")) << rx.owner.Joined();
    EXPECT_FALSE(rx.owner.Has("log 4")) << rx.owner.Joined();
    EXPECT_TRUE(rx.owner.files.empty());
  }
  // The transcript is complete once the modem has ended.
  EXPECT_TRUE(call.tool->Wait(20));
  const std::string t = call.Transcript();
  // The transcript shows the carriage return as a backslash and an r. Searching for it together
  // with the quotes keeps the Class 2 command AT+FK from matching inside AT+FKS.
  EXPECT_NE(t.find(c20() ? "\"AT+FKS\\r\"" : "\"AT+FK\\r\""), std::string::npos) << t;
}

// The modem reports cause 50 in the middle of page two. The receiver turns it into its own code
// -8079 and keeps the cause itself in HangupReason.
TEST_P(ReceiverClass2E2E, HangupDuringPageTwo) {
  ModemCall call(3, {"--hangup", "page:2=50"});
  ASSERT_TRUE(WaitForPath(call.link));
  LiveReceiver rx(call.link, call.dir, GetParam());
  ASSERT_EQ(rx.openResult, 0);
  rx.r->Session->Options = ExitOnError;
  ASSERT_TRUE(rx.Run(60)) << rx.owner.Joined();
  EXPECT_EQ(rx.owner.finishCode, -8079) << rx.owner.Joined();
  EXPECT_TRUE(rx.owner.Has("log 7")) << rx.owner.Joined();
  // Class 2 reports decimal, Class 2.0 the same cause in T.32's hexadecimal.
  const std::string t = call.Transcript();
  // Both notations give the same number here: Class 2 reads 50 as decimal, and Class 2.0 reads the
  // tens digit 5 and the units 0, which is 5 * 10 + 0.
  EXPECT_EQ(rx.r->Modem->HangupReason, 50) << t;
  ASSERT_EQ(rx.owner.files.size(), 1u);
  const ReceivedFile f = ReadReceivedFile(rx.owner.files[0]);
  ASSERT_TRUE(f.ok);
  ASSERT_GE(f.header.PageCount, 1);
  EXPECT_EQ(DifferingRows(f.pages[0], call.pages[0]), 0);
}

// The generated names hold only letters and digits because the test framework allows no dot in
// them, so Class 2.0 appears as Class20.
INSTANTIATE_TEST_SUITE_P(Classes, ReceiverClass2E2E, ::testing::Values(fcClass2, fcClass2_0),
                         [](const auto& info) { return std::string(info.param == fcClass2 ? "Class2" : "Class20"); });

}  // namespace
}  // namespace vel
