// The modem layer live on tools/faxline: spandsp's Class 1 (T.31) modem on a pseudo-terminal,
// opened through our own port layer (PosixSerialPort), with spandsp's T.30 terminal at the
// far end.  Class detection must find Class 1 only, the modulation query must read the
// modem's list, and a DIS built here offering 14400 must be taken by the far end, which
// answers with its TSI and a DCS for V.17 at 14400 instead of giving up as incompatible.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "faxsession/class1_frames.h"
#include "faxsession/engine_util.h"
#include "faxsession/fax_class.h"
#include "faxsession/modem.h"
#include "faxsession/session.h"
#include "faxsession/t30.h"
#include "platform/comm/posix_serial_port.h"
#include "tests/faxsession/faxline_rig.h"

namespace vel {
namespace {

namespace fs = std::filesystem;

// A white page of 1728 by 100 pixels at 204 by 98 dpi, uncompressed, for the calling terminal.
void WriteWhitePage(const fs::path& path) {
  const std::uint32_t width = 1728, height = 100, rowBytes = width / 8;
  std::string t;
  auto u16 = [&t](std::uint16_t v) { t.push_back(static_cast<char>(v & 0xFF)); t.push_back(static_cast<char>(v >> 8)); };
  auto u32 = [&](std::uint32_t v) { u16(static_cast<std::uint16_t>(v & 0xFFFF)); u16(static_cast<std::uint16_t>(v >> 16)); };
  const std::uint16_t entries = 12;
  const std::uint32_t ifd = 8, rationals = ifd + 2 + entries * 12 + 4, data = rationals + 16;
  t += "II";
  u16(42);
  u32(ifd);
  u16(entries);
  auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
    u16(tag);
    u16(type);
    u32(count);
    if (type == 3 && count == 1) {
      u16(static_cast<std::uint16_t>(value));
      u16(0);
    } else {
      u32(value);
    }
  };
  entry(256, 4, 1, width);
  entry(257, 4, 1, height);
  entry(258, 3, 1, 1);
  entry(259, 3, 1, 1);   // no compression
  entry(262, 3, 1, 0);   // min-is-white
  entry(273, 4, 1, data);
  entry(277, 3, 1, 1);
  entry(278, 4, 1, height);
  entry(279, 4, 1, rowBytes * height);
  entry(282, 5, 1, rationals);
  entry(283, 5, 1, rationals + 8);
  entry(296, 3, 1, 2);   // inch
  u32(0);
  u32(204);
  u32(1);
  u32(98);
  u32(1);
  t.append(rowBytes * height, '\0');
  std::ofstream(path, std::ios::binary) << t;
}

// Our port and engine record on the faxline pseudo-terminal.
struct LiveRig {
  PosixSerialPort port;
  TFaxSession* session = nullptr;
  TFaxModemState* modem = nullptr;
  TFaxEngine engine;
  int openResult = -1;

  explicit LiveRig(const std::string& device) {
    port.SetDeviceName(device);
    port.SetBaud(19200);
    openResult = port.OpenPort();
    CreateFaxSession(session, "+1 555 0100", port.HandleNoOpen(), 0);
    CreateModemState(modem);
    engine.Session = session;
    engine.Modem = modem;
  }
  ~LiveRig() {
    port.ClosePort();
    FreeModemState(modem);
    FreeFaxSession(session);
  }
  TFaxEngine* e() { return &engine; }
};

// Reads the modem until a result line other than CONNECT arrives (OK, ERROR, NO CARRIER ...)
// or the time runs out; frames met on the way are parsed.  Returns the line ("" on time-out).
struct FrameSeen {
  std::uint8_t fcf;
  int result;
  std::string modulationText;
};

std::string ReadFramesUntilResult(LiveRig& rig, int seconds, std::vector<FrameSeen>& frames) {
  TFaxModemState& m = *rig.modem;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    std::uint8_t c = 0;
    if (!rig.port.CharReady() || rig.port.GetChar(c) != 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    switch (FeedClass1Byte(m, c)) {
      case TClass1Input::ciFrame: {
        bool retrain = false, finalFrame = false;
        const std::uint8_t fcf = FrameByte(m.Frame, 2);
        const int r = ParseFrame(rig.e(), retrain, finalFrame);
        frames.push_back({fcf, r, m.ModulationText.str()});
        break;
      }
      case TClass1Input::ciLine:
        if (!ResponseHasConnect(m)) return m.ResponseLine.str();
        m.ResponseLine.clear();
        break;
      case TClass1Input::ciNone:
        break;
    }
  }
  return {};
}

// Waits for a line that contains `text` (other lines are skipped).
bool WaitForLineWith(LiveRig& rig, std::string_view text, std::uint32_t ticks) {
  rig.modem->ResponseCountdown.Start(static_cast<std::int32_t>(ticks));
  TResponseLine line;
  while (CollectResponseLine(rig.e(), line, {})) {
    if (line.view().find(text) != std::string_view::npos) return true;
    line.clear();
  }
  return false;
}

TEST(Class1Live, ClassDetectionAndModulations) {
  if (!FaxlineBuilt()) GTEST_SKIP() << "tools/faxline is not built (it needs libspandsp); the live Class 1 checks need it";
  Faxline line({"--far", "answer", "--rx-tiff", "@DIR/rx.tif"});
  ASSERT_TRUE(line.WaitForLink()) << "faxline did not make its pseudo-terminal";
  LiveRig rig(line.link());
  ASSERT_EQ(rig.openResult, 0) << PortErrorText(rig.openResult);
  bool previous = false;
  rig.port.SuspendDispatching(true, previous);

  // With reset: the DTR drop (a pseudo-terminal ignores it), the built-in init string, the query.
  EXPECT_EQ(ChooseFaxClass(rig.e(), fcDetect), fcClass1);
  EXPECT_EQ(rig.session->FaxClass, fcClass1);
  bool c1 = false, c2 = true, c20 = true;
  ASSERT_TRUE(QueryFaxClasses(rig.e(), c1, c2, c20, false));
  EXPECT_TRUE(c1);
  EXPECT_FALSE(c2);
  EXPECT_FALSE(c20);

  for (bool sending : {true, false}) {
    SCOPED_TRACE(sending ? "AT+FTM=?" : "AT+FRM=?");
    rig.modem->LocalModulations.fill(0);
    rig.modem->ModulationIndex = 0;
    QueryClass1Modulations(rig.e(), sending);
    for (int i = 1; i <= 6; ++i) EXPECT_EQ(rig.modem->LocalModulations[static_cast<std::size_t>(i)], 1) << i;
    EXPECT_EQ(rig.modem->ModulationIndex, 6);
  }
  // The modem still answers plain commands afterwards: nothing was left unread.
  EXPECT_TRUE(SendCommandWait(rig.e(), "AT"));
  EXPECT_EQ(rig.port.InputUsed(), 0u);
}

TEST(Class1Live, DISAt14400IsTakenBySpandsp) {
  if (!FaxlineBuilt()) GTEST_SKIP() << "tools/faxline is not built (it needs libspandsp); the live Class 1 checks need it";
  Faxline line({"--far", "call", "--tx-tiff", "@DIR/page.tif", "--call-delay", "3"});
  WriteWhitePage(line.dir() / "page.tif");
  ASSERT_TRUE(line.WaitForLink()) << "faxline did not make its pseudo-terminal";
  LiveRig rig(line.link());
  ASSERT_EQ(rig.openResult, 0) << PortErrorText(rig.openResult);
  bool previous = false;
  rig.port.SuspendDispatching(true, previous);
  TFaxModemState& m = *rig.modem;

  ASSERT_TRUE(SendCommandWait(rig.e(), m.BuiltInInit.view()));
  QueryClass1Modulations(rig.e(), false);
  ASSERT_EQ(m.ModulationIndex, 6);
  m.DesiredBPS = 14400;
  LimitModulationToDesired(m);
  ASSERT_EQ(m.ModulationIndex, 6);

  ASSERT_TRUE(WaitForLineWith(rig, "RING", SecondsToTicks(20))) << "the far end did not call";
  ASSERT_EQ(SendCommand(rig.e(), "ATA"), 0);
  ASSERT_TRUE(WaitForLineWith(rig, "CONNECT", SecondsToTicks(30)));
  ASSERT_EQ(WriteCSI(rig.e()), 0);
  ASSERT_TRUE(WaitForLineWith(rig, "CONNECT", SecondsToTicks(10)));
  ASSERT_EQ(WriteDISorDCS(rig.e(), true), 0);
  ASSERT_TRUE(WaitForLineWith(rig, "OK", SecondsToTicks(10)));

  // The caller's answer: TSI (not final) and DCS (final), each ended by the modem's OK.
  std::vector<FrameSeen> frames;
  for (int i = 0; i < 4 && !m.FinalFrame; ++i) {
    ASSERT_EQ(SendReceiveHDLC(rig.e()), 0);
    const std::string result = ReadFramesUntilResult(rig, 15, frames);
    ASSERT_EQ(result, "OK") << "after " << frames.size() << " frames";
  }
  SendCommand(rig.e(), "ATH0");
  WaitForLineWith(rig, "OK", SecondsToTicks(5));

  ASSERT_FALSE(frames.empty());
  bool sawTSI = false, sawDCS = false, sawDCN = false;
  for (const FrameSeen& f : frames) {
    sawTSI |= (f.fcf & 0xFE) == 0x42;
    sawDCN |= (f.fcf & 0xFE) == 0xFA;
    if ((f.fcf & 0xFE) == 0x82) {
      sawDCS = true;
      EXPECT_EQ(f.result, 0);
      EXPECT_EQ(f.modulationText, "145");
    }
  }
  EXPECT_TRUE(sawTSI);
  EXPECT_TRUE(sawDCS) << "the far end did not choose a rate from our DIS";
  EXPECT_FALSE(sawDCN);
  EXPECT_EQ(m.ConnectBPS, 14400u);
  EXPECT_EQ(TrimLine(rig.session->RemoteID.view()), "FAXLINE");

  rig.port.ClosePort();
  const std::string report = line.Report();
  // The far end's own record: it received exactly our CSI and DIS.
  EXPECT_NE(report.find("rx CSI ff0340" "202020202020202020" "30303130203535352031" "2b"), std::string::npos) << report;
  EXPECT_NE(report.find("rx DIS ff1380006ef900"), std::string::npos) << report;
  EXPECT_NE(report.find("tx DCS ff13830022"), std::string::npos) << report;
  EXPECT_EQ(report.find("tx DCN"), std::string::npos) << report;
}

}  // namespace
}  // namespace vel
