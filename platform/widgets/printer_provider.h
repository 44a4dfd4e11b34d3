// The printers a window may print on.  The targets themselves (a CUPS queue, a PDF file, a
// test's recording) are the print layer's PrintTarget; windows reach them only through the
// current provider, so that tests print into a recording.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace vel {

class PrintTarget;  // platform/print/print_target.h

class PrinterProvider {
 public:
  virtual ~PrinterProvider() = default;
  // Names of the printers to offer, and the one to preselect (empty: none).
  virtual std::vector<std::string> PrinterNames() = 0;
  virtual std::string DefaultPrinter() = 0;
  // A target for the printer of that name (empty: the default); null when it cannot print.
  virtual std::unique_ptr<PrintTarget> OpenPrinter(const std::string& name) = 0;
};
// The installed provider; null until main() (or a test) installs one.
PrinterProvider* CurrentPrinterProvider() noexcept;
PrinterProvider* SetPrinterProvider(PrinterProvider* provider) noexcept;

}  // namespace vel
