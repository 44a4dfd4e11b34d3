/*
 * Turns property settings and a file name into single engine calls that query a fax file or render
 * one of its pages. Each operation takes the Running_ guard, rebuilds Engine_ through
 * PrepareEngine, makes its call, then passes the result code to Raise before choosing a return
 * value. The engine's callbacks find their way back through its Owner pointer to the Fire methods
 * and from there to the handlers. Settings other than Options therefore reach the engine only at
 * the next operation.
 */
#include "faxformat/components/fax_unpacker.h"

#include <algorithm>
#include <limits>

#include "faxformat/pagebitmap.h"
#include "platform/core/errors.h"
#include "platform/core/yield.h"
#include "platform/gfx/qt/qimage_mono.h"

namespace vel {
namespace {

// Saturates instead of wrapping, since the status event carries int counts: 3000000000 becomes
// 2147483647, not a negative number.
int AsInt(std::uint32_t v) {
  return v > static_cast<std::uint32_t>(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                                         : static_cast<int>(v);
}

// Keeps a scaling factor within 1 to 0x7FFFFFFF, so neither a zero nor a negative value reaches
// the engine.
std::int32_t Factor(std::uint32_t v) {
  return v == 0 ? 1 : static_cast<std::int32_t>(std::min<std::uint32_t>(v, 0x7FFFFFFF));
}

}  // namespace

TVelCustomFaxUnpacker::TVelCustomFaxUnpacker(QObject* owner) : QObject(owner) {}

TVelCustomFaxUnpacker::~TVelCustomFaxUnpacker() { DisposeUnpackerEngine(Engine_); }

// While Loading_ is set this returns normally even for a negative code, so callers must still test
// the code and have a fallback result.
void TVelCustomFaxUnpacker::Raise(int code) const {
  if (code < 0 && !Loading_) RaiseForCode(code);
}

void TVelCustomFaxUnpacker::SetOptions(TUnpackerOptionsSet v) noexcept {
  if (Engine_) {
    if (v & uoYield) {
      SetUnpackerFlags(*Engine_, unpYield);
    } else {
      ClearUnpackerFlags(*Engine_, unpYield);
    }
    // There is no matching clear: dropping uoAbort does not revive a decode already told to stop.
    // PrepareEngine does not copy a stored uoAbort either, so the next operation starts unaborted.
    if (v & uoAbort) SetUnpackerFlags(*Engine_, unpAbort);
  }
  Options_ = v;
}

void TVelCustomFaxUnpacker::SetInFileName(const std::string& v) {
  // Setting the same name again must leave alone an OutFileName that was assigned separately.
  if (v == InFileName_) return;
  InFileName_ = v;
  const std::size_t slash = v.rfind('/');
  const std::size_t dot = v.rfind('.');
  // A dot before the last slash belongs to a directory: "/in.d/fax" stays whole, while
  // "/in.d/fax.apf" gives "/in.d/fax".
  const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  OutFileName_ = hasExt ? v.substr(0, dot) : v;
}

void TVelCustomFaxUnpacker::FireOutputLine(bool Starting, bool Ending, const std::uint8_t* Data, int Len, int PageNum) {
  if (OnOutputLine) OnOutputLine(this, Starting, Ending, Data, Len, PageNum);
}

void TVelCustomFaxUnpacker::FireStatus(const std::string& FName, int PageNum, int BytesUnpacked, int BytesToUnpack) {
  if (OnStatus) OnStatus(this, FName, PageNum, BytesUnpacked, BytesToUnpack);
}

void TVelCustomFaxUnpacker::PrepareEngine() {
  DisposeUnpackerEngine(Engine_);
  const int rc = NewUnpackerEngine(
      Engine_, this, [](TUnpackerEngine& e, std::uint16_t flags, const std::uint8_t* data, int len, int page) {
        static_cast<TVelCustomFaxUnpacker*>(e.Owner)->FireOutputLine(flags & ulPageStart, flags & ulPageEnd, data, len,
                                                                     page);
        return 0;
      });
  if (rc < 0) {
    RaiseForCode(rc);  // no engine to carry on with, even while loading
  }
  TUnpackerEngine& e = *Engine_;
  SetUnpackerStatusCallback(e, [](TUnpackerEngine& en, const char*, int page, std::uint32_t done, std::uint32_t total) {
    auto* self = static_cast<TVelCustomFaxUnpacker*>(en.Owner);
    self->FireStatus(self->InFileName_, page, AsInt(done), AsInt(total));
  });
  // Starts from no flags at all, so what follows depends on the properties alone; it has to come
  // before the flags are set.
  ClearUnpackerFlags(e, 0xFFFF);
  if (Options_ & uoYield) SetUnpackerFlags(e, unpYield);
  if (AutoScaleMode_ == asDoubleHeight) SetUnpackerFlags(e, unpDoubleHeight);
  if (AutoScaleMode_ == asHalfWidth) SetUnpackerFlags(e, unpHalfWidth);
  if (WhitespaceCompression_) Raise(SetUnpackerWhitespace(e, WhitespaceFrom_, WhitespaceTo_));
  if (Scaling_) SetUnpackerScaling(e, Factor(HorizMult_), Factor(HorizDiv_), Factor(VertMult_), Factor(VertDiv_));
}

// Each operation holds the component for its whole run (Running_): another one started from
// inside it is refused before it could release the running engine.

std::uint16_t TVelCustomFaxUnpacker::ReadPageCount() {
  BusyGuard running(Running_);
  // The test must precede PrepareEngine, which frees the engine an outer operation may still be
  // using.
  if (!running.acquired()) {
    Raise(kUnpackBusy);
    return 0;
  }
  PrepareEngine();
  TAPFFileHeader h;
  const int rc = ReadAPFFileHeader(Engine_.get(), InFileName_.c_str(), h);
  Raise(rc);
  return rc == 0 ? h.PageCount : 0;
}

TFaxResolution TVelCustomFaxUnpacker::ReadFirstPageResolution() {
  BusyGuard running(Running_);
  if (!running.acquired()) {
    Raise(kUnpackBusy);
    return frNormal;
  }
  PrepareEngine();
  TAPFPageHeader h;
  const int rc = ReadAPFPageHeader(Engine_.get(), InFileName_.c_str(), 1, h);
  Raise(rc);
  // The condition groups as (rc == 0 and flag set), so a failed read during loading falls back to
  // frNormal without looking at h.
  return rc == 0 && (h.Flags & pgHighResolution) ? frHigh : frNormal;
}

TFaxWidth TVelCustomFaxUnpacker::ReadFirstPageWidth() {
  BusyGuard running(Running_);
  if (!running.acquired()) {
    Raise(kUnpackBusy);
    return fwNormal;
  }
  PrepareEngine();
  TAPFPageHeader h;
  const int rc = ReadAPFPageHeader(Engine_.get(), InFileName_.c_str(), 1, h);
  Raise(rc);
  return rc == 0 && (h.Flags & pgWide) ? fwWide : fwNormal;
}

QImage TVelCustomFaxUnpacker::RenderPageBitmap(int Page) {
  BusyGuard running(Running_);
  if (!running.acquired()) {
    Raise(kUnpackBusy);
    return {};
  }
  PrepareEngine();
  TPageImage image;
  const int rc = RenderAPFPageBitmap(*Engine_, InFileName_.c_str(), Page, image, true);
  Raise(rc);
  // Reached with a negative code only while loading; a successful render without a bitmap gives a
  // null image and raises nothing.
  if (rc < 0 || !image.HasBitmap()) return {};
  QImage result = QImageFromMonoBitmap(image.Bitmap, /*setBitIsWhite=*/true);
  // A null image here means Qt could not allocate it: that is a failure, not an empty page.
  if (result.isNull()) Raise(kUnpackBadBitmap);
  return result;
}

}  // namespace vel
