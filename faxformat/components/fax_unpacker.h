// TVelFaxUnpacker: the component face of the unpacker engine.  For each of its four
// operations it makes a fresh engine from its settings, runs one engine call against the
// file named by InFileName and throws the exception of the shared family
// (platform/core/errors.h) for a negative result.  It answers the page count, the
// resolution and the width of page 1, and renders a page into a QImage.
//
// Events are handler properties (std::function) that run on the caller's thread inside the
// operation; an exception a handler throws ends the operation and reaches its caller.
// With uoYield, window messages are handled while a page decodes; a handler may stop the
// render by putting uoAbort into Options.  An operation started while another one of the
// same component is running (from a handler or the event loop) is refused with -1002,
// so the running engine is never released under it.
#pragma once

#include <QImage>
#include <QObject>
#include <cstdint>
#include <functional>
#include <string>

#include "faxformat/components/fax_converter.h"  // TFaxResolution, TFaxWidth
#include "faxformat/unpack.h"

namespace vel {

enum : std::uint8_t {
  uoYield = 1,  // keep windows responsive while decoding
  uoAbort = 2,  // stop a running decode
};
using TUnpackerOptionsSet = std::uint8_t;

enum TAutoScaleMode : std::uint8_t { asNone, asDoubleHeight, asHalfWidth };

using TUnpackOutputLineEvent = std::function<void(QObject* Sender, bool Starting, bool Ending,
                                                  const std::uint8_t* Data, int Len, int PageNum)>;
using TUnpackStatusEvent =
    std::function<void(QObject* Sender, const std::string& FName, int PageNum, int BytesUnpacked, int BytesToUnpack)>;

class TVelCustomFaxUnpacker : public QObject {
 public:
  explicit TVelCustomFaxUnpacker(QObject* owner = nullptr);
  ~TVelCustomFaxUnpacker() override;
  TVelCustomFaxUnpacker(const TVelCustomFaxUnpacker&) = delete;
  TVelCustomFaxUnpacker& operator=(const TVelCustomFaxUnpacker&) = delete;

  // Properties, in their published order.
  TUnpackerOptionsSet Options() const noexcept { return Options_; }
  bool WhitespaceCompression() const noexcept { return WhitespaceCompression_; }
  std::uint32_t WhitespaceFrom() const noexcept { return WhitespaceFrom_; }
  std::uint32_t WhitespaceTo() const noexcept { return WhitespaceTo_; }
  bool Scaling() const noexcept { return Scaling_; }
  std::uint32_t HorizMult() const noexcept { return HorizMult_; }
  std::uint32_t HorizDiv() const noexcept { return HorizDiv_; }
  std::uint32_t VertMult() const noexcept { return VertMult_; }
  std::uint32_t VertDiv() const noexcept { return VertDiv_; }
  TAutoScaleMode AutoScaleMode() const noexcept { return AutoScaleMode_; }
  const std::string& InFileName() const noexcept { return InFileName_; }
  const std::string& OutFileName() const noexcept { return OutFileName_; }
  TUnpackOutputLineEvent OnOutputLine;
  TUnpackStatusEvent OnStatus;

  // uoYield sets or clears the running engine's unpYield; uoAbort sets its unpAbort (the
  // decode stops after its current byte).  Then the set is stored.
  void SetOptions(TUnpackerOptionsSet v) noexcept;
  void SetWhitespaceCompression(bool v) noexcept { WhitespaceCompression_ = v; }
  void SetWhitespaceFrom(std::uint32_t v) noexcept { WhitespaceFrom_ = v; }
  void SetWhitespaceTo(std::uint32_t v) noexcept { WhitespaceTo_ = v; }
  void SetScaling(bool v) noexcept { Scaling_ = v; }
  // A factor of 0 is ignored.
  void SetHorizMult(std::uint32_t v) noexcept { if (v) HorizMult_ = v; }
  void SetHorizDiv(std::uint32_t v) noexcept { if (v) HorizDiv_ = v; }
  void SetVertMult(std::uint32_t v) noexcept { if (v) VertMult_ = v; }
  void SetVertDiv(std::uint32_t v) noexcept { if (v) VertDiv_ = v; }
  void SetAutoScaleMode(TAutoScaleMode v) noexcept { AutoScaleMode_ = v; }
  // A name that differs (exactly: Linux names are case-sensitive) is stored whole, and
  // OutFileName becomes it without its extension (from the last "." after the last "/").
  void SetInFileName(const std::string& v);
  void SetOutFileName(const std::string& v) { OutFileName_ = v; }

  // Loading from saved settings: failures do not throw while it is set.
  void SetLoading(bool loading) noexcept { Loading_ = loading; }
  bool Loading() const noexcept { return Loading_; }

  // The page count of InFileName.
  std::uint16_t ReadPageCount();
  // frHigh when page 1 has pgHighResolution.
  TFaxResolution ReadFirstPageResolution();
  // fwWide when page 1 has pgWide.
  TFaxWidth ReadFirstPageWidth();
  // Page `Page` (1-based) as a Format_Mono image, white paper and black ink.  An aborted
  // render gives the lines decoded so far; a page without lines gives a null image.
  QImage RenderPageBitmap(int Page);

  // Event raisers; a derived class may take them over.  The engine's line callback calls
  // FireOutputLine, but RenderPageBitmap hands the lines to the bitmap builder instead, so
  // none of the operations raises OnOutputLine.
  virtual void FireOutputLine(bool Starting, bool Ending, const std::uint8_t* Data, int Len, int PageNum);
  virtual void FireStatus(const std::string& FName, int PageNum, int BytesUnpacked, int BytesToUnpack);

  // The engine of the last operation (null before the first).
  TUnpackerEngine* Engine() const noexcept { return Engine_.get(); }

 protected:
  // Replaces the engine by a fresh one configured from the properties.
  void PrepareEngine();

 private:
  void Raise(int code) const;

  TUnpackerOptionsSet Options_ = uoYield;
  bool WhitespaceCompression_ = false;
  std::uint32_t WhitespaceFrom_ = 0;
  std::uint32_t WhitespaceTo_ = 0;
  bool Scaling_ = false;
  std::uint32_t HorizMult_ = 1, HorizDiv_ = 1, VertMult_ = 1, VertDiv_ = 1;
  TAutoScaleMode AutoScaleMode_ = asDoubleHeight;
  std::string InFileName_;
  std::string OutFileName_;
  bool Loading_ = false;
  bool Running_ = false;  // an operation is under way
  UnpackerEnginePtr Engine_;
};

// The published component.
class TVelFaxUnpacker : public TVelCustomFaxUnpacker {
 public:
  using TVelCustomFaxUnpacker::TVelCustomFaxUnpacker;
};

}  // namespace vel
