/*
 * Shows a print job's progress in a status window. An inner adapter presents that window to the
 * display base, which applies position, 3D look and visibility through it. The constructor makes
 * the window and the destructor frees it; in between, the printer calls UpdateDisplay, and the
 * window's abort callback leads back to the printer.
 */
#include "faxview/printer_status.h"

#include "faxview/printer.h"
#include "platform/print/print_status_window.h"

namespace vel {

// The window as the display base sees it.
class TVelFaxPrinterStatus::Form final : public TVelFaxStatusForm {
 public:
  // Set before InitDisplay reads the settings from the window, so this becomes the display's
  // initial position.
  Form() { window.SetPosition(poScreenCenter); }
  TPosition Position() const override { return window.Position(); }
  void SetPosition(TPosition value) override { window.SetPosition(value); }
  bool Ctl3D() const override { return window.Ctl3D(); }
  void SetCtl3D(bool value) override { window.SetCtl3D(value); }
  bool Visible() const override { return window.isVisible(); }
  void SetVisible(bool value) override {
    if (value)
      window.ShowPlaced();
    else
      window.hide();
  }
  PrintStatusWindow window;
};

const char* PrintStateWord(TFaxPrintProgress state) {
  switch (state) {
    case prgIdle: return "Idle";
    case prgComposing: return "Composing";
    case prgRendering: return "Rendering";
    case prgSubmitting: return "Submitting";
    case prgConverting: return "Converting";
  }
  // Reached for a value outside the enum. The result is never null because UpdateDisplay passes it
  // to %s.
  return "";
}

TVelFaxPrinterStatus::TVelFaxPrinterStatus(QObject* owner) : TVelAbstractFaxPrinterStatus(owner) { InitDisplay(); }

TVelFaxPrinterStatus::~TVelFaxPrinterStatus() { DoneDisplay(); }

PrintStatusWindow* TVelFaxPrinterStatus::Window() const noexcept { return Form_ ? &Form_->window : nullptr; }

void TVelFaxPrinterStatus::CreateDisplay() {
  Form_ = std::make_unique<Form>();
  Form_->window.onAbort = [this] {
    // The printer is looked up at the moment of the click; if it is gone by then, nothing happens.
    if (TVelCustomFaxPrinter* p = OwnerPrinter()) p->AbortPrinting();
  };
  SetDisplayForm(Form_.get());
}

void TVelFaxPrinterStatus::DestroyDisplay() {
  // The base lets go of the form before it is freed, so its settings never point to a dead window.
  SetDisplayForm(nullptr);
  Form_.reset();
}

void TVelFaxPrinterStatus::UpdateDisplay(bool First, bool Last) {
  if (!Form_) return;
  // Last is tested first and wins over First.
  if (Last) {
    SetVisible(false);
    return;
  }
  if (const TVelCustomFaxPrinter* p = OwnerPrinter()) {
    Form_->window.SetFileText(QString::fromStdString(p->FileName()));
    Form_->window.SetStateText(QString::asprintf("%s %d of %d", PrintStateWord(p->PrintState()),
                                                 static_cast<int>(p->PrintingPage()),
                                                 static_cast<int>(p->LastPrintPage())));
  }
  // Shown after the texts are set, so the window opens already filled.
  if (First) SetVisible(true);
}

}  // namespace vel
