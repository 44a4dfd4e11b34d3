// A whole fax call, ours against efax, over the same software line in one run: the same
// three pages sent at 14400 bit/s to spandsp's T.30 terminal (tools/faxline), first by efax
// on the line's Class 1 modem, then by TVelSendFax on a real PosixSerialPort.
//
// For each call it prints how long the job took (start of the program or BeginTransmit to
// efax's exit or the finish event), how long the port was held (its opening to its closing in
// faxline's log) and the line connected (faxline's report), both on faxline's clock, and
// the processor time (user + system) the sending process spent per second of job: for our
// side getrusage(RUSAGE_SELF) over the call, which counts our threads and nothing of faxline
// or efax; for efax its own usage from wait4.  Then our job's duration over efax's (goal: at
// most 1.0) and our CPU share (goal: under 1 % of a core).
//
//   bench_call [--runs N] [--rows R] [--fine] [--timeline] [--save DIR]
//
// --rows sets the height of each page in rows of dense typed text (default 400, about 13 s
// of page data each at 14400 bit/s; 1100 fill an A4 page, 37 s); --fine sends the pages at
// fine resolution; --timeline prints every T.30 frame the terminal saw with its time, which
// shows where a call spends its time; --save DIR keeps each call's folder (faxline's log and
// report, efax's log, the pages received, our port's trace).
//
// faxline's times are line time (its audio turns): on a loaded machine they fall behind the
// wall clock, so the job durations (wall clock) grow with the load and the port and line
// durations stay.  Run it on a Release build (build/release): a sanitizer build inflates the
// processor time.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <QObject>

#include "faxsession/components/send_fax.h"
#include "platform/comm/posix_serial_port.h"
#include "tests/e2e/send_component_rig.h"
#include "tests/faxformat/test_pages.h"
#include "tests/faxsession/faxline_rig.h"
#include "tests/faxsession/line_tools.h"
#include "tests/faxsession/sender_pages.h"
#include "tests/faxsession/tiff_pages.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kEfax = "/usr/bin/efax";
constexpr int kPages = 3;

struct Settings {
  int runs = 1;
  int rows = 400;
  bool fine = false;
  bool timeline = false;
  std::string save;  // a folder that keeps each call's logs, report and pages
};

// One call's numbers; `ok` false with `why` when it did not send the three pages.
struct CallResult {
  bool ok = false;
  std::string why;
  double job = 0;   // seconds from the start to the end of the job
  double line = 0;  // seconds the line was connected
  double held = 0;  // seconds from the port's opening to its closing, on the line's clock
  double cpu = 0;   // processor seconds of the sending process
  std::string bitRate, bytes, timeline;
};

double CpuSecondsOfSelf() {
  struct rusage u {};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The terminal's frames, "  12.34 rx DCS", one a line.
std::string Timeline(const std::string& report) {
  std::istringstream in(report);
  std::string line, out;
  while (std::getline(in, line)) {
    if (line.rfind("frame=", 0) != 0) continue;
    std::istringstream f(line.substr(6));
    std::string at, dir, name;
    f >> at >> dir >> name;
    char buf[96];
    std::snprintf(buf, sizeof buf, "  %8s %s %s\n", at.c_str(), dir.c_str(), name.c_str());
    out += buf;
  }
  return out;
}

// What faxline's report says of the call: the three pages arrived, the line's time.
void TakeReport(const std::string& report, CallResult& r) {
  r.bitRate = vel::ReportValue(report, "bit_rate");
  r.bytes = vel::ReportValue(report, "port.bytes_from_dte");
  r.timeline = Timeline(report);
  const std::string result = vel::ReportValue(report, "result"), pages = vel::ReportValue(report, "pages");
  if (result != "0" || pages != std::to_string(kPages)) {
    r.ok = false;
    r.why = "terminal result " + result + " (" + vel::ReportValue(report, "result_text") + "), pages " + pages;
    return;
  }
  const double from = std::atof(vel::ReportValue(report, "connected_at").c_str());
  const double to = std::atof(vel::ReportValue(report, "ended_at").c_str());
  r.line = to - from;
}

// The port's opening to its closing in faxline's log (its clock, like the line's times).
double PortHeld(const vel::Faxline& line) {
  std::istringstream in(vel::test::ReadText((line.dir() / "faxline.log").string()));
  std::string l;
  double opened = -1, closed = -1;
  while (std::getline(in, l)) {
    if (opened < 0 && l.find("port opened by the program") != std::string::npos) opened = std::atof(l.c_str());
    if (l.find("port closed by the program") != std::string::npos) closed = std::atof(l.c_str());
  }
  return opened >= 0 && closed >= opened ? closed - opened : 0;
}

// With --save: the call's folder (faxline's log and report, efax's log, the pages) copied.
void Keep(const Settings& s, const vel::Faxline& line, int run, const char* side) {
  if (s.save.empty()) return;
  const fs::path to = fs::path(s.save) / ("run" + std::to_string(run) + "-" + side);
  std::error_code ec;
  fs::create_directories(to, ec);
  for (const auto& f : fs::directory_iterator(line.dir(), ec))
    if (f.is_regular_file()) fs::copy_file(f.path(), to / f.path().filename(), fs::copy_options::overwrite_existing, ec);
}

std::vector<vel::test::RasterPage> Document(const Settings& s) {
  std::vector<vel::test::RasterPage> pages;
  for (int p = 0; p < kPages; ++p)
    pages.push_back(vel::test::TextPage(vel::test::kFaxWidth, s.rows, 900 + static_cast<std::uint32_t>(p)));
  return pages;
}

// After the sending side is done: faxline's end awaited, its report and log read into `r`,
// the folder kept with --save.
void EndCall(const Settings& s, vel::Faxline& line, int run, const char* side, CallResult& r) {
  const std::string report = line.Report(30);
  if (r.ok) TakeReport(report, r);
  else r.timeline = Timeline(report);
  r.held = PortHeld(line);
  Keep(s, line, run, side);
}

CallResult EfaxCall(const Settings& s, const std::vector<vel::test::RasterPage>& pages, int run) {
  CallResult r;
  vel::Faxline line({"--far", "answer", "--rx-tiff", "@DIR/rx.tif", "--timeout", "280"});
  std::vector<std::string> files;
  for (int p = 0; p < kPages; ++p) {
    files.push_back((line.dir() / ("page" + std::to_string(p + 1) + ".tif")).string());
    if (!vel::test::WriteG3Tiff(files.back(), {pages[static_cast<std::size_t>(p)]}, s.fine)) {
      r.why = "cannot write " + files.back();
      return r;
    }
  }
  if (!line.WaitForLink()) {
    r.why = "faxline did not make its pseudo-terminal";
    return r;
  }
  std::vector<std::string> args = {kEfax, "-d", line.link(), "-o1", "-l", "+1 555 0100",
                                   "-h", "Page %d of %d, Sent by Ann", "-v", "ewinch", "-t", "5551234"};
  args.insert(args.end(), files.begin(), files.end());
  const std::string log = (line.dir() / "efax.log").string();
  const auto start = Clock::now();
  vel::test::Tool efax(args, log);
  const bool ended = efax.Wait(260);
  r.job = Seconds(Clock::now() - start);
  r.cpu = efax.CpuSeconds();
  r.ok = ended && efax.ExitCode() == 0;
  if (!r.ok) r.why = "efax exit " + std::to_string(efax.ExitCode()) + "\n" + vel::test::ReadText(log);
  EndCall(s, line, run, "efax", r);
  return r;
}

CallResult OurCall(const Settings& s, const std::vector<vel::test::RasterPage>& pages, int run) {
  CallResult r;
  vel::Faxline line({"--far", "answer", "--rx-tiff", "@DIR/rx.tif", "--timeout", "280"});
  const std::string fax = (line.dir() / "fax.apf").string();
  std::vector<vel::test::APFPageSpec> specs;
  for (const auto& p : pages)
    specs.push_back({vel::test::CodedRecords(p),
                     static_cast<std::uint16_t>(vel::pgLineRecords | (s.fine ? vel::pgHighResolution : 0))});
  vel::test::WriteAPF(fax, specs);
  if (!line.WaitForLink()) {
    r.why = "faxline did not make its pseudo-terminal";
    return r;
  }
  QObject form;
  vel::PosixSerialPort port;
  auto* send = new vel::TVelSendFax(&form);
  // What the send dialog sets.
  send->SetStationID("+1 555 0100");
  send->SetFaxClass(vel::fcClass1);
  send->SetDesiredBPS(14400);
  send->SetHeaderSender("Ann");
  send->SetHeaderLine("Page $P of $N, Sent by $F");
  send->SetPhoneNumber("5551234");
  send->SetFaxFile(fax);
  if (!s.save.empty()) {
    // Every byte in and out with its time, for a look at where the call waits.
    port.SetTraceName((line.dir() / "port.trc").string());
    port.SetTraceSize(400000);
    port.SetTracing(vel::TraceMode::tlOn);
  }
  vel::test::SendComponentCall call;
  const double cpu0 = CpuSecondsOfSelf();
  const auto start = Clock::now();
  const bool finished = call.Run(line.link(), *send, port, 260);
  r.job = Seconds(Clock::now() - start);
  r.cpu = CpuSecondsOfSelf() - cpu0;
  r.ok = finished && call.finishCode == 0;
  if (!r.ok) r.why = "finish " + std::to_string(call.finishCode) + (finished ? "" : " (no finish)");
  EndCall(s, line, run, "ours", r);
  return r;
}

bool ParseArgs(int argc, char** argv, Settings& s) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) s.runs = std::max(1, std::atoi(argv[++i]));
    else if (a == "--rows" && i + 1 < argc) s.rows = std::max(100, std::atoi(argv[++i]));
    else if (a == "--fine") s.fine = true;
    else if (a == "--timeline") s.timeline = true;
    else if (a == "--save" && i + 1 < argc) s.save = argv[++i];
    else {
      std::fprintf(stderr, "usage: bench_call [--runs N] [--rows R] [--fine] [--timeline] [--save DIR]\n");
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Settings s;
  if (!ParseArgs(argc, argv, s)) return 2;
  if (!vel::FaxlineBuilt() || ::access(kEfax, X_OK) != 0) {
    std::fprintf(stderr, "bench_call: needs tools/faxline and %s\n", kEfax);
    return 2;
  }
  const auto pages = Document(s);
  std::size_t coded = 0;
  for (const auto& p : pages) coded += vel::test::CodedRecords(p).size();
  std::printf("%d pages of %d rows (%s), %zu bytes coded, 14400 bit/s to spandsp's terminal over faxline\n\n",
              kPages, s.rows, s.fine ? "fine" : "standard", coded);
  std::printf("%-4s %8s %8s %8s %7s   %8s %8s %8s %7s   %7s %7s %7s %9s\n", "run", "efax s", "port s", "line s",
              "cpu %", "ours s", "port s", "line s", "cpu %", "ratio", "port", "line", "ours cpu");
  int failed = 0;
  double worstRatio = 0, worstCpu = 0;
  for (int run = 1; run <= s.runs; ++run) {
    const CallResult e = EfaxCall(s, pages, run);
    const CallResult o = OurCall(s, pages, run);
    if (s.timeline) {
      std::printf("efax, run %d (bit rate %s, %s bytes to the modem):\n%s", run, e.bitRate.c_str(), e.bytes.c_str(),
                  e.timeline.c_str());
      std::printf("ours, run %d (bit rate %s, %s bytes to the modem):\n%s", run, o.bitRate.c_str(), o.bytes.c_str(),
                  o.timeline.c_str());
    }
    if (!e.ok || !o.ok) {
      ++failed;
      if (!e.ok) std::printf("%-4d efax failed: %s\n", run, e.why.c_str());
      if (!o.ok) std::printf("%-4d ours failed: %s\n", run, o.why.c_str());
      continue;
    }
    const double ratio = o.job / e.job, heldRatio = e.held > 0 ? o.held / e.held : 0, lineRatio = o.line / e.line;
    const double ourCpu = 100.0 * o.cpu / o.job, efaxCpu = 100.0 * e.cpu / e.job;
    worstRatio = std::max(worstRatio, ratio);
    worstCpu = std::max(worstCpu, ourCpu);
    std::printf("%-4d %8.2f %8.2f %8.2f %7.3f   %8.2f %8.2f %8.2f %7.3f   %7.3f %7.3f %7.3f %8.3f%%\n", run, e.job,
                e.held, e.line, efaxCpu, o.job, o.held, o.line, ourCpu, ratio, heldRatio, lineRatio, ourCpu);
    if (e.bitRate != "14400" || o.bitRate != "14400")
      std::printf("     (bit rates: efax %s, ours %s)\n", e.bitRate.c_str(), o.bitRate.c_str());
    std::fflush(stdout);
  }
  if (failed < s.runs)
    std::printf("\nworst ratio %.3f (goal: at most 1.0); worst CPU of ours %.3f %% of a core (goal: under 1 %%)\n",
                worstRatio, worstCpu);
  return failed ? 1 : 0;
}
