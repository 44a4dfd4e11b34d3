/*
 * Turns the component's settings into a configured converter engine, runs one conversion and
 * reports failures as exceptions. Both public conversions take the busy flag, call PrepareEngine,
 * pass the engine to RunConversion and free it through a scope object, even when something throws.
 * PrepareEngine picks the reader family, a registered one before the built-in one, and connects
 * the event handlers. Handler exceptions don't pass through the engine: they become result codes
 * or are parked in HandlerError_, which RunConversion rethrows in preference to the engine's own
 * code.
 */
#include "faxformat/components/fax_converter.h"

#include <map>
#include <mutex>
#include <system_error>

#include "faxformat/bitmap_reader.h"
#include "faxformat/bmp_reader.h"
#include "faxformat/pcx_reader.h"
#include "faxformat/text_reader.h"
#include "faxformat/tiff_reader.h"
#include "platform/core/errors.h"
#include "platform/core/yield.h"
#include "platform/gfx/qt/qimage_mono.h"

namespace vel {
namespace {

constexpr int kUnsupportedFormat = -8002;
constexpr TFaxCvtOptionsSet kAllOptions = coDoubleWidth | coHalfHeight | coCenterImage | coYield | coYieldOften;

// The lock and the map are built on first use, so a family can be registered even during static
// initialisation elsewhere.
std::mutex& FamiliesLock() {
  static std::mutex m;
  return m;
}
std::map<TFaxInputDocumentType, TReaderFamily>& Families() {
  static std::map<TFaxInputDocumentType, TReaderFamily> families;
  return families;
}

// The family registered for an image type, else the built-in reader of that format.
TReaderFamily ImageFamily(TFaxInputDocumentType type) {
  {
    // The family is copied out under the lock, so its constructor or destructor runs with the lock
    // released and may itself register families.
    std::lock_guard lock(FamiliesLock());
    if (auto it = Families().find(type); it != Families().end()) return it->second;
  }
  switch (type) {
    case idTiff: return {NewTiffReader, DisposeTiffReader};
    case idPcx: return {NewPcxReader, DisposePcxReader};
    case idDcx: return {NewDcxReader, DisposeDcxReader};
    case idBmp: return {NewBmpReader, DisposeBmpReader};
    // Both functions are empty here; PrepareEngine and ReleaseEngine test them before calling.
    default: return {};
  }
}

// `name` with its extension replaced by (or extended with) `ext` (which carries its point).
std::string ChangeFileExt(const std::string& name, const std::string& ext) {
  const std::size_t sep = name.find_last_of("/\\");
  const std::size_t dot = name.rfind('.');
  // Only a point after the last separator starts an extension: /x/doc.tif becomes /x/doc.APF,
  // while /a.b/doc becomes /a.b/doc.APF.
  if (dot != std::string::npos && (sep == std::string::npos || dot > sep)) return name.substr(0, dot) + ext;
  return name + ext;
}

// The code a user callback gives back for an exception of its handler.
int HandlerCode() noexcept {
  // Works only inside a catch block. A code of 0 would read as success, so it is replaced by
  // -9999.
  const int code = CodeFromCurrentException();
  return code != 0 ? code : -9999;
}

}  // namespace

void RegisterReaderFamily(TFaxInputDocumentType type, TReaderFamily family) {
  std::lock_guard lock(FamiliesLock());
  // A family with only one of its two functions counts as empty and removes the registration.
  if (family.New && family.Dispose)
    Families()[type] = std::move(family);
  else
    Families().erase(type);
}

TVelCustomFaxConverter::TVelCustomFaxConverter(QObject* owner) : QObject(owner) {}

TVelCustomFaxConverter::~TVelCustomFaxConverter() { ReleaseEngine(); }

void TVelCustomFaxConverter::SetOptions(TFaxCvtOptionsSet v) noexcept {
  // Bits outside the five known options are dropped.
  v &= kAllOptions;
  if (v == Options_) return;
  if ((v & coYieldOften) && !(v & coYield)) v |= coYield;
  Options_ = v;
}

void TVelCustomFaxConverter::SetDocumentFile(const std::string& v) {
  if (v == DocumentFile_) return;
  DocumentFile_ = v;
  // This overwrites an output name set earlier, so a caller who wants another one must call
  // SetOutFileName after SetDocumentFile.
  if (!v.empty() && !Loading_) OutFileName_ = ChangeFileExt(v, ".APF");
}

// Returns normally while loading, even for an error code, so callers must leave by themselves
// after it.
void TVelCustomFaxConverter::Raise(int code) const {
  if (code != 0 && !Loading_) RaiseForCode(code);
}

void TVelCustomFaxConverter::FireStatus(bool Starting, bool Ending, int PagesConverted, int LinesConverted,
                                        std::int64_t BytesConverted, std::int64_t BytesToConvert, bool& Abort) {
  if (OnStatus)
    OnStatus(this, Starting, Ending, PagesConverted, LinesConverted, BytesConverted, BytesToConvert, Abort);
  else
    Abort = false;
}

void TVelCustomFaxConverter::FireOutputLine(const std::uint8_t* Data, int Len, bool EndOfPage, bool MorePages) {
  if (OnOutputLine) OnOutputLine(this, Data, Len, EndOfPage, MorePages);
}

void TVelCustomFaxConverter::FireOpenUserFile(const std::string& FName) {
  if (OnOpenUserFile) OnOpenUserFile(this, FName);
}

void TVelCustomFaxConverter::FireCloseUserFile() {
  if (OnCloseUserFile) OnCloseUserFile(this);
}

// Without a handler the user document ends at the first line asked for, so the conversion can't
// wait for data that no one supplies.
void TVelCustomFaxConverter::FireReadUserLine(std::uint8_t* Data, int& Len, bool& EndOfPage, bool& MorePages) {
  if (OnReadUserLine) {
    OnReadUserLine(this, Data, Len, EndOfPage, MorePages);
  } else {
    EndOfPage = true;  // the user document ends
    MorePages = false;
  }
}

void TVelCustomFaxConverter::ReleaseEngine() noexcept {
  if (!Engine_) {
    EngineFamily_ = idNone;
    return;
  }
  // Chosen by EngineFamily_, the family the engine was made for, because InputDocumentType_ may
  // have changed since.
  switch (EngineFamily_) {
    case idText: DisposeTextReader(Engine_); break;
    case idBitmap: DisposeBitmapReader(Engine_); break;
    case idTiff:
    case idPcx:
    case idDcx:
    case idBmp: {
      const TReaderFamily family = ImageFamily(EngineFamily_);
      if (family.Dispose) {
        // ReleaseEngine is noexcept and runs from destructors, so an exception from a registered
        // destructor has to end here; the engine is still freed below.
        try {
          family.Dispose(Engine_);
        } catch (...) {
        }
      }
      DisposeConverterEngine(Engine_);  // a no-op when the family's destructor freed it
      break;
    }
    default: DisposeConverterEngine(Engine_); break;
  }
  Engine_.reset();
  EngineFamily_ = idNone;
}

void TVelCustomFaxConverter::PrepareEngine() {
  ReleaseEngine();
  const TFaxInputDocumentType family = InputDocumentType_;
  int rc = 0;
  switch (family) {
    case idText: rc = NewTextReader(Engine_); break;
    case idBitmap: rc = NewBitmapReader(Engine_); break;
    case idUser:
      // The user family has no reader record; its callbacks capture this component and forward to
      // the events. The engine must therefore not outlive the component, which the destructor
      // ensures by releasing it.
      rc = NewConverterEngine(
          Engine_, nullptr,
          [this](TConverterEngine&, std::uint8_t* Data, int& Len, bool& EndOfPage, bool& MorePages) -> int {
            try {
              FireReadUserLine(Data, Len, EndOfPage, MorePages);
              return 0;
            } catch (...) {
              return HandlerCode();
            }
          },
          [this](TConverterEngine&, const std::string& FileName) -> int {
            try {
              FireOpenUserFile(FileName);
              return 0;
            } catch (...) {
              return HandlerCode();
            }
          },
          [this](TConverterEngine& en) -> int {
            try {
              FireCloseUserFile();
            } catch (...) {
              // The close answers 0 even after a failure, so the exception is kept for
              // RunConversion and HandlerFailed tells the engine. An exception kept earlier stays,
              // as the first one is the one to report.
              if (!HandlerError_) HandlerError_ = std::current_exception();
              en.HandlerFailed = true;
            }
            return 0;
          },
          CutTo(DefUserExtension_, kDefaultExtChars));
      break;
    case idTiff:
    case idPcx:
    case idDcx:
    case idBmp: {
      const TReaderFamily f = ImageFamily(family);
      rc = f.New ? f.New(Engine_) : kUnsupportedFormat;
      break;
    }
    default:
      rc = kCvtBadArgument;  // idNone names no reader family
      break;
  }
  // A constructor that reports success but leaves no engine is treated as out of memory. While
  // loading, Raise does not throw, and the null engine is what tells the callers to stop.
  if (rc != 0 || !Engine_) {
    Engine_.reset();
    EngineFamily_ = idNone;
    Raise(rc != 0 ? rc : -8);
    return;
  }
  EngineFamily_ = family;

  TConverterEngine& e = *Engine_;
  SetConverterOwner(e, this);
  // All option bits are cleared first, so the engine ends up with exactly the component's set and
  // none of its own defaults.
  ConverterOptionsOff(e, 0xFFFF);
  ConverterOptionsOn(e, Options_);
  // The margins are unsigned but the engine takes int: 0xFFFFFFFF is capped to 0x7FFFFFFF instead
  // of turning into -1.
  SetConverterMargins(e, static_cast<int>(std::min<std::uint32_t>(LeftMargin_, 0x7FFFFFFF)),
                      static_cast<int>(std::min<std::uint32_t>(TopMargin_, 0x7FFFFFFF)));
  SetConverterResolution(e, Resolution_ == frHigh ? 1 : 0);
  SetConverterWidth(e, Width_ == fwWide ? 2 : 1);
  SetConverterStationID(e, StationText_);
  // The answer 1 stops the conversion and 0 lets it go on. An exception of the status handler is
  // parked and answered with 1, and later reports return at once without calling the handler
  // again.
  SetConverterProgress(e, [this](TConverterEngine& en, int code, std::uint32_t read, std::uint32_t total) -> int {
    if (HandlerError_) return 1;  // a handler already failed: stop
    bool abort = false;
    try {
      FireStatus(code == cpStarting, code == cpEnded, en.PageCount, en.LineCount, read, total, abort);
    } catch (...) {
      HandlerError_ = std::current_exception();
      en.HandlerFailed = true;  // also at the end report, whose answer is not looked at
      return 1;
    }
    return abort ? 1 : 0;
  });
  if (family == idText) {
    vel::SetTabStop(e, static_cast<int>(std::min<std::uint32_t>(TabStop_, 0xFFFF)));
    vel::SetLinesPerPage(e, static_cast<int>(std::min<std::uint32_t>(LinesPerPage_, 0xFFFF)));
    // A font that fails to load throws from here with the engine already made; the scope object of
    // the calling conversion frees it.
    Raise(LoadFaxFont(e, FontFile_, FontType_ == ffStandard ? 48 : 16, Resolution_ == frHigh));
  }
}

void TVelCustomFaxConverter::RunConversion(const MonoBitmap* bitmap) {
  // One name is enough to go on; only two empty ones are refused here.
  if (DocumentFile_.empty() && OutFileName_.empty()) {
    Raise(kCvtNoFileName);
    return;
  }
  if (bitmap) {
    if (const int rc = SetReaderBitmap(*Engine_, bitmap); rc != 0) {
      Raise(rc);
      return;
    }
  }
  // Cleared so that an exception from an earlier run can't be reported for this one.
  HandlerError_ = nullptr;
  const int rc = ConvertToAPFFile(*Engine_, DocumentFile_, OutFileName_);
  // A handler that failed after the page was complete (the end report, the close) failed the
  // conversion before its file took the name (HandlerFailed): nothing of it is left.
  if (HandlerError_) std::rethrow_exception(std::exchange(HandlerError_, nullptr));
  Raise(rc);
}

namespace {
// Marks a converter busy for the span of one conversion; a nested one is refused.
class ConvertingScope {
 public:
  explicit ConvertingScope(bool& flag) : guard_(flag) {}
  bool acquired() const noexcept { return guard_.acquired(); }

 private:
  BusyGuard guard_;
};
// One flag per thread, shared by all converters on it: a handler or event loop that starts another
// conversion from inside one is refused, while other threads have their own flag.
thread_local bool tComponentConverting = false;
}  // namespace

void TVelCustomFaxConverter::ConvertBitmapToAPF(const QImage& Bitmap) {
  MonoBitmap bm;
  // The image is converted before the busy flag is taken, which is left to the overload called
  // below; taking it here as well would make that call refuse itself.
  if (const int rc = MonoBitmapFromQImage(Bitmap, bm); rc != 0) {
    Raise(rc);
    return;
  }
  ConvertBitmapToAPF(bm);
}

void TVelCustomFaxConverter::ConvertBitmapToAPF(const MonoBitmap& Bitmap) {
  ConvertingScope busy(tComponentConverting);
  if (!busy.acquired()) {
    Raise(kCvtBadArgument);
    return;
  }
  if (Bitmap.empty()) {
    Raise(kCvtBadArgument);
    return;
  }
  const TFaxInputDocumentType remembered = InputDocumentType_;
  InputDocumentType_ = idBitmap;
  // Runs on return and on exception alike. Being declared after busy, it is destroyed first, so
  // the engine is gone and the type restored before another conversion can start.
  struct Restore {
    TVelCustomFaxConverter* self;
    TFaxInputDocumentType type;
    ~Restore() {
      self->ReleaseEngine();
      self->InputDocumentType_ = type;
    }
  } restore{this, remembered};
  PrepareEngine();
  if (Engine_) RunConversion(&Bitmap);
}

void TVelCustomFaxConverter::ConvertToAPF() {
  ConvertingScope busy(tComponentConverting);
  // The bitmap family is refused because this call has no bitmap to give it; idNone gets the same
  // code later, from PrepareEngine.
  if (!busy.acquired() || InputDocumentType_ == idBitmap) {
    Raise(kCvtBadArgument);
    return;
  }
  struct Release {
    TVelCustomFaxConverter* self;
    ~Release() { self->ReleaseEngine(); }
  } release{this};
  PrepareEngine();
  // The engine is null here only if PrepareEngine failed while loading, when Raise keeps silent.
  if (Engine_) RunConversion(nullptr);
}

}  // namespace vel
