// The printers a window may print on.  The targets themselves (a CUPS queue, a PDF file, a
// test's recording) are the print layer's PrintTarget; windows reach them only through the
// current provider, so that tests print into a recording.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/print/print_target.h"

namespace vel {

class PrinterProvider {
 public:
  virtual ~PrinterProvider() = default;
  // Names of the printers to offer, and the one to preselect (empty: none).
  virtual std::vector<std::string> PrinterNames() = 0;
  virtual std::string DefaultPrinter() = 0;
  // A target for the printer of that name (empty: the default); null when it cannot print.
  virtual std::unique_ptr<PrintTarget> OpenPrinter(const std::string& name) = 0;
};
// The installed provider, else the CUPS queues.
PrinterProvider& CurrentPrinterProvider();
PrinterProvider* SetPrinterProvider(PrinterProvider* provider) noexcept;

// The CUPS queues of this machine (none without CUPS).
class CupsPrinterProvider : public PrinterProvider {
 public:
  std::vector<std::string> PrinterNames() override { return CupsPrinterNames(); }
  std::string DefaultPrinter() override { return CupsDefaultPrinter(); }
  std::unique_ptr<PrintTarget> OpenPrinter(const std::string& name) override { return MakeCupsPrintTarget(name); }
};

}  // namespace vel
