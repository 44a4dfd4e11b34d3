// Receive mode: the window's own port and receive component answer every call until the user
// stops them.  Each fax received becomes a row of the incoming list; a failed one is reported
// and its partial file removed.
//
// The component raises its events on this thread, possibly inside another command's dialog or
// box, while the session goes on with the next call.  So the handlers never wait for the user:
// what they have to say is queued and shown once they have returned (and by Stop and close),
// the file they act on is the one their own event reported, and they touch it at once.
#include <QApplication>
#include <QCursor>
#include <QToolButton>
#include <fcntl.h>
#include <unistd.h>

#include "app/controls/graphic_panel.h"
#include "app/mainwindow/main_screen.h"
#include "app/settings/fax_settings.h"
#include "app/settings/folders.h"
#include "faxformat/apf.h"
#include "faxsession/components/receive_fax.h"
#include "platform/comm/posix_serial_port.h"
#include "platform/core/errors.h"
#include "platform/core/program_folder.h"
#include "platform/core/text.h"
#include "platform/widgets/clock.h"
#include "platform/widgets/prompter.h"
#include "ui_mainscreen.h"

namespace vel {

namespace {

constexpr int kMaxStoredPages = 99;  // PAGES holds two digits
constexpr std::size_t kErrorTextChars = 80;

// The page count the file's own header gives; -1 when it cannot be read.
int StoredPageCount(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  TAPFFileHeader header{};
  const int rc = ReadAPFFileHeaderAt(APFReadAtFd(fd), header);
  ::close(fd);
  return rc == 0 ? header.PageCount : -1;
}

// The hourglass for a scope.
struct WaitCursor {
  WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

}  // namespace

TGraphicPanel* TMainScreen::Status() const { return ui_->Status; }

void TMainScreen::SetUpReceive() {
  auto port = std::make_unique<PosixSerialPort>();
  port->SetComNumber(1);
  port->SetInSize(8192);
  port->SetOutSize(8192);
  port->SetAutoOpen(false);
  port->SetHWFlowOptions(hwfUseRTS | hwfRequireCTS);
  port->SetBufferFull(7372);
  port->SetBufferResume(819);
  port->SetTraceName(GetAppDir() + "QZRECV.TRC");
  port->SetLogName(GetAppDir() + "QZRECV.LOG");
  VelComPort1_ = std::move(port);
  VelReceiveFax1_ = new TVelReceiveFax(this, VelComPort1_.get());
  TVelReceiveFax& rx = *VelReceiveFax1_;
  rx.SetStationID("VEL RcvFax");
  rx.SetFaxFileExt("APF");
  rx.SetConstantStatus(true);
  rx.SetDestinationDir(GetReceiveDir());
  rx.ReceiveNaming = rnFaxCounter;
  rx.OnFaxAccept = [this](QObject* cp, bool& accept) { VelReceiveFax1FaxAccept(cp, accept); };
  rx.OnFaxError = [this](QObject* cp, int code) { VelReceiveFax1FaxError(cp, code); };
  rx.OnFaxStatus = [this](QObject* cp, bool first, bool last) { VelReceiveFax1FaxStatus(cp, first, last); };
  rx.OnFaxLog = [this](QObject* cp, TFaxLogCode code) { VelReceiveFax1FaxLog(cp, code); };
  connect(Button("ReceiveButton"), &QToolButton::clicked, this, [this] { ReceiveButtonClick(); });
}

void TMainScreen::SetReceiveCaptions(bool receiving) {
  QToolButton* b = Button("ReceiveButton");
  b->setText(receiving ? QStringLiteral("STOP") : QStringLiteral("Receive"));
  b->setToolTip(receiving ? QStringLiteral("Stop receiving faxes") : QStringLiteral("Start receiving faxes"));
  ui_->mnuReceive->setText(receiving ? QStringLiteral("Stop Receiving Faxes") : QStringLiteral("Receive Faxes"));
}

void TMainScreen::ReceiveButtonClick() {
  LastFaxError = 0;
  if (ReceiveMode)
    StopReceiving();
  else
    StartReceiving();
}

void TMainScreen::StartReceiving() {
  SerialPort& port = VelComPort1();
  TVelReceiveFax& rx = VelReceiveFax1();
  bool started = false;
  {
    const WaitCursor hourglass;
    port.SetTracing(TraceMode::tlOn);
    port.SetLogging(TraceMode::tlOn);
    QCoreApplication::processEvents();
    try {
      Status()->show();
      ReceiveMode = true;
      SetButtons();
      QCoreApplication::processEvents();
      Status()->SetCaption(QStringLiteral("Starting receive mode..."));
      port.SetComNumber(FaxSettings.ComPort + 1);
      rx.SetFaxClass(static_cast<TFaxClass>(FaxSettings.FaxClass + 1));
      rx.SetStationID(FaxSettings.Fax);
      rx.SetAnswerOnRing(static_cast<std::uint16_t>(FaxSettings.AnswerOnRing));
      rx.SetDesiredBPS(static_cast<std::uint16_t>(FaxSettings.MaximumBPS));
      if (!FaxSettings.InitString.empty())
        rx.SetModemInit(AsciiUpper(FaxSettings.InitString).find("AT") != std::string::npos ? FaxSettings.InitString
                                                                                           : "AT" + FaxSettings.InitString);
      rx.SetDestinationDir(GetReceiveDir());
      port.Open(true);
      rx.BeginReceive();
      SetReceiveCaptions(true);
      Status()->SetCaption(QStringLiteral("Waiting for fax..."));
      started = true;
    } catch (...) {
      // A port opened for a start that failed is closed again: it would keep the modem from
      // every other program, the send dialog included.
      try {
        if (port.IsOpen()) port.Open(false);
      } catch (...) {
      }
    }
  }
  if (!started) {
    {
      const CommandScope box(*this);
      AppMessageBox("Error opening communications port", QCoreApplication::applicationName().toStdString(), MB_OK);
    }
    ReceiveMode = false;
    ReceivingFax = false;
    SetReceiveCaptions(false);
    Status()->hide();
  }
  SetButtons();
}

void TMainScreen::StopReceiving() {
  SerialPort& port = VelComPort1();
  {
    const WaitCursor hourglass;
    Status()->SetCaption(QStringLiteral("Ending fax receive mode..."));
    QCoreApplication::processEvents();
    try {
      VelReceiveFax1().AbortSession();
    } catch (...) {
    }
    try {
      port.Open(false);
    } catch (...) {
    }
    ReceiveMode = false;
    ReceivingFax = false;
    SetReceiveCaptions(false);
    Status()->hide();
    port.SetTracing(TraceMode::tlDump);
    port.SetLogging(TraceMode::tlDump);
    QCoreApplication::processEvents();
  }
  SetButtons();
  ShowPendingNotices();  // what the abort reported
}

void TMainScreen::VelReceiveFax1FaxAccept(QObject*, bool& Accept) {
  ReceivingFax = true;
  LastFaxError = 0;
  Accept = true;
}

void TMainScreen::VelReceiveFax1FaxError(QObject*, int ErrorCode) { LastFaxError = ErrorCode; }

void TMainScreen::VelReceiveFax1FaxStatus(QObject*, bool First, bool Last) {
  UpdateValues();
  if (First) PagesReceived = 0;
  // Waiting for the next call: a call that failed before it had a file ends here too.
  if (Last || VelReceiveFax1().SessionStatus() == scAwaitingCall) ReceivingFax = false;
}

void TMainScreen::UpdateValues() {
  TVelReceiveFax& rx = VelReceiveFax1();
  PagesReceived = rx.PageNumber();
  std::string s = TVelReceiveFax::StatusText(rx.SessionStatus());
  const std::string remote = rx.RemoteStationID();
  if (!remote.empty()) s += " [ from " + remote + " page " + std::to_string(rx.PageNumber()) + "]";
  if (AsciiUpper(s).find("ABORT") != std::string::npos) s.clear();
  Status()->SetCaption(QString::fromStdString(s));
}

void TMainScreen::VelReceiveFax1FaxLog(QObject*, TFaxLogCode LogCode) {
  TVelReceiveFax& rx = VelReceiveFax1();
  // The file of this event's call, as the session reported it.
  const std::string file = rx.FaxFile();
  if (LogCode == lcReceiveFinished) {
    ReceivingFax = false;
    const QDateTime now = ClockNow();  // one reading for the date and the time
    const int pages = StoredPageCount(file);
    try {
      if (pages < 0) RaiseForCode(-8001);
      RecTable.Append();
      RecTable.SetAsDate("DATEREC", now.toString(QStringLiteral("yyyyMMdd")).toStdString());
      RecTable.SetAsString("TIMEREC", now.toString(QStringLiteral("hh:mm")).toStdString());
      RecTable.SetAsString("FROM", rx.RemoteStationID());
      RecTable.SetAsInteger("PAGES", std::min(pages, kMaxStoredPages));
      RecTable.SetAsString("FAXFILE", LastName(file));
      RecTable.SetAsString("NOTES", "");
      RecTable.SetAsBoolean("ARCHIVED", false);
      RecTable.Post();
    } catch (...) {
      if (RecTable.Active() && RecTable.Engine().Editing()) RecTable.Cancel();
      // The fax stays where it is; the user is told where.
      PostNotice("The fax received could not be added to the incoming faxes. It is kept as:\r\r" + file);
      SetButtons();
      return;
    }
    QMetaObject::invokeMethod(this, "UMFaxReceived", Qt::QueuedConnection);
    SetButtons();
  } else if (LogCode == lcReceiveFailed) {
    ReceivingFax = false;
    std::string text = LastFaxError != 0 ? ErrorText(LastFaxError) : "Unknown error";
    if (text.size() > kErrorTextChars) text.resize(kErrorTextChars);
    LastFaxError = 0;
    if (!file.empty()) ::unlink(file.c_str());
    PostNotice("Failed to receive incoming fax:\r\r" + text);
  }
}

void TMainScreen::PostNotice(const std::string& text) {
  Notices_.push_back(text);
  QMetaObject::invokeMethod(this, "ShowPendingNotices", Qt::QueuedConnection);
}

void TMainScreen::ShowPendingNotices() {
  if (ShowingNotices_) return;  // the loop below shows what comes meanwhile
  ShowingNotices_ = true;
  const CommandScope box(*this);
  while (!Notices_.empty()) {
    const std::string text = Notices_.front();
    Notices_.pop_front();
    ShowInfo(text);
  }
  ShowingNotices_ = false;
}

}  // namespace vel
