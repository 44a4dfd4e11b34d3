// TVelFaxPrinterStatus: the fax printer's progress display over the print status window of
// platform/print: the file being printed, the state with the page ("Converting 2 of 5"), and an
// Abort button that stops the job.
#pragma once

#include <memory>

#include "faxview/printer_companions.h"

namespace vel {

class PrintStatusWindow;

class TVelFaxPrinterStatus : public TVelAbstractFaxPrinterStatus {
 public:
  explicit TVelFaxPrinterStatus(QObject* owner = nullptr);
  ~TVelFaxPrinterStatus() override;

  void UpdateDisplay(bool First, bool Last) override;

  // The window (for tests and placement); null only while it is being made or freed.
  PrintStatusWindow* Window() const noexcept;

 protected:
  void CreateDisplay() override;
  void DestroyDisplay() override;

 private:
  class Form;
  std::unique_ptr<Form> Form_;
};

// The state as the display shows it.
const char* PrintStateWord(TFaxPrintProgress state);

}  // namespace vel
