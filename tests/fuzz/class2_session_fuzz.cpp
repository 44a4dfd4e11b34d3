// Fuzz target of the Class 2 and 2.0 session dialogues: any bytes as what the modem answers
// to the sender's or the receiver's state machine, on a fake port with its virtual clock, as
// a session runs on it (launch, the port's events, the owner window's messages, the abort).
//
// Input: a settings byte, then the modem's replies separated by '|'.  Settings: bit 0 sender
// (0) or receiver (1); bit 1 Class 2 (0) or 2.0 (1); bits 2-3 the silence after which the
// modem speaks on its own (0.5, 3, 20 or 70 s); bit 4 the sender's job has a text cover;
// bit 5 the sender's fax has two pages.  The set-up exchanges of the prepare step are
// answered OK; after that the next reply arrives 10 ms after the engine wrote a command (a
// CR), the receiver's go-ahead for page data (DC2) or a page end (DLE), or after that
// silence.
//
// Bound: each reply buys a fixed number of steps (events of the clock) and of virtual time;
// when the replies are used up and the session is still running after ten quiet minutes
// (the receiver waits for the next call for ever), it is aborted.
//
// Invariants beyond the sanitizers: a sender whose replies ran out finishes by itself (every
// wait of it has a time-out); an aborted session finishes; the finish comes once; every file
// the receiver wrote is an APF file whose page chain holds the pages its header counts, each
// inside the file; the remote ID fits its 20 characters (a Class 2 modem's ID report keeps
// what it holds between its ends, control characters included, as the ID's clean-up says).
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "faxformat/apf.h"
#include "faxsession/modem.h"
#include "faxsession/receiver.h"
#include "faxsession/sender.h"
#include "faxsession/session.h"
#include "platform/comm/fake_port.h"
#include "platform/msg/message.h"
#include "tests/faxsession/sender_pages.h"
#include "tests/fuzz/fuzz_util.h"

namespace {

using namespace vel;

constexpr std::uint32_t kSilenceMs[4] = {500, 3000, 20000, 70000};
constexpr std::uint64_t kQuietMs = 10 * 60 * 1000;
constexpr std::size_t kStepsPerReply = 4000;
constexpr std::size_t kAbortSteps = 20000;

std::vector<std::string_view> Replies(std::string_view bytes) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  for (;;) {
    const std::size_t bar = bytes.find('|', at);
    out.push_back(bytes.substr(at, bar == std::string_view::npos ? std::string_view::npos : bar - at));
    if (bar == std::string_view::npos) return out;
    at = bar + 1;
  }
}

// The engine said something the modem answers.
bool Prompts(std::string_view written) { return written.find_first_of("\r\x12\x10") != std::string_view::npos; }

std::string Printable(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 32 && c < 127) {
      out.push_back(static_cast<char>(c));
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "<%02X>", c);
      out += hex;
    }
  }
  return out;
}

struct Files {
  std::string fax1, fax2, cover;
  Files() {
    const std::string dir = fuzz::ScratchDir().string();
    fax1 = dir + "/one.apf";
    fax2 = dir + "/two.apf";
    cover = dir + "/cover.txt";
    test::WriteAPFPages(fax1, {test::PatternPage(8, 1)});
    test::WriteAPFPages(fax2, {test::PatternPage(8, 1), test::PatternPage(6, 2)});
    const std::uint8_t text[] = "Cover\nline two\n";
    fuzz::WriteScratchFile("cover.txt", text, sizeof text - 1);
  }
};

// The received file's page chain: the header's pages, each found and inside the file.
void CheckReceivedFile(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec || size == 0) return;  // made but nothing written before the call failed
  const int fd = ::open(path.c_str(), O_RDONLY);
  VEL_FUZZ_CHECK(fd >= 0);
  TAPFFileHeader header;
  VEL_FUZZ_CHECK(ReadAPFFileHeaderAt(APFReadAtFd(fd), header) == 0);
  for (int p = 1; p <= header.PageCount; ++p) {
    TAPFPageLocation where;
    VEL_FUZZ_CHECK(FindAPFPageFd(fd, p, header, where) == 0);
    VEL_FUZZ_CHECK(where.DataOffset + where.DataLength <= size);
  }
  ::close(fd);
  std::filesystem::remove(path, ec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static const Files files;
  const std::uint8_t settings = data[0];
  const bool receiver = settings & 1;
  const TFaxClass faxClass = (settings & 2) ? fcClass2_0 : fcClass2;
  const std::uint32_t silence = kSilenceMs[(settings >> 2) & 3];
  const std::vector<std::string_view> replies = Replies(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));

  FakePort port;
  ScopedMsClock clock{&port};
  TFaxSender* sender = nullptr;
  TFaxReceiver* rx = nullptr;
  TFaxEngine* engine = nullptr;
  int finishes = 0;
  bool jobGiven = false;
  std::vector<std::string> received;
  MessageWindow owner([&](WindowHandle, std::uint32_t m, std::uintptr_t w, std::intptr_t) -> std::intptr_t {
    switch (m) {
      case FXM_NEXTJOB:
        if (jobGiven) return 0;
        jobGiven = true;
        SetNextJob(engine, "5551234", (settings & 32) ? files.fax2 : files.fax1, (settings & 16) ? files.cover : "");
        return 1;
      case FXM_FILENAME: {
        received.push_back((fuzz::ScratchDir() / ("rx" + std::to_string(received.size()) + ".apf")).string());
        SetReceiveFileName(engine, w, received.back());
        return 0;
      }
      case FXM_ACCEPT:
        return 1;
      case FXM_STATUS:
      case FXM_LOG:
      case FXM_ERROR:
        TakeFaxNotice(engine, m);
        return 0;
      case FXM_FINISH:
        ++finishes;
        return 0;
      default:
        return 0;
    }
  });

  const std::string ok = "\r\nOK\r\n";
  port.Respond(std::string(kBuiltInInit) + "\r", ok);
  if (receiver) {
    VEL_FUZZ_CHECK(CreateFaxReceiver(rx, "FUZZ", port.HandleNoOpen(), owner.handle()) == 0);
    engine = rx;
    const char* cls = faxClass == fcClass2_0 ? "AT+FCLASS=2.0\r" : "AT+FCLASS=2\r";
    for (const char* cmd : {cls, "AT+FCR=1\r", "AT+FLI", "AT+FAA=0\r"}) port.Respond(cmd, ok);
  } else {
    VEL_FUZZ_CHECK(CreateFaxSender(sender, "FUZZ", port.HandleNoOpen(), owner.handle()) == 0);
    engine = sender;
    sender->Modem->DesiredBPS = 9600;
  }
  engine->Session->FaxClass = faxClass;
  if (receiver)
    LaunchFaxSession(rx, &PrepareReceiver, &ReceiverStateMachine);
  else
    LaunchFaxSession(sender, &PrepareSender, &SenderStateMachine);
  PumpMessages();

  std::size_t next = 0;
  std::size_t steps = 0;
  const std::size_t maxSteps = kStepsPerReply * (replies.size() + 1);
  std::uint64_t lastReply = port.NowMs();
  std::string written;
  // VEL_FUZZ_TRACE=1 shows the dialogue of one input (for writing seeds).
  static const bool trace = std::getenv("VEL_FUZZ_TRACE") != nullptr;
  while (finishes == 0 && steps++ < maxSteps) {
    written += port.TakeWritten();
    const bool due = Prompts(written) || port.NowMs() >= lastReply + silence;
    if (trace && !written.empty()) std::fprintf(stderr, "%8llu > %s\n", static_cast<unsigned long long>(port.NowMs()), Printable(written).c_str());
    if (next < replies.size() && due) {
      if (trace) std::fprintf(stderr, "%8llu < %s\n", static_cast<unsigned long long>(port.NowMs()), Printable(replies[next]).c_str());
      port.FeedIn(10, replies[next++]);
      lastReply = port.NowMs();
      written.clear();
    }
    if (next >= replies.size() && port.NowMs() > lastReply + kQuietMs) break;
    // Nothing pending at all: the engine waits for the modem alone.
    if (!port.AdvanceToNextEvent()) port.Advance(silence);
    PumpMessages();
  }
  if (trace) std::fprintf(stderr, "%8llu finished %d after %zu steps, %zu of %zu replies\n", static_cast<unsigned long long>(port.NowMs()), finishes, steps, next, replies.size());
  const bool ranOut = next >= replies.size() && port.NowMs() > lastReply + kQuietMs;
  // Every wait of the sender has a time-out: with nothing more from the modem it ends.
  if (!receiver && ranOut) VEL_FUZZ_CHECK(finishes == 1);

  if (finishes == 0 && FaxSessionOpen(engine)) {
    AbortFaxSession(engine);
    for (std::size_t i = 0; i < kAbortSteps && finishes == 0; ++i) {
      if (!port.AdvanceToNextEvent()) port.Advance(1000);
      PumpMessages();
    }
    VEL_FUZZ_CHECK(finishes == 1);
  }
  PumpMessages();
  VEL_FUZZ_CHECK(finishes <= 1);
  VEL_FUZZ_CHECK(engine->Session->RemoteID.size() <= 20);

  if (receiver)
    FreeFaxReceiver(rx);
  else
    FreeFaxSender(sender);
  PumpMessages();
  for (const std::string& f : received) CheckReceivedFile(f);
  return 0;
}
