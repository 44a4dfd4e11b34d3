/*
 * Sends one fax with the values in a dialog. A click on Send opens the port, copies the controls
 * into the send component and starts it; the component later calls the finish handler, which
 * stores the result, tells the user and closes the port. Sending stays true across that whole
 * stretch, and Refusing combines it with the probe's busy state because sending and probing share
 * one port and one component. Closing the dialog sets an hourglass that EndSendDialogCursor takes
 * away again.
 */
#include "app/dialogs/send_fax_form.h"

#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QLineEdit>
#include <QPushButton>

#include "app/controls/graphic_panel.h"
#include "app/controls/radio_group.h"
#include "app/dialogs/modem_probe.h"
#include "app/dialogs/settings_fields.h"
#include "app/settings/fax_settings.h"
#include "app/settings/folders.h"
#include "faxsession/components/send_fax.h"
#include "faxsession/components/status/fax_status.h"
#include "platform/comm/posix_serial_port.h"
#include "platform/core/text.h"
#include "platform/widgets/clock.h"
#include "platform/widgets/prompter.h"
#include "ui_TSendFaxForm.h"

namespace vel {
namespace {

// Counted in bytes, not characters; Cut applies it to the two file names and the phone number.
constexpr std::size_t kTextChars = 255;

std::string Text(const QLineEdit* e) { return e->text().toStdString(); }

std::string UpperAscii(std::string s) {
  // Bytes outside a to z pass unchanged, so UTF-8 text keeps its length and its multi-byte
  // characters.
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::string Cut(std::string s) {
  // Cut between characters, never inside one.
  if (s.size() <= kTextChars) return s;
  // A byte of the form 10xxxxxx continues a UTF-8 character. If a two-byte character fills bytes
  // 254 and 255, s[255] is such a byte, n steps back to 254 and the whole character is dropped.
  std::size_t n = kTextChars;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  s.resize(n);
  return s;
}

}  // namespace

std::optional<std::string> ModemInitFor(const std::string& text) {
  if (text.empty()) return std::nullopt;
  // The search ignores case but the text is returned as typed: "atz" stays "atz", while "X4"
  // becomes "ATX4". An empty text gives no value, and FillSendComponent then leaves the
  // component's own string alone.
  return UpperAscii(text).find("AT") != std::string::npos ? text : "AT" + text;
}

TSendFaxForm::TSendFaxForm(QWidget* parent)
    : VelDialog(parent), ui_(std::make_unique<Ui::TSendFaxForm>()), port_(std::make_unique<PosixSerialPort>()) {
  ui_->setupUi(this);
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  SetButtons(ui_->SendFaxButton, {ui_->CloseButton});
  ui_->status->hide();

  SetDialogPortValues(*port_);
  status_ = std::make_unique<TVelFaxStatus>(nullptr, nullptr);
  fax_ = std::make_unique<TVelSendFax>(nullptr, port_.get());
  fax_->SetFaxClass(fcUnknown);
  fax_->SetFaxFileExt("APF");
  fax_->SetStatusDisplay(status_.get());
  fax_->OnFaxStatus = [](QObject*, bool, bool) {};  // the status window shows the progress
  fax_->OnFaxFinish = [this](QObject* cp, int code) { VelSendFax1FaxFinish(cp, code); };
  probe_ = std::make_unique<ModemProbe>(*port_, *fax_, *ui_->ComPort, *ui_->sfFaxClass, *ui_->status);

  connect(ui_->SendFaxButton, &QPushButton::clicked, this, [this] { SendFaxButtonClick(); });
  connect(ui_->CloseButton, &QPushButton::clicked, this, [this] { CloseButtonClick(); });
  connect(ui_->HelpButton, &QPushButton::clicked, this, [] { ShowHelpContext(1016); });
  connect(ui_->ExplorerButton1, &QPushButton::clicked, this, [] { ShowHelpContext(1032); });
  connect(ui_->FindModemButton, &QPushButton::clicked, this, [this] { FindModemButtonClick(); });
  connect(ui_->CheckFaxClassButton, &QPushButton::clicked, this, [this] { CheckFaxClassButtonClick(); });
}

TSendFaxForm::~TSendFaxForm() {
  // The send component was given the status display and the port, so it goes before both; the
  // probe refers to the component and goes first.
  probe_.reset();
  fax_.reset();
  status_.reset();
  port_.reset();
}

bool TSendFaxForm::HasClass1() const { return probe_->HasClass1; }
bool TSendFaxForm::HasClass2() const { return probe_->HasClass2; }
bool TSendFaxForm::HasClass2_0() const { return probe_->HasClass2_0; }

void TSendFaxForm::FillFromSettings() {
  const TFaxSettings& s = FaxSettings;
  auto set = [](QLineEdit* e, const std::string& v) { e->setText(QString::fromStdString(v)); };
  ui_->ComPort->SetItemIndex(s.ComPort);
  set(ui_->sfusername, s.Name);
  set(ui_->sfStationID, s.Fax);
  set(ui_->sfDialPrefix, s.DialPrefix);
  set(ui_->sfModemInit, s.InitString);
  ui_->sfFaxClass->SetItemIndex(s.FaxClass);
  ui_->sfToneOrPulse->SetItemIndex(s.ToneOrPulse);
  set(ui_->sfDialAttempts, std::to_string(s.DialAttempts));
  set(ui_->sfRetryWait, std::to_string(s.RetryWait));
  set(ui_->sfTimeOut, std::to_string(s.Timeout));
  ui_->CheckBlindDial->setChecked(s.BlindDial);
  ui_->CheckIgnoreBusy->setChecked(s.IgnoreBusy);
  ui_->TransferRate->setCurrentIndex(BPSToIndex(s.MaximumBPS));
}

// Copies the form into FaxSettings in memory without saving. The phone number is left out, as it
// belongs to this one fax.
void TSendFaxForm::TakeSettings() {
  TFaxSettings& s = FaxSettings;
  s.ComPort = ui_->ComPort->ItemIndex();
  s.Name = Text(ui_->sfusername);
  s.Fax = Text(ui_->sfStationID);
  s.DialPrefix = Text(ui_->sfDialPrefix);
  s.InitString = Text(ui_->sfModemInit);
  s.FaxClass = ui_->sfFaxClass->ItemIndex();
  s.ToneOrPulse = ui_->sfToneOrPulse->ItemIndex();
  ParseWholeNumber(Text(ui_->sfDialAttempts), s.DialAttempts);
  ParseWholeNumber(Text(ui_->sfRetryWait), s.RetryWait);
  ParseWholeNumber(Text(ui_->sfTimeOut), s.Timeout);
  s.BlindDial = ui_->CheckBlindDial->isChecked();
  s.IgnoreBusy = ui_->CheckIgnoreBusy->isChecked();
  s.MaximumBPS = IndexToBPS(ui_->TransferRate->currentIndex());
}

void TSendFaxForm::FormActivate() {
  // A dialog can be activated many times, for example after a message box closes. Filling the
  // number in once keeps what the user has typed since.
  if (!FirstActivation) return;
  FirstActivation = false;
  ui_->sfPhoneNumber->setText(QString::fromStdString(FaxPhone));
}

void TSendFaxForm::ResetTracing() {
  port_->SetTraceName(GetAppDir() + "QZSEND.TRC");
  port_->SetLogName(GetAppDir() + "QZSEND.LOG");
  // Dump comes before on, so both end up switched on. The two callers do this before the port is
  // opened.
  port_->SetTracing(TraceMode::tlDump);
  port_->SetTracing(TraceMode::tlOn);
  port_->SetLogging(TraceMode::tlDump);
  port_->SetLogging(TraceMode::tlOn);
}

void TSendFaxForm::BuildHeader() {
  const std::string name = Text(ui_->sfusername);
  const std::string station = Text(ui_->sfStationID);
  // The "$" marks are left for the send component to fill in. With name "Office" and a station
  // number the text begins "Page $P of $N, Sent by $F $I ", and HeaderSenderText is "Office,".
  // With both fields empty, "by" and the two marks are left out.
  std::string h = "Page $P of $N, Sent ";
  if (!settings::TrimBlanks(name + station).empty()) h += "by ";
  // The name goes through the header's sender field, so that a "$" in it prints as typed.
  HeaderSenderText.clear();
  if (!name.empty()) {
    HeaderSenderText = name + ",";
    h += "$F";
  }
  if (!station.empty()) h += " $I ";
  const QDateTime now = ClockNow();
  const int hour = now.time().hour();
  // Twelve-hour clock: hour 0 gives 12 and "am", 12 stays 12 with "pm", and 13 gives 1. Five past
  // midnight prints as "12:05am".
  const int h12 = hour % 12 == 0 ? 12 : hour % 12;
  char clock[16];
  std::snprintf(clock, sizeof clock, "%02d:%02d%s", h12, now.time().minute(), hour < 12 ? "am" : "pm");
  h += " on " + FormatPicture(now, "d MMM yyyy").toStdString() + " at " + clock;
  HeaderText = h;
}

bool TSendFaxForm::Refusing() {
  if (!Sending && !probe_->Busy()) return false;
  MessageBeep();
  return true;
}

void TSendFaxForm::SendFaxButtonClick() {
  if (Refusing()) return;
  // Set before the first HandlePendingEvents, so that another click handled there is refused.
  Sending = true;
  ResetTracing();
  ui_->status->SetCaption("Opening communications port...");
  ui_->status->show();
  HandlePendingEvents();
  port_->SetComNumber(ui_->ComPort->ItemIndex() + 1);
  try {
    port_->Open(true);
  } catch (const VelPortError&) {
    // Sending stays true while the box is up, so no new attempt can begin until the user has
    // answered it.
    port_->ClosePort();
    ui_->status->hide();
    ShowInfo("Error opening communications port");
    Sending = false;
    return;
  }
  ui_->status->SetCaption("");
  ui_->status->hide();
  HandlePendingEvents();
  // When this block succeeds, Sending remains true and the port open on return; the finish handler
  // ends both.
  try {
    FillSendComponent();
    StartTransmission();
  } catch (...) {
    // Nothing is shown; closing the port writes the trace and the log.
    Sending = false;
    port_->ClosePort();
  }
}

void TSendFaxForm::FillSendComponent() {
  TVelSendFax& f = *fax_;
  f.SetDesiredBPS(static_cast<std::uint16_t>(IndexToBPS(ui_->TransferRate->currentIndex())));
  f.SetBlindDial(ui_->CheckBlindDial->isChecked());
  // The box says ignore and the property says detect, hence the negation.
  f.SetDetectBusy(!ui_->CheckIgnoreBusy->isChecked());
  f.SetFaxFile(Cut(FaxFileName));
  f.SetCoverFile(Cut(CoverFileName));
  f.SetPhoneNumber(Cut(Text(ui_->sfPhoneNumber)));
  f.SetToneDial(ui_->sfToneOrPulse->ItemIndex() == 0);
  // The group counts from 0 and the class values used here start at 1, so item 0 becomes value 1.
  f.SetFaxClass(static_cast<TFaxClass>(ui_->sfFaxClass->ItemIndex() + 1));
  // The first field that is not a whole number ends the three; it and the later ones keep
  // what the component held.
  [&] {
    // With "3", "abc" and "60" the attempts become 3, while the retry wait and the timeout keep
    // their former values. The lambda lets the early return skip these fields alone, not the
    // settings below.
    std::int32_t v = 0;
    if (!ParseWholeNumber(Text(ui_->sfDialAttempts), v)) return;
    f.SetDialAttempts(static_cast<std::uint16_t>(v));
    if (!ParseWholeNumber(Text(ui_->sfRetryWait), v)) return;
    f.SetDialRetryWait(static_cast<std::uint16_t>(v));
    if (!ParseWholeNumber(Text(ui_->sfTimeOut), v)) return;
    f.SetDialWait(static_cast<std::uint16_t>(v));
  }();
  f.SetStationID(Text(ui_->sfStationID));
  f.SetDialPrefix(Text(ui_->sfDialPrefix));
  if (const auto init = ModemInitFor(Text(ui_->sfModemInit))) f.SetModemInit(*init);
  // Built anew for each send, so that the header carries the time of this send and not that of
  // opening the dialog.
  BuildHeader();
  f.SetHeaderSender(HeaderSenderText);
  f.SetHeaderLine(HeaderText);
}

// An exception from here ends in the catch block of SendFaxButtonClick; the normal end is reported
// through OnFaxFinish.
void TSendFaxForm::StartTransmission() { fax_->BeginTransmit(); }

void TSendFaxForm::VelSendFax1FaxFinish(QObject*, int ErrorCode) {
  SendResult = PortErrorText(ErrorCode);
  // Code 0, or a text that reads "OK" in any case, is stored as "Sent"; otherwise SendResult keeps
  // the error text.
  if (ErrorCode == 0 || UpperAscii(SendResult) == "OK") SendResult = "Sent";
  if (SendResult == "Sent") ShowInfo("Fax sent successfully");
  else ShowInfo("Fax was not sent. " + PortErrorText(ErrorCode));
  // The port is closed before Sending is cleared, so a new send cannot start on a port that is
  // about to be closed.
  port_->ClosePort();
  Sending = false;
}

void TSendFaxForm::CloseButtonClick() {
  if (Refusing()) return;
  done(mrCancel);
}

// Overridden here so that Close and other ways of ending the dialog through done set the same
// cursor. Qt stacks override cursors, so each call needs one matching restore.
void TSendFaxForm::done(int r) {
  // The caller ends the hourglass once it has stored the result.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  VelDialog::done(r);
}

void TSendFaxForm::FindModemButtonClick() {
  if (Refusing()) return;
  probe_->FindModem();
}

void TSendFaxForm::CheckFaxClassButtonClick() {
  if (Refusing()) return;
  // The trace names and modes are set before the probe opens the port; the true below makes it
  // dump both at the end.
  ResetTracing();
  probe_->CheckFaxClass(true);
}

void EndSendDialogCursor() {
  // Restores one level, and does nothing when no override is set, so it can be called even if the
  // dialog did not set one.
  if (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
}

}  // namespace vel
