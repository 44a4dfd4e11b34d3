/*
 * Draws a print job into a temporary PDF and, at the end, renames it to the wanted path or hands
 * it to a print queue. TempPdfTarget runs the job: Begin makes the file and opens the painter, End
 * closes the painter, checks the file and calls the subclass's Deliver, and Abort skips Deliver.
 * Once the file exists, Drop closes the painter and removes what is left on success, failure and
 * abort alike. Without VEL_HAVE_CUPS, submitting fails and no printer names are found.
 */
#include "platform/print/print_target.h"

#include <QPageLayout>
#include <QPageSize>
#include <QPrinter>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/core/io_result.h"

#ifdef VEL_HAVE_CUPS
#include <cups/cups.h>
#endif

namespace vel {
namespace {

// Both real targets draw through QPrinter into a PDF file of their own.  QPrinter::abort()
// does not drop a PDF (end() still writes it whole), so the job's file is private and
// temporary, and what becomes of it at the end is the target's decision.
class TempPdfTarget : public PrintTarget {
 public:
  TempPdfTarget(int dpi, bool fullPage) : printer_(QPrinter::HighResolution) {
    printer_.setOutputFormat(QPrinter::PdfFormat);
    printer_.setResolution(dpi);
    printer_.setPageSize(QPageSize(QPageSize::A4));
    printer_.setFullPage(fullPage);
  }
  // A job still running is dropped, not delivered. Drop calls no virtual function, so it works
  // here, where the subclass part is already gone.
  ~TempPdfTarget() override { Drop(); }

  int Begin(const std::string& title) override {
    if (printing_) return -1002;
    const int made = MakeTempFile();
    if (made != 0) return made;
    printer_.setDocName(QString::fromStdString(title));
    printer_.setOutputFileName(QString::fromStdString(temp_));
    if (!painter_.begin(&printer_)) {
      Drop();
      return kPrintJobFailed;
    }
    // Set only once the painter is open, so a failed Begin leaves neither a job nor a file.
    printing_ = true;
    return 0;
  }

  int NewPage() override {
    if (!printing_) return 103;
    return printer_.newPage() ? 0 : kPrintJobFailed;
  }

  int End() override {
    if (!printing_) return 103;
    // Cleared before anything can fail: whatever End returns, the job is over and a new Begin is
    // accepted.
    printing_ = false;
    const bool ended = painter_.end();
    struct stat st {};
    // The PDF is complete only after the painter has ended, so the file is checked here. A missing
    // or empty one counts as a failure and never reaches Deliver.
    if (!ended || ::stat(temp_.c_str(), &st) != 0 || st.st_size == 0) {
      Drop();
      return kPrintJobFailed;
    }
    const int done = Deliver(temp_);
    // After a successful rename the temporary name is gone and the unlink finds nothing; after a
    // failed rename or a submission it removes the file.
    Drop();
    return done;
  }

  void Abort() override {
    if (!printing_) return;
    printing_ = false;
    Drop();
  }

  bool Printing() const override { return printing_; }
  // Read from the current layout at each call, so it follows SetOrientation. With fullPage the
  // rectangle is the whole sheet, otherwise the part within the margins.
  int PageWidth() const override { return printer_.pageLayout().paintRectPixels(printer_.resolution()).width(); }
  int PageHeight() const override { return printer_.pageLayout().paintRectPixels(printer_.resolution()).height(); }
  int Resolution() const override { return printer_.resolution(); }
  PrintOrientation Orientation() const override {
    return printer_.pageLayout().orientation() == QPageLayout::Landscape ? PrintOrientation::Landscape
                                                                         : PrintOrientation::Portrait;
  }
  void SetOrientation(PrintOrientation o) override {
    // The orientation is fixed while a job runs; the request is ignored without an error.
    if (printing_) return;
    printer_.setPageOrientation(o == PrintOrientation::Landscape ? QPageLayout::Landscape : QPageLayout::Portrait);
  }
  QPainter* Painter() override { return printing_ ? &painter_ : nullptr; }

 protected:
  // The folder and prefix of the job's temporary file.
  virtual std::string TempPattern() const = 0;
  // What End does with the finished file (it is deleted afterwards when still there).
  virtual int Deliver(const std::string& file) = 0;

 private:
  int MakeTempFile() {
    std::string pattern = TempPattern();
    // mkstemp writes the final name over the X's, so it needs a writable copy that ends in a null
    // character.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    const int fd = ::mkstemp(buf.data());  // mode 0600
    if (fd < 0) return errno == ENOENT ? 3 : IoResultFromErrno(errno, IoOp::Open);  // no such folder: path not found
    ::close(fd);
    // Only the name is kept; the printer opens the file again by it.
    temp_ = buf.data();
    return 0;
  }

  // May be called repeatedly: an ended painter is skipped, and an empty temp_ unlinks nothing.
  void Drop() {
    if (painter_.isActive()) painter_.end();
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
  }

  QPrinter printer_;
  QPainter painter_;
  std::string temp_;
  bool printing_ = false;
};

class PdfTarget final : public TempPdfTarget {
 public:
  // A PDF file has no unprintable border: device pixel (0, 0) is the sheet's corner.
  PdfTarget(std::string path, int dpi) : TempPdfTarget(dpi, true), path_(std::move(path)) {}

 protected:
  // The temporary file sits in the target's own folder because rename cannot cross file systems.
  // "out/fax.pdf" gives "out/.fax.pdf.XXXXXX", and a bare "fax.pdf" gives "./.fax.pdf.XXXXXX".
  std::string TempPattern() const override {
    const std::filesystem::path p(path_);
    const std::filesystem::path dir = p.has_parent_path() ? p.parent_path() : std::filesystem::path(".");
    return (dir / ("." + p.filename().string() + ".XXXXXX")).string();
  }
  int Deliver(const std::string& file) override {
    // rename replaces an existing file in one step, so a reader sees the old file or the finished
    // new one, never a part.
    if (::rename(file.c_str(), path_.c_str()) != 0) return IoResultFromErrno(errno, IoOp::Write);
    return 0;
  }

 private:
  std::string path_;
};

class CupsTarget final : public TempPdfTarget {
 public:
  CupsTarget(std::string printer, std::unique_ptr<PrintSubmitter> submitter, int dpi)
      : TempPdfTarget(dpi, false), printer_(std::move(printer)), submitter_(std::move(submitter)) {
    if (!submitter_) submitter_ = MakeCupsSubmitter();
  }

 protected:
  std::string TempPattern() const override {
    // An unset or empty TMPDIR falls back to /tmp.
    const char* tmp = std::getenv("TMPDIR");
    const std::string dir = tmp && *tmp ? tmp : "/tmp";
    return dir + "/velbrook-print-XXXXXX";
  }
  int Deliver(const std::string& file) override {
    return submitter_->Submit(printer_, file, title_);
  }

 public:
  int Begin(const std::string& title) override {
    title_ = title;
    return TempPdfTarget::Begin(title);
  }

 private:
  std::string printer_;
  std::string title_;
  std::unique_ptr<PrintSubmitter> submitter_;
};

class CupsSubmitter final : public PrintSubmitter {
 public:
  int Submit(const std::string& printer, const std::string& pdfFile, const std::string& title) override {
#ifdef VEL_HAVE_CUPS
    // Looked up at submission, so an empty name means the queue that is the default when the job
    // ends.
    const std::string queue = printer.empty() ? CupsDefaultPrinter() : printer;
    if (queue.empty()) return kPrintJobFailed;
    cups_option_t* options = nullptr;
    int n = cupsAddOption("document-format", "application/pdf", 0, &options);
    const int job = cupsPrintFile(queue.c_str(), pdfFile.c_str(), title.c_str(), n, options);
    cupsFreeOptions(n, options);
    // cupsPrintFile returns the job's id, or 0 when it failed.
    return job > 0 ? 0 : kPrintJobFailed;
#else
    (void)printer, (void)pdfFile, (void)title;
    return kPrintJobFailed;
#endif
  }
};

}  // namespace

std::unique_ptr<PrintTarget> MakePdfPrintTarget(const std::string& path, int dpi) {
  return std::make_unique<PdfTarget>(path, dpi);
}

std::unique_ptr<PrintSubmitter> MakeCupsSubmitter() { return std::make_unique<CupsSubmitter>(); }

std::unique_ptr<PrintTarget> MakeCupsPrintTarget(const std::string& printer, std::unique_ptr<PrintSubmitter> submitter,
                                                 int dpi) {
  return std::make_unique<CupsTarget>(printer, std::move(submitter), dpi);
}

std::vector<std::string> CupsPrinterNames() {
  std::vector<std::string> names;
#ifdef VEL_HAVE_CUPS
  cups_dest_t* dests = nullptr;
  const int n = cupsGetDests(&dests);
  // An entry with an instance is a saved set of options for a queue, not a queue of its own, so it
  // is skipped.
  for (int i = 0; i < n; ++i)
    if (!dests[i].instance) names.emplace_back(dests[i].name);
  cupsFreeDests(n, dests);
#endif
  return names;
}

std::string CupsDefaultPrinter() {
#ifdef VEL_HAVE_CUPS
  cups_dest_t* dests = nullptr;
  const int n = cupsGetDests(&dests);
  std::string name;
  // With no name and no instance, cupsGetDest finds the default. The name is copied because d
  // points into dests, which is freed next.
  if (cups_dest_t* d = cupsGetDest(nullptr, nullptr, n, dests)) name = d->name;
  cupsFreeDests(n, dests);
  return name;
#else
  return {};
#endif
}

}  // namespace vel
