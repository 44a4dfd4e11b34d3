// TPreferences: every setting of FaxSettings for editing, Find Modem and Check Fax Class on a
// port and send component of its own, and the received-fax sound.  EditPreferences is what
// each caller does around it.
#pragma once

#include <memory>
#include <string>

#include "app/dialogs/dialog_base.h"

class QLineEdit;

namespace Ui {
class TPreferences;
}

namespace vel {

class ModemProbe;
class PosixSerialPort;
class TVelSendFax;

class TPreferences : public VelDialog {
  Q_OBJECT
 public:
  explicit TPreferences(QWidget* parent = nullptr);
  ~TPreferences() override;

  // Fills every control from FaxSettings.
  void FillFromSettings();
  // Takes the controls back into FaxSettings in the fixed order.  A number field that is not
  // a whole number gives its name and changes nothing.
  bool TakeSettings(std::string* badField = nullptr);

  bool FirstRun = false;
  bool HasClass1() const;
  bool HasClass2() const;
  bool HasClass2_0() const;

  Ui::TPreferences& ui() { return *ui_; }
  // The dialog's own port (for tests: where its trace goes).
  PosixSerialPort& Port() { return *port_; }

 protected:
  void FormActivate() override;

 private:
  void AcceptbuttonClick();
  void CancelbuttonClick();
  void SelectWavButtonClick();
  void BitBtn2Click();
  void FindModemButtonClick();
  void CheckFaxClassButtonClick();
  QLineEdit* FirstBadNumber() const;
  std::string NumberFieldName(const QLineEdit* e) const;

  std::unique_ptr<Ui::TPreferences> ui_;
  std::unique_ptr<PosixSerialPort> port_;
  std::unique_ptr<TVelSendFax> fax_;
  std::unique_ptr<ModemProbe> probe_;
};

// Runs the dialog on FaxSettings: filled, shown; on Accept the controls go back and are saved.
// True when the settings were taken.
bool EditPreferences(bool firstRun, QWidget* parent = nullptr);

}  // namespace vel
