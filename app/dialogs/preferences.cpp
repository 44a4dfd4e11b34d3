/*
 * Lets the user edit FaxSettings in a dialog and try out the modem settings on the spot.
 * FillFromSettings copies the settings into the controls and TakeSettings copies them back; in
 * between, Accept refuses to close on a bad number field. The modem buttons hand over to a probe
 * that shares the dialog's port and send component, and while it is busy Accept, Cancel and both
 * modem buttons only beep. EditPreferences ties the steps together and saves to storage last.
 */
#include "app/dialogs/preferences.h"

#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <charconv>

#include "app/controls/graphic_panel.h"
#include "app/controls/radio_group.h"
#include "app/dialogs/modem_probe.h"
#include "app/dialogs/settings_fields.h"
#include "app/settings/fax_settings.h"
#include "app/settings/folders.h"
#include "faxsession/components/send_fax.h"
#include "platform/comm/posix_serial_port.h"
#include "platform/core/program_folder.h"
#include "platform/widgets/forms.h"
#include "platform/widgets/prompter.h"
#include "platform/widgets/sound.h"
#include "ui_TPreferences.h"

namespace vel {

TPreferences::TPreferences(QWidget* parent)
    : VelDialog(parent), ui_(std::make_unique<Ui::TPreferences>()), port_(std::make_unique<PosixSerialPort>()) {
  ui_->setupUi(this);
  // These flags ask for a title bar without a close box, so the window is left through its
  // buttons.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  SetButtons(ui_->Acceptbutton, {ui_->Cancelbutton});
  ui_->status->hide();

  SetDialogPortValues(*port_);
  // The port is traced by its form values: the first opening after creation goes into these
  // files, in the program folder.
  port_->SetTraceName(GetAppDir() + "KDX2.TRC");
  port_->SetLogName(GetAppDir() + "KDX2.LOG");
  port_->SetTracing(TraceMode::tlOn);
  port_->SetLogging(TraceMode::tlOn);
  // Construction order follows the dependencies: the send component is given the port, and the
  // probe keeps references to both and to the radio groups that setupUi made.
  fax_ = std::make_unique<TVelSendFax>(nullptr, port_.get());
  fax_->SetFaxClass(fcUnknown);
  fax_->SetFaxFileExt("APF");
  probe_ = std::make_unique<ModemProbe>(*port_, *fax_, *ui_->ComPort, *ui_->FaxClass, *ui_->status);

  connect(ui_->Acceptbutton, &QPushButton::clicked, this, [this] { AcceptbuttonClick(); });
  connect(ui_->Cancelbutton, &QPushButton::clicked, this, [this] { CancelbuttonClick(); });
  connect(ui_->HelpButton, &QPushButton::clicked, this, [] { ShowHelpContext(1022); });
  connect(ui_->SelectWavButton, &QPushButton::clicked, this, [this] { SelectWavButtonClick(); });
  connect(ui_->BitBtn2, &QPushButton::clicked, this, [this] { BitBtn2Click(); });
  connect(ui_->BitBtn1, &QPushButton::clicked, this, [this] { ui_->WaveFileEdit->clear(); });
  connect(ui_->FindModemButton, &QPushButton::clicked, this, [this] { FindModemButtonClick(); });
  connect(ui_->CheckFaxClassButton, &QPushButton::clicked, this, [this] { CheckFaxClassButtonClick(); });
}

TPreferences::~TPreferences() {
  // Taken down in reverse order of construction, so that neither the probe nor the send component
  // outlives the port it refers to.
  probe_.reset();
  fax_.reset();
  port_.reset();
}

// These three pass on the probe's flags, which start out false and mean something after a fax
// class check has run.
bool TPreferences::HasClass1() const { return probe_->HasClass1; }
bool TPreferences::HasClass2() const { return probe_->HasClass2; }
bool TPreferences::HasClass2_0() const { return probe_->HasClass2_0; }

void TPreferences::FillFromSettings() {
  const TFaxSettings& s = FaxSettings;
  auto set = [](QLineEdit* e, const std::string& v) { e->setText(QString::fromStdString(v)); };
  set(ui_->Name, s.Name);
  set(ui_->Company, s.Company);
  set(ui_->FaxNumber, s.Fax);
  set(ui_->Voicenumber, s.Voice);
  // The setting is the zero-based position in the group, not the port number: 0 stands for COM1.
  ui_->ComPort->SetItemIndex(s.ComPort);
  ui_->FaxClass->SetItemIndex(s.FaxClass);
  ui_->ToneOrPulse->SetItemIndex(s.ToneOrPulse);
  ui_->CheckBlindDial->setChecked(s.BlindDial);
  ui_->CheckIgnoreBusy->setChecked(s.IgnoreBusy);
  set(ui_->DialPrefix, s.DialPrefix);
  set(ui_->ModemInit, s.InitString);
  set(ui_->DialAttempts, std::to_string(s.DialAttempts));
  set(ui_->RetryWait, std::to_string(s.RetryWait));
  set(ui_->TimeOut, std::to_string(s.Timeout));
  ui_->TransferRate->setCurrentIndex(BPSToIndex(s.MaximumBPS));
  set(ui_->WaveFileEdit, s.Wav);
  // The setting counts rings from 1 and the group counts items from 0, so a setting of 2 selects
  // item 1. TakeSettings adds the 1 back.
  ui_->AnswerOnRing->SetItemIndex(s.AnswerOnRing - 1);
}

bool TPreferences::TakeSettings(std::string* badField) {
  // The numbers first: a field that is not a whole number leaves every setting as it was.
  if (const QLineEdit* bad = FirstBadNumber()) {
    if (badField) *badField = NumberFieldName(bad);
    return false;
  }
  // FirstBadNumber has already accepted all three texts, so the results of these calls need no
  // test.
  std::int32_t attempts = 0, retry = 0, timeout = 0;
  ParseWholeNumber(ui_->DialAttempts->text().toStdString(), attempts);
  ParseWholeNumber(ui_->RetryWait->text().toStdString(), retry);
  ParseWholeNumber(ui_->TimeOut->text().toStdString(), timeout);
  // From here on nothing can refuse, so the settings change together. They change in memory;
  // EditPreferences does the saving.
  TFaxSettings& s = FaxSettings;
  s.Wav = ui_->WaveFileEdit->text().toStdString();
  s.AnswerOnRing = ui_->AnswerOnRing->ItemIndex() + 1;
  s.Fax = ui_->FaxNumber->text().toStdString();
  s.Name = ui_->Name->text().toStdString();
  s.Voice = ui_->Voicenumber->text().toStdString();
  s.Company = ui_->Company->text().toStdString();
  s.DialPrefix = ui_->DialPrefix->text().toStdString();
  s.InitString = ui_->ModemInit->text().toStdString();
  s.DialAttempts = attempts;
  s.RetryWait = retry;
  s.Timeout = timeout;
  s.ComPort = ui_->ComPort->ItemIndex();
  s.FaxClass = ui_->FaxClass->ItemIndex();
  s.BlindDial = ui_->CheckBlindDial->isChecked();
  s.IgnoreBusy = ui_->CheckIgnoreBusy->isChecked();
  s.ToneOrPulse = ui_->ToneOrPulse->ItemIndex();
  s.MaximumBPS = IndexToBPS(ui_->TransferRate->currentIndex());
  return true;
}

void TPreferences::FormActivate() {
  if (!FirstRun) return;
  // Cleared before the box opens: closing the box can activate the dialog again, which would
  // otherwise show the same message once more.
  FirstRun = false;
  ShowInfo(
      "Please enter information about yourself and your\r"
      "faxmodem in the Preferences screen. These values\r"
      "will be saved for future use.\r\r"
      "BE SURE TO VERIFY THE PORT AND FAX CLASS\r"
      "SETTINGS BEFORE CONTINUING");
}

void TPreferences::AcceptbuttonClick() {
  if (probe_->Busy()) return MessageBeep();
  // The caller takes the settings; a number that is not a whole one keeps the dialog open.
  if (QLineEdit* bad = FirstBadNumber()) {
    ShowInfo("'" + bad->text().toStdString() + "' is not a valid whole number (" + NumberFieldName(bad) + ")");
    bad->setFocus();
    return;
  }
  done(mrOk);
}

QLineEdit* TPreferences::FirstBadNumber() const {
  std::int32_t v = 0;
  // The order of this list decides which field is reported when several are bad. The parsed value
  // is thrown away.
  for (QLineEdit* e : {ui_->DialAttempts, ui_->RetryWait, ui_->TimeOut})
    if (!ParseWholeNumber(e->text().toStdString(), v)) return e;
  return nullptr;
}

std::string TPreferences::NumberFieldName(const QLineEdit* e) const {
  // Whatever is not one of the first two fields is named as the timeout, so this fits just the
  // fields FirstBadNumber can return.
  return e == ui_->DialAttempts ? "Dial attempts" : e == ui_->RetryWait ? "Seconds before retry" : "Seconds before timeout";
}

void TPreferences::CancelbuttonClick() {
  if (probe_->Busy()) return MessageBeep();
  done(mrCancel);
}

void TPreferences::SelectWavButtonClick() {
  // Starts in the program folder; a file named in the edit that exists is preselected.
  std::string start = GetAppDir();
  const QString current = ui_->WaveFileEdit->text();
  if (!current.isEmpty() && QFileInfo(current).isFile()) start = current.toStdString();
  const std::string picked = CurrentPrompter().AskOpenFileName("", start, "WAVE files (*.wav)");
  // An empty answer means nothing was picked, and the edit keeps its text.
  if (picked.empty()) return;
  // A pick without ".wav" in its path, in upper or lower case, is ignored without a message. The
  // absolute path is stored so that the sound is still found when the current folder changes.
  if (QString::fromStdString(picked).contains(".WAV", Qt::CaseInsensitive))
    ui_->WaveFileEdit->setText(QFileInfo(QString::fromStdString(picked)).absoluteFilePath());
}

void TPreferences::BitBtn2Click() {
  // The whole name: a cut name would name another file.
  const QString name = ui_->WaveFileEdit->text();
  if (!name.isEmpty() && QFileInfo(name).isFile()) CurrentSoundPlayer().Play(name.toStdString());
}

void TPreferences::FindModemButtonClick() {
  // The probe handles window events while it waits, so a second click can arrive inside the first
  // call. Without this test two runs would use the same port at once.
  if (probe_->Busy()) return MessageBeep();
  probe_->FindModem();
}

void TPreferences::CheckFaxClassButtonClick() {
  if (probe_->Busy()) return MessageBeep();
  // False keeps the probe from setting tracing and logging to dump; the send dialog passes true.
  probe_->CheckFaxClass(false);
}

bool EditPreferences(bool firstRun, QWidget* parent) {
  TPreferences dialog(parent);
  dialog.FirstRun = firstRun;
  dialog.FillFromSettings();
  CentreForm(dialog);
  if (RunDialog(dialog) != mrOk) return false;
  // The controls still hold their values after the dialog has closed, because the object lives
  // until this function returns. Saving waits until they have been taken.
  if (!dialog.TakeSettings()) return false;
  SaveSettings();
  return true;
}

}  // namespace vel
