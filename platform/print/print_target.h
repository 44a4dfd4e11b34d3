// Where a printout goes.  The fax printer draws each sheet with a QPainter on a print target
// and never learns whether the sheets end up in a PDF file, on a CUPS queue or in a test's
// recording.
//
// A job is Begin, any number of NewPage calls (the first sheet comes with Begin), then End or
// Abort.  Printing() is true from a successful Begin until End or Abort; an aborted job leaves
// nothing behind: no file, nothing submitted.  Every call that can fail returns 0 or an error
// code (file I/O results are positive, as the fax engine reports them).
#pragma once

#include <QPainter>
#include <memory>
#include <string>
#include <vector>

namespace vel {

// A print target could not start, continue or finish its job (printer gone, spooler refused).
inline constexpr int kPrintJobFailed = -8060;

enum class PrintOrientation { Portrait, Landscape };

class PrintTarget {
 public:
  virtual ~PrintTarget() = default;

  // Starts a job named `title` (the name a spooler shows); the first sheet is open.
  virtual int Begin(const std::string& title) = 0;
  // Starts the next sheet.
  virtual int NewPage() = 0;
  // Finishes the job: the file is complete under its name, or the job is with the spooler.
  virtual int End() = 0;
  // Drops the job; nothing of it remains.  Nothing happens when no job runs.
  virtual void Abort() = 0;
  virtual bool Printing() const = 0;

  // Sheet geometry in device pixels, valid at any time (before Begin too).
  virtual int PageWidth() const = 0;
  virtual int PageHeight() const = 0;
  virtual int Resolution() const = 0;  // device pixels per inch
  virtual PrintOrientation Orientation() const = 0;
  virtual void SetOrientation(PrintOrientation orientation) = 0;

  // The painter of the open sheet; null when no job runs.
  virtual QPainter* Painter() = 0;
};

// A PDF file of A4 sheets, drawn to the sheet's edges.  The job is drawn into a private
// temporary file (mode 0600) beside `path` and renamed to `path` by End; Abort deletes it, so
// an existing file of that name stays as it was.
std::unique_ptr<PrintTarget> MakePdfPrintTarget(const std::string& path, int dpi = 600);

// Hands a finished job's PDF file to a print queue.  The CUPS target's default uses libcups;
// tests put their own in its place.
class PrintSubmitter {
 public:
  virtual ~PrintSubmitter() = default;
  // 0 when the spooler took the file, else an error code.
  virtual int Submit(const std::string& printer, const std::string& pdfFile, const std::string& title) = 0;
};
std::unique_ptr<PrintSubmitter> MakeCupsSubmitter();

// The names of the CUPS queues and the default one (empty when there is none or no CUPS).
std::vector<std::string> CupsPrinterNames();
std::string CupsDefaultPrinter();

// A CUPS queue, by name (empty: the default queue), A4 sheets within the printable area.  The job is drawn into a private temporary
// PDF file, which End submits (with the title) and deletes; Abort only deletes it.
std::unique_ptr<PrintTarget> MakeCupsPrintTarget(const std::string& printer,
                                                 std::unique_ptr<PrintSubmitter> submitter = nullptr,
                                                 int dpi = 600);

}  // namespace vel
