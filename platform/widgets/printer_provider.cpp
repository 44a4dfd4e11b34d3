/*
 * Hands out the installed printer provider, or a CUPS one created on first use when the slot is
 * empty.
 */
#include "platform/widgets/printer_provider.h"

#include "platform/widgets/seam.h"

namespace vel {

namespace {
SeamSlot<PrinterProvider> g_printers;
}  // namespace

PrinterProvider& CurrentPrinterProvider() {
  static CupsPrinterProvider cups;
  return g_printers.Current(cups);
}

PrinterProvider* SetPrinterProvider(PrinterProvider* provider) noexcept { return g_printers.Install(provider); }

}  // namespace vel
