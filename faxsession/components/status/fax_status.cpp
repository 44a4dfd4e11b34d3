/*
 * Carries the linked fax component's state into a status window. CreateDisplay builds the window,
 * its Cancel handler and the adapter through which the base's display settings reach the window;
 * DestroyDisplay takes them down again. UpdateDisplay reads the component afresh at each report
 * and rewrites every line and the meter, so this class keeps no copy of the fax state.
 */
#include "faxsession/components/status/fax_status.h"

#include <QPointer>

#include "faxsession/components/abstract_fax.h"
#include "faxsession/components/send_fax.h"

namespace vel {

// The window as the display's settings see it.  Visible shows the window where its Position
// puts it, or hides it.
class TVelFaxStatus::Form : public TVelFaxStatusForm {
 public:
  explicit Form(FaxStatusWindow* w) : w_(w) {}
  TPosition Position() const override { return w_->Position(); }
  void SetPosition(TPosition value) override { w_->SetPosition(value); }
  bool Ctl3D() const override { return w_->Ctl3D(); }
  void SetCtl3D(bool value) override { w_->SetCtl3D(value); }
  bool Visible() const override { return w_->isVisible(); }
  void SetVisible(bool value) override {
    if (value)
      w_->ShowPlaced();
    else
      w_->hide();
  }

 private:
  FaxStatusWindow* w_;
};

TVelFaxStatus::TVelFaxStatus(QObject* owner, QWidget* parentWindow)
    : TVelAbstractFaxStatus(owner), parentWindow_(parentWindow) {
  // Run from this constructor because a virtual call made while the base is still being built
  // would not reach this class's overrides.
  InitDisplay();
}

TVelFaxStatus::~TVelFaxStatus() { DoneDisplay(); }

void TVelFaxStatus::CreateDisplay() {
  window_ = std::make_unique<FaxStatusWindow>(parentWindow_);
  window_->onCancel = [this] {
    // Only a running session is cancelled; the abort's last report hides the window.
    if (TVelCustomAbstractFax* fax = Fax(); fax && fax->Engine() && FaxSessionOpen(fax->Engine()))
      fax->AbortSession();
  };
  form_ = std::make_unique<Form>(window_.get());
  SetDisplayForm(form_.get());
}

void TVelFaxStatus::DestroyDisplay() {
  // The base lets go of the adapter before it is freed, and the adapter goes before the window its
  // raw pointer refers to.
  SetDisplayForm(nullptr);
  form_.reset();
  window_.reset();
}

std::string TVelFaxStatus::PageLine(unsigned page, unsigned pages) {
  if (page == 0) return {};
  // Without a total only the number is shown: (2, 0) gives "Page 2", (2, 5) gives "Page 2 of 5".
  if (pages == 0) return "Page " + std::to_string(page);
  return "Page " + std::to_string(page) + " of " + std::to_string(pages);
}

std::string TVelFaxStatus::DialLine(unsigned attempt, unsigned attempts) {
  // Zero attempts means no limit, so no total is written.
  if (attempts == 0) return "Dial attempt " + std::to_string(attempt);
  return "Dial attempt " + std::to_string(attempt) + " of " + std::to_string(attempts);
}

void TVelFaxStatus::UpdateDisplay(bool First, bool Last) {
  TVelCustomAbstractFax* fax = Fax();
  if (!fax || !window_) return;
  FaxStatusWindow& w = *window_;
  const auto q = [](const std::string& s) { return QString::fromStdString(s); };
  w.SetStatusText(q(TVelCustomAbstractFax::StatusText(fax->SessionStatus())));
  w.SetRemoteText(q(fax->RemoteStationID()));
  w.SetFileText(q(fax->FaxFile()));
  w.SetPageText(q(PageLine(fax->PageNumber(), fax->FaxPageCount())));
  // For a component that does not send, the dial line is cleared, so no earlier text stays.
  if (const auto* send = dynamic_cast<const TVelCustomSendFax*>(fax))
    w.SetDialText(q(DialLine(send->DialAttempt(), send->DialAttempts())));
  else
    w.SetDialText(QString());
  w.SetMeter(fax->PageBytesDone(), fax->PageBytesTotal());
  // Through the settings, so that Visible reads what the window does.
  if (First) SetVisible(true);
  // Tested after First, so a report that is both first and last leaves the window hidden.
  if (Last) SetVisible(false);
}

}  // namespace vel
