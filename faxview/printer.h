// TVelFaxPrinter: prints the pages of one APF file as one job on a print target (a PDF file,
// a CUPS queue, a test's recording): one fax page to a sheet, or four (portrait) or two
// (landscape) with MultiPage, each under a header and above a footer line, scaled to fit or at
// its own size.  Pages are unpacked by an owned TVelFaxUnpacker and scaled ink-wins.
//
// Everything runs on the user-interface thread.  Between the steps of each page pending
// messages are handled, so the status display's Abort button (AbortPrinting) works during a
// job.  Every way out of a job that has started ends it: finished (plcFinished, the target's
// job complete), aborted (plcAborted once, nothing left of it) or failed (the target's job
// dropped, plcFailed once, then the exception leaves PrintFaxPages); in each case the display
// is hidden, PrintState is prgIdle with its event, and PrintingPage is 0.
#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "faxformat/components/fax_unpacker.h"
#include "faxview/printer_companions.h"
#include "platform/print/print_target.h"

class QPainter;

namespace vel {

enum TFaxPrintScale : std::uint8_t { psNone, psFitToPage };

using TFaxPrnNextPageEvent = std::function<void(QObject* Sender, std::uint16_t CP, std::uint16_t TP)>;
using TFaxPLEvent = std::function<void(QObject* Sender, TFaxPLCode FaxPLCode)>;
using TFaxPrintStatusEvent = std::function<void(QObject* Sender, TFaxPrintProgress StatusCode)>;

// A rectangle in device pixels as the margins use it: right and bottom are exclusive.
struct TMarginRect {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
};

// The page range of a job as a print dialog would offer it.
struct TFaxPrintRange {
  bool AllowPageNumbers = false;
  bool WholeDocument = true;
  std::uint16_t MinPage = 0, MaxPage = 0, FromPage = 0, ToPage = 0;
};

class TVelCustomFaxPrinter : public QObject {
 public:
  explicit TVelCustomFaxPrinter(QObject* owner = nullptr);
  ~TVelCustomFaxPrinter() override;
  TVelCustomFaxPrinter(const TVelCustomFaxPrinter&) = delete;
  TVelCustomFaxPrinter& operator=(const TVelCustomFaxPrinter&) = delete;

  // The sheets go to this target (the program's printer provider makes it).
  void SetPrintTarget(std::shared_ptr<PrintTarget> target) { Target_ = std::move(target); }
  PrintTarget* Target() const noexcept { return Target_.get(); }

  const std::string& FileName() const noexcept { return FileName_; }
  // A different name is stored and read: page count, range 1..count (0..0 without pages),
  // resolution and width of page 1.  A file that cannot be read raises the unpacker's exception
  // (-2, -8001, an I/O code) with the name stored and count and range 0.
  void SetFileName(const std::string& name);

  std::uint16_t FaxPageCount() const noexcept { return FaxPageCount_; }
  std::uint16_t PrintingPage() const noexcept { return PrintingPage_; }
  std::uint16_t FirstPrintPage() const noexcept { return FirstPrintPage_; }
  std::uint16_t LastPrintPage() const noexcept { return LastPrintPage_; }
  void SetFirstPrintPage(std::uint16_t p) noexcept { FirstPrintPage_ = p; }
  void SetLastPrintPage(std::uint16_t p) noexcept { LastPrintPage_ = p; }
  TFaxResolution FaxFileResolution() const noexcept { return FaxFileResolution_; }
  TFaxWidth FaxFileWidth() const noexcept { return FaxFileWidth_; }
  TFaxPrintScale PrintScale() const noexcept { return PrintScale_; }
  void SetPrintScale(TFaxPrintScale s) noexcept { PrintScale_ = s; }
  bool MultiPage() const noexcept { return MultiPage_; }
  void SetMultiPage(bool on) noexcept { MultiPage_ = on; }
  TFaxPrintProgress PrintState() const noexcept { return PrintState_; }

  TVelAbstractFaxPrinterStatus* StatusDisplay() const noexcept { return StatusDisplay_.data(); }
  void SetStatusDisplay(TVelAbstractFaxPrinterStatus* display);
  TVelFaxPrinterLog* FaxPrinterLog() const noexcept { return FaxPrinterLog_.data(); }
  void SetFaxPrinterLog(TVelFaxPrinterLog* log);

  const TFaxPrintRange& RangeDialog() const noexcept { return RangeDialog_; }
  TVelFaxUnpacker* PageUnpacker() const noexcept { return PageUnpacker_.get(); }
  TVelFaxPrinterMargin& FaxHeader() noexcept { return FaxHeader_; }
  TVelFaxPrinterMargin& FaxFooter() noexcept { return FaxFooter_; }

  // The job's title (the name a spooler shows).
  const std::string& Caption() const noexcept { return Caption_; }
  void SetCaption(const std::string& caption) { Caption_ = caption; }

  TFaxPrnNextPageEvent OnNextPage;
  TFaxPLEvent OnFaxPrintLog;
  TFaxPrintStatusEvent OnFaxPrintStatus;

  // Prints FirstPrintPage to LastPrintPage.  Nothing happens without pages; a second call
  // while a job runs (from a handled message) is refused with -1002; a job without a target,
  // or whose target cannot begin, continue or end it, fails.
  void PrintFaxPages();
  // Stops a running job; the status display's Abort button calls it.
  void AbortPrinting();

  // A display or log among the owner's objects was made or is going.
  void Notification(QObject* AComponent, bool Inserted);

  // The printer's margin operations.
  std::string ExpandMarginTags(const std::string& text, unsigned page) const;
  // Each draws its line at the top (bottom) of `rect`, clipped to its box, with a rule below
  // (above) it, and takes its text height plus 3 pixels from the rectangle.
  void DrawHeaderMargin(QPainter& canvas, unsigned page, TMarginRect& rect);
  void DrawFooterMargin(QPainter& canvas, unsigned page, TMarginRect& rect);

  // Where a page of w x h pixels goes in the remaining rectangle rw x rh (64-bit arithmetic;
  // no room or no pixels: 0 x 0).
  static QSize FittedSize(TFaxPrintScale scale, std::int64_t w, std::int64_t h, std::int64_t rw, std::int64_t rh);

 protected:
  void ChangePrintState(TFaxPrintProgress State);
  void ReportPrintLog(TFaxPLCode Code);

 private:
  struct Job;
  void RunJob(Job& job);
  bool PrintPage(Job& job, std::uint16_t page);
  void EndJob(Job& job, TFaxPLCode code);
  void FailJob(Job& job) noexcept;
  // Handles pending messages; false when the printer went meanwhile.
  static bool Pump(Job& job);
  static bool StillPrinting(const Job& job);
  // ChangePrintState within a job: false when the job ended meanwhile (aborted, or the
  // printer went).
  bool ChangeJobState(Job& job, TFaxPrintProgress State);
  void UpdateShownDisplay();
  void DrawMarginLine(QPainter& canvas, TVelFaxPrinterMargin& margin, unsigned page, TMarginRect& rect, bool top);

  std::shared_ptr<PrintTarget> Target_;
  std::string FileName_;
  std::uint16_t FaxPageCount_ = 0;
  std::uint16_t PrintingPage_ = 0;
  std::uint16_t FirstPrintPage_ = 0;
  std::uint16_t LastPrintPage_ = 0;
  TFaxResolution FaxFileResolution_{};
  TFaxWidth FaxFileWidth_{};
  TFaxPrintScale PrintScale_ = psFitToPage;
  bool MultiPage_ = false;
  QPointer<TVelAbstractFaxPrinterStatus> StatusDisplay_;
  TFaxPrintProgress PrintState_ = prgIdle;
  QPointer<TVelFaxPrinterLog> FaxPrinterLog_;
  TFaxPrintRange RangeDialog_;
  std::shared_ptr<TVelFaxUnpacker> PageUnpacker_;
  TVelFaxPrinterMargin FaxHeader_;
  TVelFaxPrinterMargin FaxFooter_;
  std::string Caption_ = "REri Fax Printer";
  std::shared_ptr<Job> Job_;  // the running job, shared with PrintFaxPages' frame
};

class TVelFaxPrinter : public TVelCustomFaxPrinter {
 public:
  using TVelCustomFaxPrinter::TVelCustomFaxPrinter;
};

}  // namespace vel
