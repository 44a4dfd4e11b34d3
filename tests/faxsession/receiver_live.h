// Whole received calls over a real port: the receiver on a pseudo-terminal made by
// tools/faxline or tools/class2modem, its owner window on the test thread, the session on
// the port's dispatch thread.  The owner records what the receiver told it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <tiffio.h>

#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "faxformat/apf.h"
#include "faxsession/modem.h"
#include "faxsession/receiver.h"
#include "faxsession/session.h"
#include "platform/comm/posix_serial_port.h"
#include "platform/msg/message.h"
#include "tests/faxformat/test_pages.h"
#include "tests/faxformat/tiff_oracle.h"

extern char** environ;

namespace vel::test {

namespace fs = std::filesystem;

// A tool run (faxline, class2modem, efax) in the background; killed at the end.
class Tool {
 public:
  explicit Tool(std::vector<std::string> args, const std::string& out = {}) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (!out.empty()) {
      posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      posix_spawn_file_actions_adddup2(&fa, 1, 2);
    }
    started_ = ::posix_spawn(&pid_, args[0].c_str(), &fa, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Tool() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  Tool(const Tool&) = delete;
  Tool& operator=(const Tool&) = delete;
  bool started() const { return started_; }
  // Waits up to `seconds` for the tool to end by itself; false when it did not.
  bool Wait(int seconds) {
    for (int i = 0; i < seconds * 20 && !exited_; ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) exited_ = true;
      else std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return exited_;
  }

 private:
  pid_t pid_ = -1;
  bool started_ = false;
  bool exited_ = false;
};

inline bool WaitForPath(const std::string& path, int seconds = 10) {
  for (int i = 0; i < seconds * 20; ++i) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A page efax sent, as it came (raw T.4, 1728 wide): up to `maxBlank` blank header rows
// (efax's, empty when its header text is), then exactly the rows sent.
inline bool SentBelowBlankRows(const std::vector<std::uint8_t>& coded, const RasterPage& sent, int maxBlank = 100) {
  for (int extra = 0; extra <= maxBlank; ++extra) {
    const G3Decoded img = DecodeG3Strip(coded, 1728, sent.height() + extra, FILLORDER_LSB2MSB, true);
    if (!img.ok) continue;
    bool same = true;
    for (int y = 0; y < extra && same; ++y)
      for (int i = 0; i < 1728 / 8 && same; ++i) same = img.row(y)[i] == 0;
    for (int y = 0; y < sent.height() && same; ++y)
      same = std::memcmp(img.row(extra + y), sent.rows[static_cast<std::size_t>(y)].data(), 1728 / 8) == 0;
    if (same) return true;
  }
  return false;
}

// A folder of its own under /tmp for one call's files, removed at the end (kept with KEEP=1,
// for a look at the logs).  Declare it before the tools that write into it.
class CallFolder {
 public:
  explicit CallFolder(const std::string& prefix) {
    std::string tmpl = "/tmp/" + prefix + "_XXXXXX";
    if (::mkdtemp(tmpl.data())) path_ = tmpl;
  }
  ~CallFolder() {
    if (path_.empty() || std::getenv("KEEP")) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  CallFolder(const CallFolder&) = delete;
  CallFolder& operator=(const CallFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// What the owner window saw, in order: "error N", "log N", "finish N", "status first/last".
struct LiveOwner {
  std::vector<std::string> events;
  std::vector<std::string> files;  // names handed out
  bool accept = true;
  bool finished = false;
  int finishCode = 0;
  bool Has(const std::string& e) const {
    for (const auto& x : events)
      if (x == e) return true;
    return false;
  }
  int Count(const std::string& e) const {
    int n = 0;
    for (const auto& x : events) n += x == e;
    return n;
  }
  std::string Joined() const {
    std::string s;
    for (const auto& x : events) s += x + "; ";
    return s;
  }
};

// The receiver on a pseudo-terminal, with its owner window on this thread.
class LiveReceiver {
 public:
  LiveReceiver(const std::string& device, const fs::path& dir, TFaxClass faxClass) : dir_(dir) {
    window_ = std::make_unique<MessageWindow>(
        [this](WindowHandle, std::uint32_t m, std::uintptr_t w, std::intptr_t) { return Owner(m, w); });
    port_.SetDeviceName(device);
    port_.SetBaud(19200);
    if (std::getenv("VEL_PORT_TRACE")) {
      // Every byte in and out, for a look at a failed call (with KEEP=1).
      port_.SetTraceName((dir / "port.trc").string());
      port_.SetTraceSize(200000);
      port_.SetTracing(TraceMode::tlOn);
    }
    openResult = port_.OpenPort();
    CreateFaxReceiver(r, "VELBROOK RX", port_.Handle(), window_->handle());
    r->Session->FaxClass = faxClass;
    r->OneFax = 1;
  }
  ~LiveReceiver() {
    if (r && FaxSessionOpen(r)) AbortFaxSession(r);
    PumpMessages();
    if (std::getenv("VEL_PORT_TRACE")) port_.SetTracing(TraceMode::tlDump);
    port_.ClosePort();
    FreeFaxReceiver(r);
  }
  LiveReceiver(const LiveReceiver&) = delete;
  LiveReceiver& operator=(const LiveReceiver&) = delete;

  // Starts the session and runs the message loop until it finishes or `seconds` pass.
  bool Run(int seconds) {
    LaunchFaxSession(r, &PrepareReceiver, &ReceiverStateMachine);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!owner.finished && std::chrono::steady_clock::now() < end) {
      PumpMessages();
      WaitForMessage(std::chrono::milliseconds(20));
    }
    return owner.finished;
  }

  TFaxReceiver* r = nullptr;
  LiveOwner owner;
  int openResult = -1;

 private:
  std::intptr_t Owner(std::uint32_t m, std::uintptr_t w) {
    switch (m) {
      case FXM_FILENAME: {
        const std::string name = (dir_ / ("rx" + std::to_string(owner.files.size() + 1) + ".apf")).string();
        owner.files.push_back(name);
        SetReceiveFileName(r, w, name);
        return 0;
      }
      case FXM_ACCEPT:
        return owner.accept ? 1 : 0;
      case FXM_ERROR:
        TakeFaxNotice(r, m);
        owner.events.push_back("error " + std::to_string(FaxCodeOfWParam(w)));
        return 0;
      case FXM_LOG:
        TakeFaxNotice(r, m);
        owner.events.push_back("log " + std::to_string(w));
        return 0;
      case FXM_STATUS:
        TakeFaxNotice(r, m);
        if (w & 1) owner.events.push_back("status first");
        if (w & 2) owner.events.push_back("status last");
        return 0;
      case FXM_FINISH:
        owner.finished = true;
        owner.finishCode = FaxCodeOfWParam(w);
        owner.events.push_back("finish " + std::to_string(owner.finishCode));
        return 0;
      default:
        return 0;
    }
  }

  fs::path dir_;
  PosixSerialPort port_;
  std::unique_ptr<MessageWindow> window_;
};

// Writes pages as one multi-page TIFF (1-D G3, 204 dpi across, 196 or 98 dpi down).
inline void WriteG3Tiff(const std::string& path, const std::vector<RasterPage>& pages, bool fine) {
  TIFF* t = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(t, nullptr);
  for (std::size_t p = 0; p < pages.size(); ++p) {
    const RasterPage& page = pages[p];
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(page.width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(page.height()));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
    TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, 0u);
    TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(page.height()));
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 204.0f);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, fine ? 196.0f : 98.0f);
    TIFFSetField(t, TIFFTAG_PAGENUMBER, static_cast<std::uint16_t>(p), static_cast<std::uint16_t>(pages.size()));
    for (int y = 0; y < page.height(); ++y) {
      std::vector<std::uint8_t> row = page.rows[static_cast<std::size_t>(y)];
      TIFFWriteScanline(t, row.data(), static_cast<std::uint32_t>(y), 0);
    }
    TIFFWriteDirectory(t);
  }
  TIFFClose(t);
}

// Reads an APF file's header and each page's header and data.
struct ReceivedFile {
  bool ok = false;
  TAPFFileHeader header;
  std::vector<TAPFPageHeader> pageHeaders;
  std::vector<std::vector<std::uint8_t>> pages;
};

inline ReceivedFile ReadReceivedFile(const std::string& path) {
  ReceivedFile f;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return f;
  TAPFPageLocation loc;
  if (ReadAPFFileHeaderAt(APFReadAtFd(fd), f.header) == 0) {
    f.ok = true;
    for (int p = 1; p <= f.header.PageCount; ++p) {
      if (FindAPFPageFd(fd, p, f.header, loc) != 0) {
        f.ok = false;
        break;
      }
      std::vector<std::uint8_t> data(loc.DataLength);
      if (APFReadAtFd(fd)(loc.DataOffset, data.data(), data.size()) != 0) {
        f.ok = false;
        break;
      }
      f.pageHeaders.push_back(loc.Header);
      f.pages.push_back(std::move(data));
    }
  }
  ::close(fd);
  return f;
}

// Rows of a received page (raw T.4 as it came, 1728 pixels) that differ from the sent page,
// decoded by libtiff.  With collectOnly libtiff's complaints do not fail the test.
inline int DifferingRows(const std::vector<std::uint8_t>& data, const RasterPage& sent, bool collectOnly = false) {
  const G3Decoded img = DecodeG3Strip(data, 1728, sent.height(), FILLORDER_LSB2MSB, collectOnly);
  if (img.rows.empty()) return sent.height();
  int bad = 0;
  for (int y = 0; y < sent.height(); ++y)
    if (std::memcmp(img.row(y), sent.rows[static_cast<std::size_t>(y)].data(), 1728 / 8) != 0) ++bad;
  return bad;
}

// The pages as single-page G3 TIFF files made by efax's own efix (from PBM), in `dir`, for
// efax to send; empty when efix failed.
inline std::vector<std::string> EfaxPageFiles(const fs::path& dir, const std::vector<RasterPage>& pages) {
  std::vector<std::string> files;
  for (std::size_t p = 0; p < pages.size(); ++p) {
    const std::string pbm = (dir / ("page" + std::to_string(p + 1) + ".pbm")).string();
    const std::string tif = (dir / ("page" + std::to_string(p + 1) + ".tif")).string();
    WritePbm(pbm, pages[p]);
    if (std::system(("efix -v '' -i pbm -o tiffg3 -n '" + tif + "' '" + pbm + "'").c_str()) != 0) return {};
    files.push_back(tif);
  }
  return files;
}

inline bool EfaxInstalled() { return std::system("command -v efax >/dev/null && command -v efix >/dev/null") == 0; }

}  // namespace vel::test
