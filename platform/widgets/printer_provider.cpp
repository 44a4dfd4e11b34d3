#include "platform/widgets/printer_provider.h"

#include "platform/widgets/seam.h"

namespace vel {

namespace {
SeamSlot<PrinterProvider> g_printers;
}  // namespace

PrinterProvider* CurrentPrinterProvider() noexcept { return g_printers.Installed(); }

PrinterProvider* SetPrinterProvider(PrinterProvider* provider) noexcept { return g_printers.Install(provider); }

}  // namespace vel
