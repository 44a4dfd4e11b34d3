// TVelFaxStatus: the ready-made status display, a TVelAbstractFaxStatus over the "Fax Status"
// window (platform/widgets).  It shows the linked fax component's state at every status
// report: the status text, the remote station ID, the file, "Page P of N" and, for a send
// component, the dial attempt, with a meter of the page's bytes.  The first report of a run
// shows the window at its Position, the last one hides it; Cancel aborts the session.
//
// Its own target (vel_faxstatus) links the fax components and the widgets, so that the fax
// components stay free of widgets.  User-interface thread only.
#pragma once

#include <memory>
#include <string>

#include "faxsession/components/fax_companions.h"
#include "platform/widgets/fax_status_window.h"

namespace vel {

class TVelFaxStatus : public TVelAbstractFaxStatus {
 public:
  // `parentWindow`: the window the form positions centre on (none: the screen).
  explicit TVelFaxStatus(QObject* owner = nullptr, QWidget* parentWindow = nullptr);
  ~TVelFaxStatus() override;

  void UpdateDisplay(bool First, bool Last) override;

  // The window (none before CreateDisplay and after DestroyDisplay).
  FaxStatusWindow* Window() const noexcept { return window_.get(); }

  // The lines as the display writes them (also for the tests).
  static std::string PageLine(unsigned page, unsigned pages);
  static std::string DialLine(unsigned attempt, unsigned attempts);

 protected:
  void CreateDisplay() override;
  void DestroyDisplay() override;

 private:
  class Form;
  QWidget* parentWindow_;
  std::unique_ptr<FaxStatusWindow> window_;
  std::unique_ptr<Form> form_;
};

}  // namespace vel
