#include "platform/widgets/printer_provider.h"

namespace vel {

namespace {
PrinterProvider* g_printers = nullptr;
}  // namespace

PrinterProvider* CurrentPrinterProvider() noexcept { return g_printers; }

PrinterProvider* SetPrinterProvider(PrinterProvider* provider) noexcept {
  PrinterProvider* old = g_printers;
  g_printers = provider;
  return old;
}

}  // namespace vel
