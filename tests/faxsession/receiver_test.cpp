// The receiver on FakePort with a virtual clock: a scripted Class 1 modem (replies keyed to
// the commands and frames the receiver writes) and an owner window on the test thread that
// names the files and records every notification.  Received files are read back through
// their page chain and decoded by libtiff and by our unpacker.
#include "faxsession/receiver.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "faxformat/g3_decode.h"
#include "faxformat/unpack.h"
#include "faxsession/class1_frames.h"
#include "faxsession/engine_util.h"
#include "faxsession/modem.h"
#include "faxsession/session.h"
#include "platform/comm/fake_port.h"
#include "platform/msg/message.h"
#include "tests/faxformat/test_pages.h"
#include "tests/faxformat/tiff_oracle.h"
#include "tests/faxformat/unpack_fixtures.h"
#include "tests/faxsession/receiver_live.h"

namespace vel {
namespace {

using namespace vel::test;

constexpr char kDLEc = 0x10;
constexpr char kETXc = 0x03;

// Builds a frame as the modem shows it: address FF, control 13 for the last frame of a turn or 03
// when more follow, the command byte, the info bytes, then DLE ETX. Info bytes are not DLE-doubled
// here, so none of them may be 0x10.
std::string Frame(bool final, std::uint8_t fcf, std::initializer_list<std::uint8_t> info = {}) {
  std::string f = {'\xFF', static_cast<char>(final ? 0x13 : 0x03), static_cast<char>(fcf)};
  for (std::uint8_t b : info) f.push_back(static_cast<char>(b));
  return f + kDLEc + kETXc;
}

// The control byte is 03, not final, because the DCS follows in the same turn. The ID goes through
// StationIDField, which gives the bytes in their order on the wire.
std::string TSIFrame(std::string_view id) {
  std::string f = {'\xFF', '\x03', '\x43'};
  for (std::uint8_t b : StationIDField(id)) f.push_back(static_cast<char>(b));
  return f + kDLEc + kETXc;
}

// DCS at 9600 (V.29) or 2400 (V.27 ter), 1728 pixels.
std::string DCSFrame(bool fine, bool at2400 = false) {
  // The second info byte carries the choice: 0x02 is set for both speeds, 0x04 selects 9600 and
  // 0x40 selects fine. Fine at 9600 gives 0x46, fine at 2400 gives 0x42. The speed must agree with
  // the AT+FRM= command that Script answers.
  const std::uint8_t rate = at2400 ? 0x00 : 0x04;
  return Frame(true, 0x83, {0x00, static_cast<std::uint8_t>(0x02 | rate | (fine ? 0x40 : 0)), 0x00});
}

// Data as a T.31 modem delivers it: DLE doubled, DLE ETX at the end.
std::string Delivered(const std::string& data, bool end = true) {
  std::string s;
  for (char c : data) {
    s.push_back(c);
    if (c == kDLEc) s.push_back(kDLEc);
  }
  if (end) s += std::string{kDLEc, kETXc};
  return s;
}

// One-dimensional T.4 of a raster page, EOL before every row, RTC at the end.
std::string CodePage(const RasterPage& page) {
  BitStream bits;
  for (const auto& row : page.rows) {
    bits.Eol();
    bool white = true;
    int run = 0;
    for (int x = 0; x < page.width; ++x) {
      // The leftmost pixel is the most significant bit and 1 means black: x = 9 reads bit 6 of
      // byte 1.
      const bool black = (row[static_cast<std::size_t>(x) >> 3] >> (7 - (x & 7))) & 1;
      if (black == !white) {
        ++run;
      } else {
        bits.Run(run, white);
        white = !white;
        run = 1;
      }
    }
    // The loop writes a run when the colour changes, so the run that reaches the right edge is
    // still pending here. Without it the row would come out short.
    bits.Run(run, white);
  }
  bits.Rtc();
  return std::string(bits.bytes().begin(), bits.bytes().end());
}

// Class 2 delivers each byte most significant bit first.
std::string Reversed(std::string data) {
  for (char& c : data) c = static_cast<char>(ReverseByteBits(static_cast<std::uint8_t>(c)));
  return data;
}

// A Class 1 call as the modem and the calling station play it.
struct Caller {
  std::string tsi = "CALLER ONE";
  bool fine = true;
  bool at2400 = false;
  std::string tcf = std::string(1728, '\0');
  std::vector<RasterPage> pages;
  // Indexed by page in Script, so it needs an entry for each page that is sent in full.
  std::vector<std::uint8_t> ppm;  // post-page command after each page (MPS 0x4F, EOP 0x2F ...)
  bool dcn = true;                // DCN after the last MCF (else nothing more)
  bool missFirstFrames = false;   // the first AT+FRH=3 hears nothing (the answer is retried)
  int stopAfterPages = -1;        // the AT+FRM= of this page (0-based) gets no answer
  int stallPage = -1;             // this page's data stops half-way
};

// Script the replies first, then call Start and Run, then check `events`, `files` and
// port.Written(). Replies registered for the same command are used up in the order they were
// registered, so the order of Respond calls is the order of the call.
class ReceiverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vel_receiver_XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    // The window has to exist before the receiver is created, because the receiver is given its
    // handle.
    window_ = std::make_unique<MessageWindow>(
        [this](WindowHandle, std::uint32_t m, std::uintptr_t w, std::intptr_t) { return Owner(m, w); });
    ASSERT_EQ(CreateFaxReceiver(r, "LOCAL ID", port.HandleNoOpen(), window_->handle()), 0);
    r->Session->FaxClass = fcClass1;
    port.Respond(std::string(kBuiltInInit) + "\r", "\r\nOK\r\n", 10);
    // Two selections of Class 1 are answered here without a ring. The third is the one made for a
    // call, and each test registers its own reply to it: with a RING, or quiet to leave the
    // receiver waiting.
    port.Respond("AT+FCLASS=1\r", "\r\nOK\r\n", 10);
    port.Respond("AT+FCLASS=1\r", "\r\nOK\r\n", 10);
    port.Respond("AT+FRM=?\r", "\r\n24,48,72,73,74,96,97,98,121,122,145,146\r\n\r\nOK\r\n", 10);
    // Replies registered with `true` stay in force and serve each later match. These commands
    // occur a varying number of times in a call, so they are not counted out.
    port.Respond("ATH\r", "\r\nOK\r\n", 10, true);
    port.Respond("AT\r\r", "\r\nOK\r\n", 10, true);
    port.Respond("AT+FTH=3\r", "\r\nCONNECT\r\n", 30, true);
  }
  // The order matters: the abort may leave notices for the owner window, and Owner hands `r` to
  // the receiver's functions, so the messages are pumped while the receiver still exists. The
  // folder goes last, once nothing writes to it.
  void TearDown() override {
    if (r && FaxSessionOpen(r)) AbortFaxSession(r);
    PumpMessages();
    FreeFaxReceiver(r);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::intptr_t Owner(std::uint32_t m, std::uintptr_t w) {
    switch (m) {
      case FXM_FILENAME: {
        // Names count up from rx1.apf with the number already handed out, so a second document in
        // a session gets rx2.apf and `files` lists them in order of arrival.
        const std::string name = (dir_ / ("rx" + std::to_string(files.size() + 1) + ".apf")).string();
        files.push_back(name);
        SetReceiveFileName(r, w, name);
        return 0;
      }
      case FXM_ACCEPT:
        return accept ? 1 : 0;
      case FXM_ERROR:
        TakeFaxNotice(r, m);
        events.push_back("error " + std::to_string(FaxCodeOfWParam(w)));
        errorAtMs.push_back(port.NowMs());
        return 0;
      case FXM_LOG:
        TakeFaxNotice(r, m);
        events.push_back("log " + std::to_string(w));
        return 0;
      case FXM_STATUS:
        TakeFaxNotice(r, m);
        return 0;
      case FXM_FINISH:
        events.push_back("finish " + std::to_string(FaxCodeOfWParam(w)));
        return 0;
      default:
        return 0;
    }
  }

  // Every reply of one call, keyed to what the receiver writes; the call rings once the
  // receiver has selected Class 1 for it.
  void Script(const Caller& c) {
    port.Respond("AT+FCLASS=1\r", "\r\nOK\r\n\r\nRING\r\n", 10);
    port.Respond("ATA\r", "\r\nCONNECT\r\n", 300);
    port.Respond("\x10\x03", "\r\nCONNECT\r\n", 30);  // after CSI
    // Counts the frame endings the receiver writes after the first CSI. Two pages need 4: DIS,
    // CFR, MCF, MCF. One page with a missed answer needs 5: DIS, the CSI of the retry, DIS again,
    // CFR, MCF.
    const int frameEnds = 2 + static_cast<int>(c.pages.size()) + (c.missFirstFrames ? 2 : 0);
    for (int i = 0; i < frameEnds; ++i) {
      // A CSI is not the last frame of its turn, so the modem replies CONNECT for the next one.
      // Only the second ending of a retried call is such a frame; the others end the turn and get
      // OK.
      if (c.missFirstFrames && i == 1) {
        port.Respond("\x10\x03", "\r\nCONNECT\r\n", 30);  // CSI of the retry
        continue;
      }
      port.Respond("\x10\x03", "\r\nOK\r\n", 30);  // DIS, CFR, MCF ...
    }
    const std::string connect = "\r\nCONNECT\r\n", ok = "\r\nOK\r\n";
    // This empty reply must be registered ahead of the TSI, so that the first AT+FRH=3 meets
    // silence and the one after the retry hears the caller.
    if (c.missFirstFrames) port.Respond("AT+FRH=3\r", "", 10);
    port.Respond("AT+FRH=3\r", connect + TSIFrame(c.tsi) + ok, 300);
    port.Respond("AT+FRH=3\r", connect + DCSFrame(c.fine, c.at2400) + ok, 300);
    const std::string frm = std::string("AT+FRM=") + (c.at2400 ? "24" : "96") + "\r";
    port.Respond(frm, connect + Delivered(c.tcf) + "\r\nNO CARRIER\r\n", 200);
    for (std::size_t p = 0; p < c.pages.size(); ++p) {
      // The pages before this one are already scripted with their post-page commands. Leaving now
      // means that the next AT+FRM= meets silence, and that no DCN follows either.
      if (static_cast<int>(p) == c.stopAfterPages) return;
      if (static_cast<int>(p) == c.stallPage) {
        // Half of the coded bytes come, with neither DLE ETX nor NO CARRIER, so the receiver stays
        // in the page and has to time out or be aborted.
        const std::string coded = CodePage(c.pages[p]);
        port.Respond(frm, connect + Delivered(coded.substr(0, coded.size() / 2), false), 200);
        return;
      }
      port.Respond(frm, connect + Delivered(CodePage(c.pages[p])) + "\r\nNO CARRIER\r\n", 200);
      port.Respond("AT+FRH=3\r", connect + Frame(true, c.ppm[p]) + ok, 300);
    }
    if (c.dcn)
      port.Respond("AT+FRH=3\r", connect + Frame(true, 0xFB) + ok, 300);
    else
      port.Respond("AT+FRH=3\r", "", 10);
  }

  // A Class 2 call from "C2 CALLER" (fine, 9600): the set-up, a ring, then each page with the
  // report lines the modem gives after its data, then the hang-up report.
  void ScriptClass2Call(const std::vector<RasterPage>& pages, const std::vector<std::string>& reports) {
    r->Session->FaxClass = fcClass2;
    const std::string ok = "\r\nOK\r\n";
    for (const char* cmd : {"AT+FCLASS=2\r", "AT+FCR=1\r", "AT+FLID=\"LOCAL ID\"\r", "AT+FAA=0\r"})
      port.Respond(cmd, ok, 10);
    port.Respond("AT+FCLASS=2\r", ok, 10);
    // In a Class 2 call the ring comes after AT+FDCC, the last set-up command, where a Class 1
    // script rings after AT+FCLASS=1.
    port.Respond("AT+FDCC=1,3,0,2,0,0,0,0\r", ok + "\r\nRING\r\n", 10);
    port.Respond("ATA\r", "\r\n+FCON\r\n\r\n+FTSI:\"C2 CALLER\"\r\n\r\n+FDCS:1,3,0,2,0,0,0,0\r\n" + ok, 300);
    for (std::size_t p = 0; p < pages.size(); ++p) {
      // The +FCFR line comes before the first page only; later pages go straight to CONNECT.
      port.Respond("AT+FDR\r", std::string(p == 0 ? "\r\n+FCFR\r\n" : "") + "\r\nCONNECT\r\n", 100);
      // The modem holds the data back until the receiver writes DC2 (0x12). Bits are reversed
      // before DLEs are doubled: a coded 0x08 turns into 0x10 and needs doubling, which the other
      // order would miss.
      port.Respond("\x12", Delivered(Reversed(CodePage(pages[p]))) + "\r\n" + reports[p] + "\r\n" + ok, 50);
    }
    port.Respond("AT+FDR\r", "\r\n+FHNG:0\r\n" + ok, 100);
    // These stay in force and carry no RING, so once the call is over the receiver can prepare for
    // the next one and then rests in rsWaitRings.
    port.Respond("AT+FCLASS=2\r", ok, 10, true);
    port.Respond("AT+FDCC=1,3,0,2,0,0,0,0\r", ok, 10, true);
  }

  // The 100 ms cover the short reply delays of the set-up, so a test without a ring finds the
  // receiver in rsWaitRings straight after this.
  void Start() {
    LaunchFaxSession(r, &PrepareReceiver, &ReceiverStateMachine);
    Run(100);
  }
  // Time is virtual, so Run(60000) does not take a minute. Messages for the owner are pumped after
  // the whole step; a test that must catch a passing state therefore calls this in steps of 50 ms.
  void Run(std::uint32_t ms) {
    port.Advance(ms);
    PumpMessages();
  }
  int Count(const std::string& e) const {
    int n = 0;
    for (const auto& x : events) n += x == e;
    return n;
  }
  bool AnyError() const {
    for (const auto& x : events)
      if (x.rfind("error", 0) == 0) return true;
    return false;
  }
  std::string Joined() const {
    std::string s;
    for (const auto& x : events) s += x + "; ";
    return s;
  }
  std::size_t Occurrences(const std::string& text) const {
    std::size_t n = 0;
    for (std::size_t at = port.Written().find(text); at != std::string::npos; at = port.Written().find(text, at + 1))
      ++n;
    return n;
  }

  // The page as libtiff and as our unpacker read it match the sent rows.
  void ExpectPageDecodes(const std::string& file, int page, const RasterPage& sent) {
    SCOPED_TRACE("page " + std::to_string(page));
    const ReceivedFile f = ReadReceivedFile(file);
    ASSERT_TRUE(f.ok);
    // Guards the index below: a file read back as ok has one data entry for each page its header
    // counts.
    ASSERT_GE(f.header.PageCount, page);
    const auto& data = f.pages[static_cast<std::size_t>(page - 1)];
    const G3Decoded img = DecodeG3Strip(data, sent.width, sent.height());
    ASSERT_TRUE(img.ok) << img.messages;
    for (int y = 0; y < sent.height(); ++y)
      ASSERT_EQ(std::memcmp(img.row(y), sent.rows[static_cast<std::size_t>(y)].data(), sent.width / 8), 0) << y;

    // The type needs its namespace here, since plain Delivered is the function above that doubles
    // DLEs.
    std::vector<test::Delivered> lines;
    UnpackerEnginePtr e = NewEngine(&lines);
    ClearUnpackerFlags(*e, unpDoubleHeight | unpYield);
    ASSERT_EQ(DecodeAPFPage(*e, file.c_str(), page), 0);
    // Keeps pointers into `lines`, which is sound because decoding is finished and `lines` no
    // longer grows. Entries with a flag set are not rows of the image and are left out of the
    // count.
    std::vector<const test::Delivered*> rows;
    for (const auto& l : lines)
      if (l.flags == 0) rows.push_back(&l);
    ASSERT_EQ(static_cast<int>(rows.size()), sent.height());
    for (int y = 0; y < sent.height(); ++y) {
      const auto& got = rows[static_cast<std::size_t>(y)]->data;
      const auto& want = sent.rows[static_cast<std::size_t>(y)];
      // A delivered row may be longer than the sent one; the bytes up to the sent width are what
      // is compared.
      ASSERT_GE(got.size(), want.size());
      for (std::size_t i = 0; i < want.size(); ++i) ASSERT_EQ(got[i], want[i]) << "row " << y << " byte " << i;
    }
  }

  // The call gave one document: no error, logs 4 and 5 once, the pages decode to `pages`.
  void ExpectOneDocument(const std::vector<RasterPage>& pages, const std::string& stationID) {
    EXPECT_FALSE(AnyError()) << Joined();
    EXPECT_EQ(Count("log 4"), 1) << Joined();
    EXPECT_EQ(Count("log 5"), 1) << Joined();
    ASSERT_EQ(files.size(), 1u);
    const ReceivedFile f = ReadReceivedFile(files[0]);
    ASSERT_EQ(f.header.PageCount, static_cast<int>(pages.size()));
    EXPECT_EQ(TrimLine(f.header.StationText()), stationID);
    for (std::size_t p = 0; p < pages.size(); ++p) {
      EXPECT_EQ(f.pageHeaders[p].Flags, pgHighResolution);
      ExpectPageDecodes(files[0], static_cast<int>(p + 1), pages[p]);
    }
  }

  FakePort port;
  // Declared after `port` because it is built on it; members are destroyed in reverse order, so
  // the clock goes before the port it reads.
  ScopedMsClock clock{&port};
  TFaxReceiver* r = nullptr;
  std::vector<std::string> events;
  std::vector<std::uint64_t> errorAtMs;
  std::vector<std::string> files;
  bool accept = true;
  std::filesystem::path dir_;
  std::unique_ptr<MessageWindow> window_;
};

// 1728 pixels match the width in the DCS. Tests give each page its own seed so that swapped or
// repeated pages show up in the comparison.
RasterPage Page(std::uint32_t seed, int height = 120) { return TextPage(1728, height, seed); }

// ---- rings ------------------------------------------------------------------------------

TEST_F(ReceiverTest, AnswersOnTheThirdRingWhateverCallerIdSays) {
  port.Respond("AT+FCLASS=1\r", "\r\nOK\r\n", 10);
  r->Modem->AnswerOnRing = 3;
  Start();
  ASSERT_EQ(r->State, rsWaitRings);
  // The first ring brings caller ID lines and a stray OK. If one of them counted as a ring, the
  // ring at 7 s would make three and ATA would already be written at 8 s.
  port.FeedIn(1000, "\r\nRING\r\n\r\nDATE = 1219\r\n\r\nTIME = 0330\r\n\r\nNMBR = 5551234\r\n\r\nOK\r\n");
  port.FeedIn(7000, "\r\nRING\r\n");
  Run(8000);
  EXPECT_EQ(Occurrences("ATA\r"), 0u);
  port.FeedIn(5000, "\r\nRING\r\n");
  Run(5500);
  EXPECT_EQ(Occurrences("ATA\r"), 1u);
  EXPECT_FALSE(AnyError()) << Joined();
}

TEST_F(ReceiverTest, RingsThatStopAreForgottenQuietly) {
  port.Respond("AT+FCLASS=1\r", "\r\nOK\r\n", 10);
  r->Modem->AnswerOnRing = 3;
  Start();
  port.FeedIn(1000, "\r\nRING\r\n");
  port.FeedIn(7000, "\r\nRING\r\n");
  // About 33 s of silence follow the second ring. If the old count were kept, the next call's
  // first ring would be the third and would be answered at once.
  Run(40000);  // the caller gave up
  EXPECT_FALSE(AnyError()) << Joined();
  EXPECT_EQ(r->State, rsWaitRings);
  // The next call counts from its own first ring.
  port.FeedIn(1000, "\r\nRING\r\n");
  port.FeedIn(7000, "\r\nRING\r\n");
  Run(8000);
  EXPECT_EQ(Occurrences("ATA\r"), 0u);
  port.FeedIn(5000, "\r\nRING\r\n");
  Run(5500);
  EXPECT_EQ(Occurrences("ATA\r"), 1u);
}

// ---- whole calls ------------------------------------------------------------------------

TEST_F(ReceiverTest, MPSThenPRIEOPIsOneFileOfTwoPages) {
  Caller c;
  c.pages = {Page(1), Page(2)};
  c.ppm = {0x4F, 0x3F};  // MPS, PRI-EOP
  Script(c);
  // Registered after the script, so the ringing reply is used first. This one then serves the
  // preparation for the next call, without a ring, and the receiver ends in rsWaitRings.
  port.Respond("AT+FCLASS=1\r", "\r\nOK\r\n", 10, true);
  Start();
  Run(60000);
  ExpectOneDocument(c.pages, "CALLER ONE");
  // Two MCF frames, then ATH after the DCN, then the next call is prepared.
  EXPECT_EQ(Occurrences(std::string("\xFF\x13\x8C\x10\x03", 5)), 2u);
  EXPECT_EQ(r->State, rsWaitRings);
}

TEST_F(ReceiverTest, FourCallsThatEachNeedOneRetryAreAllReceived) {
  // All four scripts are queued before the session starts. Each one's RING hangs on its own
  // AT+FCLASS=1 reply, so a call begins when the receiver has finished the one before and prepares
  // again.
  for (int call = 0; call < 4; ++call) {
    Caller c;
    c.tsi = "CALLER " + std::to_string(call + 1);
    c.pages = {Page(10 + call, 60)};
    c.ppm = {0x2F};
    c.missFirstFrames = true;
    Script(c);
  }
  port.Respond("AT+FCLASS=1\r", "\r\nOK\r\n", 10, true);
  Start();
  Run(240000);
  EXPECT_FALSE(AnyError()) << Joined();
  EXPECT_EQ(Count("log 5"), 4) << Joined();
  ASSERT_EQ(files.size(), 4u);
  for (int call = 0; call < 4; ++call) {
    const ReceivedFile f = ReadReceivedFile(files[static_cast<std::size_t>(call)]);
    EXPECT_EQ(f.header.PageCount, 1);
    EXPECT_EQ(TrimLine(f.header.StationText()), "CALLER " + std::to_string(call + 1));
  }
  // One AT CR CR for each call, matching its one unanswered AT+FRH=3.
  EXPECT_EQ(Occurrences("AT\r\r"), 4u);
}

TEST_F(ReceiverTest, WithoutDCNTheReceiverHangsUpAfterTheResponseTimeout) {
  Caller c;
  c.pages = {Page(3)};
  c.ppm = {0x2F};
  c.dcn = false;
  Script(c);
  port.Respond("AT+FCLASS=1\r", "\r\nOK\r\n", 10, true);
  Start();
  // Up to the EOP's MCF and the AT+FRH=3 that waits for DCN.
  std::uint64_t waitFrom = 0;
  // Steps of 50 ms fix the start of the wait to within 50 ms, which the 300 ms margin below
  // absorbs.
  for (int i = 0; i < 600 && waitFrom == 0; ++i) {
    Run(50);
    if (r->State == rsC1WaitDCN) waitFrom = port.NowMs();
  }
  ASSERT_NE(waitFrom, 0u) << Joined();
  const std::size_t athBefore = Occurrences("ATH\r");
  // The timeout is checked from both sides: 300 ms short of 182 ticks no hang-up is written, and
  // 2700 ms past it there is exactly one. The missing DCN is no error, as the document was already
  // complete.
  Run(TicksToMs(182) - 300);
  EXPECT_EQ(Occurrences("ATH\r"), athBefore);
  Run(3000);
  EXPECT_EQ(Occurrences("ATH\r"), athBefore + 1);
  EXPECT_EQ(Count("log 5"), 1) << Joined();
  EXPECT_FALSE(AnyError()) << Joined();
}

// ---- training check ---------------------------------------------------------------------

struct TcfCase {
  int nonZero;
  bool good;
  bool scattered = false;  // one in ten bytes through the whole check, else at its start
};
class ReceiverTcfTest : public ReceiverTest, public ::testing::WithParamInterface<TcfCase> {};

// 1728 zero bytes and DLE ETX: the DLE is the one non-zero byte of 1729; 172 more make 10 %.
// Errors through the whole check (no unbroken half of zeros) are bad however few.
TEST_P(ReceiverTcfTest, TrainingCheckJudgesTenPercentNonZero) {
  const TcfCase k = GetParam();
  Caller c;
  // In the scattered case byte i * 10 is set, so 100 errors reach up to index 990. The longest run
  // of zeros left is 737 bytes, less than half of 1728.
  for (int i = 0; i < k.nonZero; ++i) c.tcf[static_cast<std::size_t>(k.scattered ? i * 10 : i)] = '\x55';
  c.pages = {Page(4, 30)};
  c.ppm = {0x2F};
  Script(c);
  Start();
  Run(15000);
  const std::string cfr("\xFF\x13\x84\x10\x03", 5), ftt("\xFF\x13\x44\x10\x03", 5);
  EXPECT_EQ(Occurrences(cfr), k.good ? 1u : 0u);
  if (k.good)
    EXPECT_EQ(Occurrences(ftt), 0u);
  else
    EXPECT_GE(Occurrences(ftt), 1u);
}

INSTANTIATE_TEST_SUITE_P(Tcf, ReceiverTcfTest,
                         ::testing::Values(TcfCase{0, true}, TcfCase{172, false}, TcfCase{171, true},
                                           TcfCase{100, false, true}));

TEST_F(ReceiverTest, FailedTrainingAt2400EndsTheCall) {
  Caller c;
  c.at2400 = true;
  // Each byte of the check is wrong, so it fails by any measure. The script has no pages, so the
  // receiver's FTT is followed by the caller's DCN.
  c.tcf = std::string(360, '\x55');
  Script(c);
  port.Respond("AT+FCLASS=1\r", "\r\nOK\r\n", 10, true);
  Start();
  Run(20000);
  EXPECT_EQ(Count("error -8072"), 1) << Joined();
  EXPECT_EQ(Occurrences(std::string("\xFF\x13\x44\x10\x03", 5)), 1u);
  // No document was begun, so the log entry that accompanies a received one must be absent.
  EXPECT_EQ(Count("log 4"), 0);
}

TEST_F(ReceiverTest, FrameCarrierErrorAfterFRMListensForTheRepeatedDCS) {
  port.Respond("AT+FCLASS=1\r", "\r\nOK\r\n\r\nRING\r\n", 10);
  port.Respond("ATA\r", "\r\nCONNECT\r\n", 300);
  port.Respond("\x10\x03", "\r\nCONNECT\r\n", 30);
  port.Respond("\x10\x03", "\r\nOK\r\n", 30, true);
  const std::string connect = "\r\nCONNECT\r\n", ok = "\r\nOK\r\n";
  port.Respond("AT+FRH=3\r", connect + TSIFrame("CALLER") + ok, 300);
  port.Respond("AT+FRH=3\r", connect + DCSFrame(true) + ok, 300);
  port.Respond("AT+FRM=96\r", "\r\n+FCERROR\r\n", 300);
  // The caller repeats the DCS alone, without the TSI, so the receiver has to accept a turn that
  // starts with it.
  port.Respond("AT+FRH=3\r", connect + DCSFrame(true) + ok, 100);
  port.Respond("AT+FRM=96\r", connect + Delivered(std::string(1728, '\0')) + "\r\nNO CARRIER\r\n", 200);
  Start();
  Run(8000);
  EXPECT_FALSE(AnyError()) << Joined();
  const std::string& w = port.Written();
  const std::size_t firstFRM = w.find("AT+FRM=96\r");
  ASSERT_NE(firstFRM, std::string::npos);
  // The command AT+FRM=96 with its CR is 10 characters long, so this demands that nothing else is
  // written between the two commands.
  EXPECT_EQ(w.find("AT+FRH=3\r", firstFRM), firstFRM + 10) << "AT+FRH=3 follows +FCERROR";
  EXPECT_EQ(Occurrences("AT+FRM=96\r"), 3u);  // training again, then the page
  EXPECT_EQ(Occurrences(std::string("\xFF\x13\x84\x10\x03", 5)), 1u);
}

// ---- page data and failures -------------------------------------------------------------

TEST_F(ReceiverTest, PageDataThatStopsFailsAfterTheDataTimeout) {
  Caller c;
  c.pages = {Page(5, 400)};
  c.ppm = {0x2F};
  c.stallPage = 0;
  Script(c);
  port.Respond("AT+FCLASS=1\r", "\r\nOK\r\n", 10, true);
  Start();
  std::uint64_t lastData = 0;
  for (int i = 0; i < 600 && lastData == 0; ++i) {
    Run(50);
    // Both conditions are needed: the state alone may be reached before any byte of the page has
    // arrived, and the timeout is to be measured from data.
    if (r->State == rsPageData && r->Session->BytesDone > 0) lastData = port.NowMs();
  }
  ASSERT_NE(lastData, 0u) << Joined();
  // Stops 1 s short of the 1092 ticks, where no error may have come yet; the next step ends 1 s
  // past them.
  Run(TicksToMs(1092) - 1000);
  EXPECT_FALSE(AnyError()) << Joined();
  Run(2000);
  ASSERT_EQ(Count("error -6006"), 1) << Joined();
  EXPECT_EQ(Count("log 7"), 1) << Joined();
}

// A value of -1 switches that kind of failure off. Both page numbers count from 0, so 2 means the
// third page.
struct FailureCase {
  const char* name;
  int stopAfterPages;  // the AT+FRM= of this page is unanswered
  int stallPage;       // or this page's data stops
  int pagesInFile;
};
class ReceiverFailureTest : public ReceiverTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ReceiverFailureTest, FileAfterFailureHoldsEveryFinishedPage) {
  const FailureCase k = GetParam();
  Caller c;
  c.pages = {Page(6), Page(7), Page(8)};
  c.ppm = {0x4F, 0x4F, 0x2F};
  c.stopAfterPages = k.stopAfterPages;
  c.stallPage = k.stallPage;
  Script(c);
  port.Respond("AT+FCLASS=1\r", "\r\nOK\r\n", 10, true);
  Start();
  Run(130000);
  EXPECT_EQ(Count("error -6006"), 1) << Joined();
  EXPECT_EQ(Count("log 7"), 1) << Joined();
  EXPECT_EQ(Count("log 5"), 0) << Joined();
  ASSERT_EQ(files.size(), 1u);
  const ReceivedFile f = ReadReceivedFile(files[0]);
  ASSERT_TRUE(f.ok);
  EXPECT_EQ(f.header.PageCount, k.pagesInFile);
  // A page cut off half-way is counted in the file but cannot match what was sent. For InPage2 the
  // file holds 2 pages and stallPage is 1, so page 1 alone is decoded; for BeforePage1 the loop
  // does not run.
  const int whole = k.stallPage >= 0 ? k.stallPage : k.pagesInFile;
  for (int p = 1; p <= whole; ++p) ExpectPageDecodes(files[0], p, c.pages[static_cast<std::size_t>(p - 1)]);
}

INSTANTIATE_TEST_SUITE_P(Failures, ReceiverFailureTest,
                         ::testing::Values(FailureCase{"BetweenPages2And3", 2, -1, 2},
                                           FailureCase{"BeforePage1", 0, -1, 0},
                                           FailureCase{"InPage2", -1, 1, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- cancelling and the end of a session -------------------------------------------------

TEST_F(ReceiverTest, AbortWhileWaitingForRingsLeavesNoFile) {
  port.Respond("AT+FCLASS=1\r", "\r\nOK\r\n", 10);
  Start();
  ASSERT_EQ(r->State, rsWaitRings);
  AbortFaxSession(r);
  PumpMessages();
  // The whole list is compared, so the abort must give one finish and no error or log notice with
  // it.
  EXPECT_EQ(events, (std::vector<std::string>{"finish -6005"})) << Joined();
  EXPECT_TRUE(files.empty());
  EXPECT_EQ(r->State, rsFinished);
  EXPECT_EQ(r->Modem->ModemInitialised, 0);
  EXPECT_EQ(Occurrences("ATH\r"), 1u);
}

TEST_F(ReceiverTest, AbortDuringPageDataCountsThePageInProgress) {
  Caller c;
  c.pages = {Page(9, 400)};
  c.ppm = {0x2F};
  c.stallPage = 0;
  Script(c);
  Start();
  for (int i = 0; i < 600 && !(r->State == rsPageData && r->Session->BytesDone > 0); ++i) Run(50);
  ASSERT_EQ(r->State, rsPageData) << Joined();
  AbortFaxSession(r);
  PumpMessages();
  EXPECT_EQ(Count("log 7"), 1) << Joined();
  EXPECT_EQ(events.back(), "finish -6005");
  // Uses at(), so a missing file fails the test with an exception instead of reading past the end
  // of an empty vector.
  const ReceivedFile f = ReadReceivedFile(files.at(0));
  ASSERT_TRUE(f.ok);
  EXPECT_EQ(f.header.PageCount, 1);
  EXPECT_GT(f.pageHeaders[0].DataLength, 0u);
  // An abort after the finish does nothing.
  const std::size_t before = events.size();
  // The abort is tried by both ways in, a message straight to the state machine and the public
  // call. A finished session must answer neither with a second finish.
  ReceiverStateMachine(0, FXM_ABORT, 0, PortLParam(port.HandleNoOpen()));
  AbortFaxSession(r);
  PumpMessages();
  EXPECT_EQ(events.size(), before);
}

TEST_F(ReceiverTest, OneFaxEndsTheSessionAfterTheCall) {
  r->OneFax = 1;
  Caller c;
  c.pages = {Page(11, 60)};
  c.ppm = {0x2F};
  // No lasting reply to AT+FCLASS=1 is added here, unlike in the tests where the receiver goes on
  // to prepare for another call.
  Script(c);
  Start();
  Run(60000);
  EXPECT_EQ(Count("log 5"), 1) << Joined();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), "finish 0") << Joined();
  EXPECT_EQ(r->State, rsFinished);
}

// ---- Class 2 ------------------------------------------------------------------------------

// A procedure interrupt (+FET:3) is taken as a further page: both pages land in one file with
// their headers; the hang-up report after the last page ends the call normally.
TEST_F(ReceiverTest, Class2ProcedureInterruptIsAFurtherPage) {
  const std::vector<RasterPage> pages = {Page(21), Page(22)};
  ScriptClass2Call(pages, {"+FPTS:1\r\n\r\n+FET:3", "+FPTS:1\r\n\r\n+FET:2"});
  Start();
  Run(20000);
  ExpectOneDocument(pages, "C2 CALLER");
  EXPECT_EQ(r->Modem->HangupReason, 0);
  EXPECT_EQ(r->State, rsWaitRings);
}

// A page status the modem reports twice (the same again, or a refusal after the acceptance)
// is taken once: the file counts only the pages it holds, and the next page keeps its own
// header.
class ReceiverRepeatedStatusTest : public ReceiverTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ReceiverRepeatedStatusTest, Class2SecondPageStatusOfAPageIsIgnored) {
  const std::vector<RasterPage> pages = {Page(31), Page(32)};
  // For the refusal case the first page is followed by +FPTS:1, +FPTS:2 and +FET:0. Taking both
  // statuses would count a third page, which the page count check in ExpectOneDocument catches.
  ScriptClass2Call(pages, {"+FPTS:1\r\n\r\n" + std::string(GetParam()) + "\r\n\r\n+FET:0", "+FPTS:1\r\n\r\n+FET:2"});
  Start();
  Run(20000);
  ExpectOneDocument(pages, "C2 CALLER");
}

INSTANTIATE_TEST_SUITE_P(Reports, ReceiverRepeatedStatusTest, ::testing::Values("+FPTS:1", "+FPTS:2"),
                         [](const auto& info) { return info.index == 0 ? "Again" : "RefusedAfter"; });

// ---- record and output --------------------------------------------------------------------

TEST_F(ReceiverTest, PageDataDLEsAndClassTwoBitOrder) {
  struct Case {
    TFaxClass faxClass;
    std::string in;
    std::string stored;
    bool ended;
  };
  // In order: a doubled DLE is stored once; DLE ETX ends the page and is not stored; a DLE before
  // another byte is dropped and that byte kept. Of the last two, Class 2 turns 01 into 80 while
  // Class 2.0 stores it as it came.
  const Case cases[] = {
      {fcClass1, std::string("\x10\x10\x41", 3), std::string("\x10\x41", 2), false},
      {fcClass1, std::string("\x41\x10\x03", 3), "\x41", true},
      {fcClass1, std::string("\x10\x41\x42", 3), "\x41\x42", false},
      {fcClass2, std::string("\x01\x10\x03", 3), "\x80", true},
      {fcClass2_0, std::string("\x01\x10\x03", 3), "\x01", true},
  };
  const std::string path = (dir_ / "data.bin").string();
  for (const Case& k : cases) {
    r->Session->FaxClass = k.faxClass;
    ASSERT_EQ(r->Modem->APFFile.Open(path, IoFile::Mode::CreateTruncate), 0);
    // Puts back what one case leaves behind. LastDataByte takes its starting value 255, which is
    // not a DLE, so the first byte of a case is not read as the second half of a pair.
    r->Modem->ReceiveCount = 0;
    r->LastDataByte = 255;
    r->Session->BytesDone = 0;
    port.Feed(k.in);
    EXPECT_EQ(ReadPageData(r), k.ended);
    r->Modem->APFFile.Close();
    // Flushed by the page end, or still buffered.
    const std::string stored =
        ReadText(path) + std::string(reinterpret_cast<const char*>(r->Modem->ReceiveBuffer.data()), r->Modem->ReceiveCount);
    EXPECT_EQ(stored, k.stored);
    // BytesDone counts stored bytes, not bytes read: 41 10 03 counts as 1.
    EXPECT_EQ(r->Session->BytesDone, static_cast<int>(k.stored.size()));
    port.FlushInput();
  }
}

TEST_F(ReceiverTest, CreateReceiveFileNeverEmptiesAFileThatHoldsData) {
  struct Case {
    const char* name;
    std::string existing;  // "" none, "empty", or contents
    bool created;
    int error;
  };
  for (const Case& k : {Case{"new", "", true, 0}, Case{"maker's empty file", "empty", true, 0},
                        Case{"holds data", "precious", false, 5}}) {
    SCOPED_TRACE(k.name);
    // Repeats the naming rule of Owner to know the name in advance. Owner adds to `files` on each
    // request, so each case works on a fresh name.
    const std::string name = (dir_ / ("rx" + std::to_string(files.size() + 1) + ".apf")).string();
    // The word "empty" makes a file of length 0, while an empty string makes none at all.
    if (!k.existing.empty()) std::ofstream(name) << (k.existing == "empty" ? "" : k.existing);
    EXPECT_EQ(CreateReceiveFile(r), k.created);
    EXPECT_EQ(r->Session->ErrorCode, k.error);
    // Closed before the checks so that the size read below is that of the finished file.
    CloseReceiveFile(r);
    if (k.created) {
      EXPECT_EQ(r->Session->FaxFile.str(), name);
      EXPECT_EQ(std::filesystem::file_size(name), 64u);
    } else {
      EXPECT_TRUE(r->Session->FaxFile.empty());
      EXPECT_EQ(ReadText(name), k.existing);
    }
  }
}

TEST_F(ReceiverTest, StationIdIsCutAndFreeClearsThePointer) {
  TFaxReceiver* other = nullptr;
  // Port and window may both be 0 here because no session is started. The 25 characters of the ID
  // are cut to the first 20.
  ASSERT_EQ(CreateFaxReceiver(other, "1234567890123456789012345", 0, 0), 0);
  EXPECT_EQ(other->Session->StationID.str(), "12345678901234567890");
  EXPECT_EQ(other->State, rsPrepareCall);
  EXPECT_EQ(other->LastDataByte, 255);
  EXPECT_EQ(other->Session->CurrentPage, 1);
  EXPECT_EQ(FreeFaxReceiver(other), 0);
  EXPECT_EQ(other, nullptr);
}

}  // namespace
}  // namespace vel
