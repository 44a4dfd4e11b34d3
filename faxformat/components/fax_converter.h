// TVelFaxConverter: the component face of the converter engine.  Its settings describe the
// input and the page; each conversion makes a fresh engine of the reader family chosen by
// InputDocumentType, converts into an APF file, frees the engine and throws the exception
// of the shared family (platform/core/errors.h) for a negative result.
//
// The program uses ConvertBitmapToAPF: a rendered cover sheet or a re-rendered document page
// (a 1-bit QImage, or a MonoBitmap whose set bits are white) becomes one APF page.
// ConvertToAPF converts DocumentFile with the family of InputDocumentType (text files, TIFF,
// PCX, DCX and BMP files, and the user-callback family).
//
// Events are handler properties (std::function) so that their in-out arguments work as
// the names say; they run on the caller's thread, inside the conversion.  An exception a
// handler throws ends the conversion, leaves no output file and no open input behind, and
// reaches the caller.  While a conversion yields to the event loop, a second conversion on
// any converter is refused with -1002.
#pragma once

#include <QImage>
#include <QObject>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>

#include "faxformat/converter.h"
#include "platform/gfx/mono_bitmap.h"

namespace vel {

enum TFaxInputDocumentType : std::uint8_t { idNone, idText, idTiff, idPcx, idDcx, idBmp, idBitmap, idUser };
enum TFaxResolution : std::uint8_t { frNormal, frHigh };
enum TFaxWidth : std::uint8_t { fwNormal, fwWide };
enum TFaxFont : std::uint8_t { ffStandard, ffSmall };
// Set of coDoubleWidth, coHalfHeight, coCenterImage, coYield, coYieldOften (bits 1..16, as
// the engine's option word).
using TFaxCvtOptionsSet = std::uint8_t;

using TFaxCvtStatusEvent = std::function<void(QObject* F, bool Starting, bool Ending, int PagesConverted,
                                              int LinesConverted, std::int64_t BytesConverted,
                                              std::int64_t BytesToConvert, bool& Abort)>;
using TFaxOutputLineEvent =
    std::function<void(QObject* F, const std::uint8_t* Data, int Len, bool EndOfPage, bool MorePages)>;
using TFaxOpenFileEvent = std::function<void(QObject* F, const std::string& FName)>;
using TFaxCloseFileEvent = std::function<void(QObject* F)>;
using TFaxReadLineEvent =
    std::function<void(QObject* F, std::uint8_t* Data, int& Len, bool& EndOfPage, bool& MorePages)>;

// A reader family for one of the image types (TIFF, PCX, DCX, BMP): its constructor and
// destructor.
struct TReaderFamily {
  std::function<int(ConverterEnginePtr&)> New;
  std::function<void(ConverterEnginePtr&)> Dispose;
};
// Makes a family take the place of the built-in reader of one document type (idTiff ..
// idBmp) for every converter; an empty family gives the built-in reader back.
void RegisterReaderFamily(TFaxInputDocumentType type, TReaderFamily family);

class TVelCustomFaxConverter : public QObject {
 public:
  explicit TVelCustomFaxConverter(QObject* owner = nullptr);
  ~TVelCustomFaxConverter() override;
  TVelCustomFaxConverter(const TVelCustomFaxConverter&) = delete;
  TVelCustomFaxConverter& operator=(const TVelCustomFaxConverter&) = delete;

  // Properties (reading is plain; the writers are below).
  TFaxInputDocumentType InputDocumentType() const noexcept { return InputDocumentType_; }
  TFaxCvtOptionsSet Options() const noexcept { return Options_; }
  TFaxResolution Resolution() const noexcept { return Resolution_; }
  TFaxWidth Width() const noexcept { return Width_; }
  std::uint32_t TopMargin() const noexcept { return TopMargin_; }
  std::uint32_t LeftMargin() const noexcept { return LeftMargin_; }
  std::uint32_t LinesPerPage() const noexcept { return LinesPerPage_; }
  std::uint32_t TabStop() const noexcept { return TabStop_; }
  TFaxFont FontType() const noexcept { return FontType_; }
  const std::string& FontFile() const noexcept { return FontFile_; }
  const std::string& DocumentFile() const noexcept { return DocumentFile_; }
  const std::string& OutFileName() const noexcept { return OutFileName_; }
  const std::string& DefUserExtension() const noexcept { return DefUserExtension_; }

  void SetInputDocumentType(TFaxInputDocumentType v) noexcept { InputDocumentType_ = v; }
  // Stores a changed set; coYieldOften brings coYield with it.
  void SetOptions(TFaxCvtOptionsSet v) noexcept;
  void SetResolution(TFaxResolution v) noexcept { Resolution_ = v; }
  void SetWidth(TFaxWidth v) noexcept { Width_ = v; }
  void SetTopMargin(std::uint32_t v) noexcept { TopMargin_ = v; }
  void SetLeftMargin(std::uint32_t v) noexcept { LeftMargin_ = v; }
  void SetLinesPerPage(std::uint32_t v) noexcept { LinesPerPage_ = v; }
  void SetTabStop(std::uint32_t v) noexcept { TabStop_ = v; }
  void SetFontType(TFaxFont v) noexcept { FontType_ = v; }
  void SetFontFile(const std::string& v) { FontFile_ = v; }
  // Stores a changed name; a non-empty one also sets OutFileName to the same name with the
  // extension ".APF" (not while the component is being loaded).
  void SetDocumentFile(const std::string& v);
  void SetOutFileName(const std::string& v) { OutFileName_ = v; }
  void SetDefUserExtension(const std::string& v) { DefUserExtension_ = v; }

  // Loading from saved settings: property writers have no side effects and failures do not
  // throw while it is set.
  void SetLoading(bool loading) noexcept { Loading_ = loading; }
  bool Loading() const noexcept { return Loading_; }

  // Events.
  TFaxCvtStatusEvent OnStatus;
  TFaxOutputLineEvent OnOutputLine;
  TFaxOpenFileEvent OnOpenUserFile;
  TFaxCloseFileEvent OnCloseUserFile;
  TFaxReadLineEvent OnReadUserLine;

  // Converts one 1-bit image into the APF file named by OutFileName (or, when that is empty,
  // DocumentFile with the extension "APF").  Throws VelPortError(-1002) for an image that is
  // not 1 bit per pixel (nothing is written), VelError(-2) when both names are empty, and the
  // exception of any other failure (the partial file is deleted).  InputDocumentType is kept.
  void ConvertBitmapToAPF(const QImage& Bitmap);
  // The same for a bitmap whose set bits are white paper.
  void ConvertBitmapToAPF(const MonoBitmap& Bitmap);
  // Converts DocumentFile (the input family's default extension added when it has none) with
  // the family of InputDocumentType.  idNone and idBitmap raise -1002; a file the image
  // reader does not take raises -8002.
  void ConvertToAPF();

  // Event raisers; a derived class may take them over.
  virtual void FireStatus(bool Starting, bool Ending, int PagesConverted, int LinesConverted,
                          std::int64_t BytesConverted, std::int64_t BytesToConvert, bool& Abort);
  virtual void FireOutputLine(const std::uint8_t* Data, int Len, bool EndOfPage, bool MorePages);
  virtual void FireOpenUserFile(const std::string& FName);
  virtual void FireCloseUserFile();
  void FireReadUserLine(std::uint8_t* Data, int& Len, bool& EndOfPage, bool& MorePages);

  // The engine of the running conversion (null outside a conversion).
  TConverterEngine* Engine() const noexcept { return Engine_.get(); }

 protected:
  // Makes the engine of InputDocumentType and configures it from the properties.
  void PrepareEngine();
  // Frees the engine with its family's destructor.
  void ReleaseEngine() noexcept;

 private:
  void Raise(int code) const;
  void RunConversion(const MonoBitmap* bitmap);
  // Runs `call`, keeping the first exception it throws; returns its code (0 when none).
  template <class F>
  int Guarded(F&& call) noexcept;

  TFaxInputDocumentType InputDocumentType_ = idNone;
  TFaxCvtOptionsSet Options_ = kDefaultConverterOptions;
  TFaxResolution Resolution_ = frNormal;
  TFaxWidth Width_ = fwNormal;
  std::uint32_t TopMargin_ = 0;
  std::uint32_t LeftMargin_ = 50;
  std::uint32_t LinesPerPage_ = 60;
  std::uint32_t TabStop_ = 4;
  TFaxFont FontType_ = ffStandard;
  std::string FontFile_ = "APFAX.FNT";
  std::string DocumentFile_;
  std::string OutFileName_;
  std::string DefUserExtension_;
  std::string StationText_;  // no property sets it: converted files carry an empty station ID
  bool Loading_ = false;

  TFaxInputDocumentType EngineFamily_ = idNone;
  ConverterEnginePtr Engine_;
  std::exception_ptr HandlerError_;  // first exception of an event handler in this conversion
};

// The published component.
class TVelFaxConverter : public TVelCustomFaxConverter {
 public:
  using TVelCustomFaxConverter::TVelCustomFaxConverter;
};

}  // namespace vel
