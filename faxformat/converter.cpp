/*
 * Drives a conversion from an input document to coded fax lines, and for APF output also manages
 * the file around it. ConvertToAPFFile creates the output, runs the page loop with APFPutLine as
 * the sink, then finishes or erases the file; RunConversion runs the same loop with a sink of the
 * caller's. The loop pulls raster lines through the engine's ReadLine callback, codes them into
 * OutBuffer and hands them on. The setters and ApplyImageWidth shape the coding and must have run
 * before lines are coded. A non-zero code from any step in the loop ends it.
 */
#include "faxformat/converter.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <new>
#include <sys/stat.h>

#include "faxformat/t4_encode.h"
#include "platform/core/yield.h"

namespace vel {
namespace {

// One conversion at a time per thread: a conversion started from inside the yield hook
// of another would run on top of its engine and output file.
thread_local bool tConverting = false;

bool HasExtension(const std::string& name) { return std::filesystem::path(name).has_extension(); }

// Gives "scan" with the extension "TIF" as "scan.TIF"; a name that already has an extension is
// kept, whatever it is.
std::string WithDefaultExt(const std::string& name, const std::string& ext) {
  if (ext.empty() || name.empty() || HasExtension(name)) return name;
  return name + "." + ext;
}

// True when both names lead to the same file (an existing one by identity, else by path).
bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  // Device and inode also match hard links and symbolic links, which a comparison of names would
  // miss. If either file does not exist yet, the resolved paths decide.
  if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0)
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  std::error_code ec1, ec2;
  const auto ca = std::filesystem::weakly_canonical(a, ec1);
  const auto cb = std::filesystem::weakly_canonical(b, ec2);
  if (ec1 || ec2) return a == b;
  return ca == cb;
}

int ReadOneLine(TConverterEngine& e, bool& endOfPage, bool& morePages) {
  // Clears one raster line, 216 bytes at width 1728 or 256 at 2048, so a reader that fills only
  // part of it leaves white rather than the previous line. The clamp keeps the size within the
  // buffer.
  std::memset(e.InLine.get(), 0, static_cast<std::size_t>(std::clamp(e.Width, 0, kRasterLineBytes * 8) / 8));
  // Counted before the read, so the call that reports the end of the page is included and the
  // first line has number 1.
  ++e.LineCount;
  int len = 0;
  if (const int rc = e.ReadLine(e, e.InLine.get(), len, endOfPage, morePages); rc != 0) return rc;
  return ReportConvertProgress(e, cpLineRead);
}

int Yield() { return PumpOneMessage(); }

// Pages and lines, from the first page to the last; stops at the first failure.
int ConvertPages(TConverterEngine& e, const TConverterPutLine& putLine) {
  bool morePages = true;
  do {
    ++e.PageCount;
    e.LineCount = 0;
    ResetCoderOutput(e);
    for (int i = 0; i < e.TopMargin; ++i) {
      EncodeBlankMarginLine(e);
      if (const int rc = putLine(e, e.OutBuffer.get(), e.OutByteIndex, false, false); rc != 0) return rc;
    }
    bool endOfPage = false;
    // Reset for each page, so the loop goes on only if the reader sets it again.
    morePages = false;
    // Reads one line ahead: the end of a page is known only after a read, and what that last read
    // left in InLine is not coded.
    if (const int rc = ReadOneLine(e, endOfPage, morePages); rc != 0) return rc;
    while (!endOfPage) {
      if (!e.HalveHeight || (e.LineCount & 1)) {
        EncodeFaxLine(e, e.InLine.get());
        if (const int rc = putLine(e, e.OutBuffer.get(), e.OutByteIndex, false, false); rc != 0) return rc;
      }
      if (const int rc = ReadOneLine(e, endOfPage, morePages); rc != 0) return rc;
      if ((e.Options & coYield) && (e.Options & coYieldOften) && e.LineCount % 16 == 0)
        if (const int rc = Yield(); rc != 0) return rc;
    }
    // The end of a page goes to the sink as a call of length 0, and morePages tells it whether
    // another page follows.
    if (const int rc = putLine(e, e.OutBuffer.get(), 0, true, morePages); rc != 0) return rc;
    if (e.Options & coYield)
      if (const int rc = Yield(); rc != 0) return rc;
  } while (morePages);
  return 0;
}

int RunConversionUnguarded(TConverterEngine& e, const std::string& inName, const TConverterPutLine& putLine) {
  e.PageCount = 0;
  e.LineCount = 0;
  e.InName = WithDefaultExt(inName, e.DefaultExt);
  // Reported before the input is opened, so a stop requested here leaves nothing to close.
  if (const int rc = ReportConvertProgress(e, cpStarting); rc != 0) return rc;
  if (!e.OpenFile || !e.ReadLine) return kCvtBadArgument;
  // CloseFile is not called after a failed open.
  if (const int rc = e.OpenFile(e, e.InName); rc != 0) return rc;
  int rc = 0;
  try {
    rc = ConvertPages(e, putLine);
    ReportConvertProgress(e, cpEnded);  // its answer does not matter any more
  } catch (...) {
    // A handler's exception ends the conversion; the input is still closed.
    try {
      // An exception from CloseFile is swallowed here so that the original one is what the caller
      // receives.
      if (e.CloseFile) e.CloseFile(e);
    } catch (...) {
    }
    throw;
  }
  if (e.CloseFile) e.CloseFile(e);
  return rc;
}

}  // namespace

int NewConverterEngine(ConverterEnginePtr& Engine, std::unique_ptr<TReaderData> ReaderData,
                       TConverterReadLine ReadLine, TConverterOpenFile OpenFile, TConverterCloseFile CloseFile,
                       std::string_view DefaultExt) {
  // The old engine goes first and the new one is handed over last, so Engine is null whenever this
  // fails.
  Engine.reset();
  try {
    auto e = std::make_unique<TConverterEngine>();
    e->OutBuffer = std::make_unique<std::uint8_t[]>(kRasterLineBytes);
    e->InLine = std::make_unique<std::uint8_t[]>(kRasterLineBytes);
    e->ReaderData = std::move(ReaderData);
    e->ReadLine = std::move(ReadLine);
    e->OpenFile = std::move(OpenFile);
    e->CloseFile = std::move(CloseFile);
    e->DefaultExt = std::string(DefaultExt.substr(0, kDefaultExtChars));
    ResetCoderOutput(*e);
    Engine = std::move(e);
    return 0;
  } catch (const std::bad_alloc&) {
    return -8;
  }
}

void DisposeConverterEngine(ConverterEnginePtr& Engine) noexcept { Engine.reset(); }

void SetConverterOwner(TConverterEngine& Engine, void* Owner) noexcept { Engine.Owner = Owner; }
void ConverterOptionsOn(TConverterEngine& Engine, std::uint16_t Options) noexcept { Engine.Options |= Options; }
void ConverterOptionsOff(TConverterEngine& Engine, std::uint16_t Options) noexcept {
  Engine.Options = static_cast<std::uint16_t>(Engine.Options & ~Options);
}
void SetConverterMargins(TConverterEngine& Engine, int Left, int Top) noexcept {
  Engine.LeftMargin = Left;
  Engine.TopMargin = Top;
}
void SetConverterResolution(TConverterEngine& Engine, int Resolution) noexcept {
  Engine.Resolution = Resolution == 1 ? 1 : 0;
}
void SetConverterWidth(TConverterEngine& Engine, int WidthCode) noexcept {
  Engine.Width = WidthCode == 2 ? 2048 : 1728;
}
void SetConverterStationID(TConverterEngine& Engine, std::string_view Text) {
  Engine.StationID = std::string(Text.substr(0, kStationIDChars));
}
void SetConverterProgress(TConverterEngine& Engine, TConverterProgress Progress) {
  if (Progress) Engine.Progress = std::move(Progress);
}
void SetConverterClock(TConverterEngine& Engine, TConverterClock Clock) { Engine.Clock = std::move(Clock); }

void ApplyImageWidth(TConverterEngine& Engine, int ImageWidth) noexcept {
  const int w = Engine.Width;
  const int m = Engine.LeftMargin;
  const int i = ImageWidth;
  // Doubles only when twice the image fits beside the left margin: at width 1728 and margin 50,
  // images up to 839 pixels wide.
  if (Engine.Options & coDoubleWidth) Engine.DoubleWidth = Engine.Resolution == 0 && w - m >= 2 * i;
  Engine.HalveHeight = (Engine.Options & coHalfHeight) && Engine.Resolution == 0 && !Engine.DoubleWidth;
  Engine.CenterOffset = 0;
  // Half the spare width, in raster bytes. A 1600 pixel image on 1728 gets 128 / 16 = 8 bytes, or
  // 64 pixels. With doubling, each raster byte covers 16 coded pixels, so an 800 pixel image gets
  // 128 / 32 = 4 bytes, again 64 pixels.
  if ((Engine.Options & coCenterImage) && w - i > 15)
    Engine.CenterOffset = Engine.DoubleWidth ? (w - 2 * i) / 32 : (w - i) / 16;
}

int ReportConvertProgress(TConverterEngine& Engine, int Code) {
  if (!Engine.Progress) return 0;
  return Engine.Progress(Engine, Code, Engine.BytesRead, Engine.BytesTotal) != 0 ? kCvtAborted : 0;
}

int RunConversion(TConverterEngine& Engine, const std::string& InName, const TConverterPutLine& PutLine) {
  BusyGuard guard(tConverting);
  if (!guard.acquired()) return kCvtBadArgument;
  return RunConversionUnguarded(Engine, InName, PutLine);
}

// "in/scan.bmp" without an output name gives "in/scan.APF", and an output name "out" gives
// "out.APF". Two empty names give an empty result.
std::string APFOutputName(const std::string& InName, const std::string& OutName) {
  if (!OutName.empty()) return HasExtension(OutName) ? OutName : OutName + ".APF";
  if (InName.empty()) return std::string();
  return std::filesystem::path(InName).replace_extension("APF").string();
}

int ConvertToAPFFile(TConverterEngine& Engine, const std::string& InName, const std::string& OutName) {
  // Shares its flag with RunConversion, which is why the unguarded version is called below: the
  // guarded one would be refused.
  BusyGuard guard(tConverting);
  if (!guard.acquired()) return kCvtBadArgument;
  if (InName.empty() && OutName.empty()) return kCvtNoFileName;
  Engine.OutName = APFOutputName(InName, OutName);
  // Never write over the document being converted.
  if (!InName.empty() && SameFile(WithDefaultExt(InName, Engine.DefaultExt), Engine.OutName))
    return kCvtBadArgument;
  // Cleared for each run, so a handler failure from an earlier conversion on this engine does not
  // fail this one.
  Engine.HandlerFailed = false;
  if (const int rc = CreateAPFFile(Engine); rc != 0) return rc;
  int rc = 0;
  try {
    rc = RunConversionUnguarded(Engine, InName, [](TConverterEngine& e, const std::uint8_t* d, int n, bool eop,
                                                   bool more) { return APFPutLine(e, d, n, eop, more); });
    // Every handler has returned by now: only then may the new file take the name.
    if (rc == 0 && Engine.HandlerFailed) rc = kCvtAborted;
    if (rc == 0) rc = FinishAPFFile(Engine);
  } catch (...) {
    // Covers exceptions from the callbacks, including CloseFile, and removes the unfinished output
    // before passing them on.
    EraseOutputFile(Engine.OutFile);
    throw;
  }
  if (rc != 0) EraseOutputFile(Engine.OutFile);  // a no-op when the failure already removed it
  return rc;
}

}  // namespace vel
