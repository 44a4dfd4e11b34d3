// TSendFaxForm: sends one prepared APF file to one number, as often as the user asks, through
// its own port and send component; Find Modem and Check Fax Class as in the preferences.
// While a transmission runs, or while the dialog talks to the modem itself, Send, Close (Esc,
// the window's close), Find Modem and Check Fax Class only beep: each would touch the port the
// session or the probe is using.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/dialogs/dialog_base.h"

class QObject;

namespace Ui {
class TSendFaxForm;
}

namespace vel {

class ModemProbe;
class PosixSerialPort;
class TVelFaxStatus;
class TVelSendFax;

class TSendFaxForm : public VelDialog {
  Q_OBJECT
 public:
  explicit TSendFaxForm(QWidget* parent = nullptr);
  ~TSendFaxForm() override;

  // The caller's part: the controls from FaxSettings before, and back after (a number field
  // that is not a whole number keeps its setting).
  void FillFromSettings();
  void TakeSettings();

  std::string FaxFileName;
  std::string CoverFileName;
  std::string FaxPhone;
  std::string SendResult = "Cancelled";
  std::string HeaderText;
  // What "$F" in HeaderText stands for: the sender's name as typed, with its ",".
  std::string HeaderSenderText;
  bool Sending = false;
  bool FirstActivation = true;
  bool HasClass1() const;
  bool HasClass2() const;
  bool HasClass2_0() const;

  void BuildHeader();
  void ResetTracing();
  void SendFaxButtonClick();
  void VelSendFax1FaxFinish(QObject* CP, int ErrorCode);

  Ui::TSendFaxForm& ui() { return *ui_; }
  TVelSendFax& VelSendFax1() { return *fax_; }
  PosixSerialPort& VelComPort1() { return *port_; }
  TVelFaxStatus& VelFaxStatus1() { return *status_; }

 protected:
  void FormActivate() override;
  void done(int r) override;
  // Step 6's last call: BeginTransmit (tests record the component instead).
  virtual void StartTransmission();

 private:
  void FillSendComponent();
  void CloseButtonClick();
  void FindModemButtonClick();
  void CheckFaxClassButtonClick();
  bool Refusing();

  std::unique_ptr<Ui::TSendFaxForm> ui_;
  std::unique_ptr<PosixSerialPort> port_;
  std::unique_ptr<TVelFaxStatus> status_;
  std::unique_ptr<TVelSendFax> fax_;
  std::unique_ptr<ModemProbe> probe_;
};

// What the dialog gives the send component as its init string: nothing for an empty field
// (the component keeps its own), the text when it holds "AT" in any case, else "AT" + text.
std::optional<std::string> ModemInitFor(const std::string& text);

// After the dialog closed it shows the hourglass until the caller has stored its result;
// the caller ends it with this.
void EndSendDialogCursor();

}  // namespace vel
