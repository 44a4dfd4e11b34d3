// The fax component's companions: the status display's window settings and its status
// reports, the history log's entries in a real file (fixed clock, C locale, UTC), its
// failures, and outside text that must stay inside its entry.
#include "faxsession/components/fax_companions.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "faxsession/components/abstract_fax.h"
#include "faxsession/engine_util.h"
#include "faxsession/modem.h"
#include "faxsession/session.h"
#include "platform/core/errors.h"

namespace vel {
namespace {

namespace fs = std::filesystem;
using Trace = std::vector<std::string>;

// ---- a fax component of either kind ------------------------------------------------------------

constexpr std::uint8_t kSend = 1, kReceive = 2;

class LogFax : public TVelAbstractFax, public TVelFaxLogPhoneSource {
 public:
  explicit LogFax(std::uint8_t kind, QObject* owner = nullptr) : TVelAbstractFax(owner) {
    RegisterFaxWindowClass();
    CreateNotifyWindow();
    CreateFaxSession(record_.Session, "LOCAL", 0, MessageWindowHandle());
    CreateModemState(record_.Modem);
    AttachEngine(&record_, kind, nullptr, nullptr);
  }
  ~LogFax() override {
    EndSessionBeforeFree();
    FreeFaxSession(record_.Session);
    FreeModemState(record_.Modem);
  }
  std::string LoggedPhoneNumber() const override { return phone; }

  TFaxSession& S() { return *record_.Session; }
  TFaxModemState& M() { return *record_.Modem; }
  std::string phone;

 private:
  TFaxEngine record_;
};

// ---- a status display with a window of its own ----------------------------------------------------

// The window: its settings and every write the display made to it.
class RecordingForm : public TVelFaxStatusForm {
 public:
  RecordingForm(TPosition p, bool ctl3D, bool visible, Trace* trace)
      : p_(p), ctl3D_(ctl3D), visible_(visible), trace_(trace) {}
  ~RecordingForm() override { trace_->push_back("form freed"); }
  TPosition Position() const override { return p_; }
  void SetPosition(TPosition v) override {
    p_ = v;
    trace_->push_back("position " + std::to_string(v));
  }
  bool Ctl3D() const override { return ctl3D_; }
  void SetCtl3D(bool v) override {
    ctl3D_ = v;
    trace_->push_back(std::string("ctl3d ") + (v ? "1" : "0"));
  }
  bool Visible() const override { return visible_; }
  void SetVisible(bool v) override {
    visible_ = v;
    trace_->push_back(std::string("visible ") + (v ? "1" : "0"));
  }
  // The user moves or hides the window: no write of the display.
  void Change(TPosition p, bool ctl3D, bool visible) {
    p_ = p;
    ctl3D_ = ctl3D;
    visible_ = visible;
  }

 private:
  TPosition p_;
  bool ctl3D_, visible_;
  Trace* trace_;
};

struct FormSettings {
  TPosition position;
  bool ctl3D, visible;
};

// Shows the window on the first report and hides it on the last, as the platform's window
// does, and notes what it read of the fax component.
class WindowDisplay : public TVelAbstractFaxStatus {
 public:
  WindowDisplay(QObject* owner, FormSettings made, Trace* trace)
      : TVelAbstractFaxStatus(owner), made_(made), trace_(trace) {
    InitDisplay();
  }
  ~WindowDisplay() override { DoneDisplay(); }

  void UpdateDisplay(bool First, bool Last) override {
    TVelCustomAbstractFax* fax = Fax();
    trace_->push_back(std::string("update ") + (First ? "1" : "0") + (Last ? "1" : "0") + " status " +
                      std::to_string(fax ? fax->SessionStatus() : -1) + " id " + (fax ? fax->RemoteStationID() : "-"));
    if (First) SetVisible(true);
    if (Last) SetVisible(false);
  }
  RecordingForm* Form() { return form_.get(); }
  using TVelAbstractFaxStatus::DoneDisplay;

 protected:
  void CreateDisplay() override {
    trace_->push_back("create");
    form_ = std::make_unique<RecordingForm>(made_.position, made_.ctl3D, made_.visible, trace_);
    SetDisplayForm(form_.get());
  }
  void DestroyDisplay() override {
    trace_->push_back("destroy");
    SetDisplayForm(nullptr);
    form_.reset();
  }

 private:
  FormSettings made_;
  Trace* trace_;
  std::unique_ptr<RecordingForm> form_;
};

// A display that supplies no window but still asks for one.
class NoWindowDisplay : public TVelAbstractFaxStatus {
 public:
  explicit NoWindowDisplay(QObject* owner = nullptr) : TVelAbstractFaxStatus(owner) { InitDisplay(); }
  void UpdateDisplay(bool, bool) override {}
};

// A display without a window at all.
class PlainDisplay : public TVelAbstractFaxStatus {
 public:
  using TVelAbstractFaxStatus::TVelAbstractFaxStatus;
  void UpdateDisplay(bool, bool) override {}
};

// ---- the status display -------------------------------------------------------------------------

struct ReadCase {
  const char* name;
  FormSettings made;
  Trace writes;  // what reading the window's settings wrote back to it
};

TEST(FaxStatusDisplay, ReadsItsWindowsSettingsAndWritesBackOnlyChanges) {
  // The display's own settings start at the first value of each (no defaults); only the ones
  // that differ from those are written back.
  const ReadCase cases[] = {
      {"all as stored", {poDesigned, false, false}, {}},
      {"centred, 3-D", {poScreenCenter, true, false}, {"position 4", "ctl3d 1"}},
      {"shown", {poDesigned, false, true}, {"visible 1"}},
      {"all differ", {poOwnerFormCenter, true, true}, {"position 7", "ctl3d 1", "visible 1"}},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    Trace trace;
    {
      WindowDisplay display(nullptr, c.made, &trace);
      Trace expected{"create"};
      expected.insert(expected.end(), c.writes.begin(), c.writes.end());
      EXPECT_EQ(trace, expected);
      ASSERT_NE(display.DisplayForm(), nullptr);
      EXPECT_EQ(display.Position(), c.made.position);
      EXPECT_EQ(display.Ctl3D(), c.made.ctl3D);
      EXPECT_EQ(display.Visible(), c.made.visible);
      trace.clear();
    }
    EXPECT_EQ(trace, (Trace{"destroy", "form freed"}));
  }
}

TEST(FaxStatusDisplay, SettersWriteThroughOnlyOnChange) {
  Trace trace;
  WindowDisplay display(nullptr, {poScreenCenter, true, false}, &trace);
  trace.clear();

  display.SetVisible(false);
  display.SetCtl3D(true);
  display.SetPosition(poScreenCenter);
  EXPECT_TRUE(trace.empty());

  display.SetVisible(true);
  display.SetVisible(true);
  display.SetCtl3D(false);
  display.SetPosition(poMainFormCenter);
  display.SetPosition(poMainFormCenter);
  EXPECT_EQ(trace, (Trace{"visible 1", "ctl3d 0", "position 6"}));
  EXPECT_TRUE(display.Form()->Visible());
  EXPECT_FALSE(display.Form()->Ctl3D());
  EXPECT_EQ(display.Form()->Position(), poMainFormCenter);

  // The user hid and moved the window: reading it takes that over, and the setters write
  // back only the two values that changed.
  trace.clear();
  display.Form()->Change(poDesktopCenter, false, false);
  display.ReadDisplaySettings();
  EXPECT_EQ(display.Position(), poDesktopCenter);
  EXPECT_FALSE(display.Visible());
  EXPECT_EQ(trace, (Trace{"position 5", "visible 0"}));

  // Once the window is gone the settings are still kept, and nothing reaches the old window.
  display.DoneDisplay();
  ASSERT_EQ(display.DisplayForm(), nullptr);
  trace.clear();
  display.SetVisible(true);
  display.ReadDisplaySettings();
  EXPECT_TRUE(display.Visible());
  EXPECT_TRUE(trace.empty());
}

TEST(FaxStatusDisplay, WithoutAWindowTheSettingsAreOnlyKept) {
  PlainDisplay display;
  EXPECT_EQ(display.DisplayForm(), nullptr);
  display.ReadDisplaySettings();
  EXPECT_EQ(display.Position(), poDesigned);
  display.SetPosition(poScreenCenter);
  display.SetCtl3D(true);
  display.SetVisible(true);
  EXPECT_EQ(display.Position(), poScreenCenter);
  EXPECT_TRUE(display.Ctl3D());
  EXPECT_TRUE(display.Visible());
  // Asking for a window the display does not make is the abstract-method error.
  EXPECT_THROW(NoWindowDisplay(), std::logic_error);
}

TEST(FaxStatusDisplay, StatusReportsReachItBeforeTheHandlerWithFirstAndLast) {
  Trace trace;  // outlives the form, whose display notes its window's end
  QObject form;
  auto* display = new WindowDisplay(&form, {poScreenCenter, true, false}, &trace);
  LogFax fax(kSend, &form);
  ASSERT_EQ(fax.StatusDisplay(), display);
  ASSERT_EQ(display->Fax(), &fax);
  fax.OnFaxStatus = [&](QObject*, bool first, bool last) {
    trace.push_back(std::string("OnFaxStatus ") + (first ? "1" : "0") + (last ? "1" : "0"));
    fax.S().Status = 99;  // the handler comes after the display read the report
  };
  trace.clear();
  const struct {
    bool first, last;
    std::uint16_t status;
  } reports[] = {{true, false, scDialing}, {false, false, scSendingPageData}, {false, true, scSessionDone}};
  fax.S().RemoteID = "+1 555 0199";
  for (const auto& r : reports) {
    fax.S().Status = r.status;
    NotifyStatus(fax.Engine(), r.first, r.last);
  }
  EXPECT_EQ(trace, (Trace{"update 10 status 2 id +1 555 0199", "visible 1", "OnFaxStatus 10",
                          "update 00 status 4 id +1 555 0199", "OnFaxStatus 00",
                          "update 01 status 43 id +1 555 0199", "visible 0", "OnFaxStatus 01"}));
}

TEST(FaxCompanions, NotificationOfTheRemovedFaxClearsFax) {
  QObject form;
  auto* display = new PlainDisplay(&form);
  auto* log = new TVelFaxLog(&form);
  auto* fax = new LogFax(kSend, &form);
  LogFax other(kSend);
  ASSERT_EQ(display->Fax(), fax);
  ASSERT_EQ(log->Fax(), fax);

  // Another component going, or the fax component arriving, changes nothing.
  display->Notification(&other, TOperation::opRemove);
  log->Notification(&other, TOperation::opRemove);
  display->Notification(fax, TOperation::opInsert);
  log->Notification(fax, TOperation::opInsert);
  EXPECT_EQ(display->Fax(), fax);
  EXPECT_EQ(log->Fax(), fax);

  display->Notification(fax, TOperation::opRemove);
  log->Notification(fax, TOperation::opRemove);
  EXPECT_EQ(display->Fax(), nullptr);
  EXPECT_EQ(log->Fax(), nullptr);

  // A companion pointed at a fax component that links another one hears of its removal too.
  auto* second = new PlainDisplay(&form);
  ASSERT_EQ(second->Fax(), nullptr);  // the fax component already has its display
  second->SetFax(fax);
  display->SetFax(fax);
  delete fax;
  EXPECT_EQ(second->Fax(), nullptr);
  EXPECT_EQ(display->Fax(), nullptr);
}

// ---- the history log ------------------------------------------------------------------------------

std::time_t FixedNow() {
  std::tm tm{};
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 11;
  tm.tm_mday = 18;
  tm.tm_hour = 9;
  tm.tm_min = 5;
  tm.tm_sec = 7;
  return timegm(&tm);
}
// The C locale's short date and time of FixedNow.
constexpr const char* kDT = "12/18/26 09:05:07";

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class FaxHistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    std::setlocale(LC_TIME, "C");
    SetFaxWallClock(&FixedNow);
    char tmpl[] = "/tmp/favlog-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    history_ = dir_ / "FAXHIST.HIS";
    SetFaxEventErrorHandler([this](std::exception_ptr e) { reported_.push_back(CodeFromException(e)); });
  }
  void TearDown() override {
    SetFaxEventErrorHandler(nullptr);
    SetFaxWallClock(nullptr);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // A fax component of `kind` with a linked log writing into the test's folder, and the
  // values an entry reads: file, number, remote ID, error and hang-up codes.
  struct Rig {
    QObject form;
    TVelFaxLog* log;
    std::unique_ptr<LogFax> fax;
    Rig(std::uint8_t kind, const fs::path& history) {
      log = new TVelFaxLog(&form);
      fax = std::make_unique<LogFax>(kind, &form);
      log->SetFaxHistoryName(history.string());
      fax->SetFaxFile("/home/ada/fax/OUT00042.APF");
      fax->S().FaxFile = "/home/ada/fax/OUT00042.APF";  // the receiver's name for its call
      fax->phone = "555-0100";
      fax->S().RemoteID = "+1 555 0199";
      fax->S().ErrorCode = -6005;
      fax->M().HangupReason = 50;
    }
  };

  fs::path dir_, history_;
  std::vector<int> reported_;
};

struct EntryCase {
  std::uint8_t kind;
  TFaxLogCode code;
  std::string entry;  // empty: the file is made but nothing is written
};

TEST_F(FaxHistoryTest, OneEntryPerLogCode) {
  const std::string dt = kDT;
  const EntryCase cases[] = {
      {kSend, lcSendStarted, "Transmit /home/ada/fax/OUT00042.APF to 555-0100 started at " + dt + "\r\n"},
      {kSend, lcSendFinished, "Transmit to +1 555 0199 finished OK at " + dt + " 50\r\n\r\n"},
      {kSend, lcSendFailed, "Transmit failed at " + dt + "\r\n  (Cancel requested) 50\r\n\r\n"},
      {kSend, lcReceiveStarted, ""},
      {kSend, lcReceiveFinished, ""},
      {kSend, lcReceiveSkipped, ""},
      {kSend, lcReceiveFailed, ""},
      {kSend, static_cast<TFaxLogCode>(0), ""},
      {kSend, static_cast<TFaxLogCode>(8), ""},
      {kReceive, lcSendStarted, ""},
      {kReceive, lcSendFinished, ""},
      {kReceive, lcSendFailed, ""},
      {kReceive, lcReceiveStarted, "Receive /home/ada/fax/OUT00042.APF from +1 555 0199 started at " + dt + "\r\n"},
      {kReceive, lcReceiveFinished, "Receive finished OK at " + dt + "\r\n\r\n"},
      {kReceive, lcReceiveSkipped, "Receive skipped at " + dt + "\r\n\r\n"},
      {kReceive, lcReceiveFailed, "Receive failed at " + dt + "\r\n  (Cancel requested)\r\n\r\n"},
  };
  for (const EntryCase& c : cases) {
    SCOPED_TRACE("kind " + std::to_string(c.kind) + " code " + std::to_string(c.code));
    fs::remove(history_);
    Rig rig(c.kind, history_);
    bool handled = false;
    rig.fax->OnFaxLog = [&](QObject*, TFaxLogCode) { handled = true; };
    // Through the component's log event, as the session raises it.
    NotifyLog(rig.fax->Engine(), c.code);
    EXPECT_TRUE(handled);
    EXPECT_TRUE(reported_.empty());
    ASSERT_TRUE(fs::exists(history_));  // opened and closed even when nothing is written
    EXPECT_EQ(ReadFile(history_), c.entry);
  }
}

TEST_F(FaxHistoryTest, AReceivedFaxAppendsBehindWhatTheFileHeld) {
  {
    std::ofstream old(history_, std::ios::binary);
    old << "Transmit to OLD finished OK at 01/02/26 03:04:05 0\r\n\r\n";
  }
  Rig rig(kReceive, history_);
  rig.fax->SetFaxFile("FAX0001.APF");
  rig.fax->S().FaxFile = "FAX0001.APF";
  NotifyLog(rig.fax->Engine(), lcReceiveStarted);
  NotifyLog(rig.fax->Engine(), lcReceiveFinished);
  EXPECT_TRUE(reported_.empty());
  EXPECT_EQ(ReadFile(history_), std::string("Transmit to OLD finished OK at 01/02/26 03:04:05 0\r\n\r\n") +
                                    "Receive FAX0001.APF from +1 555 0199 started at " + kDT + "\r\n" +
                                    "Receive finished OK at " + kDT + "\r\n\r\n");
  // The component emptied its file name after the receive ended.
  EXPECT_EQ(rig.fax->FaxFile(), "");
}

TEST_F(FaxHistoryTest, TheDefaultNameIsInTheCurrentFolderAndAnEmptyNameWritesNothing) {
  const fs::path before = fs::current_path();
  fs::current_path(dir_);
  {
    QObject form;
    auto* log = new TVelFaxLog(&form);
    EXPECT_EQ(log->FaxHistoryName(), "FAXHIST.HIS");
    LogFax fax(kReceive, &form);
    log->SetFaxHistoryName("");
    NotifyLog(fax.Engine(), lcReceiveSkipped);
    EXPECT_TRUE(fs::is_empty(dir_));  // no file touched
    log->SetFaxHistoryName(kFaxHistoryName);
    NotifyLog(fax.Engine(), lcReceiveSkipped);
  }
  fs::current_path(before);
  EXPECT_TRUE(reported_.empty());
  EXPECT_EQ(ReadFile(dir_ / "FAXHIST.HIS"), std::string("Receive skipped at ") + kDT + "\r\n\r\n");
}

TEST_F(FaxHistoryTest, AfterTheFaxComponentIsGoneTheFileGetsNothing) {
  QObject form;
  auto* log = new TVelFaxLog(&form);
  auto* fax = new LogFax(kSend, &form);
  log->SetFaxHistoryName(history_.string());
  ASSERT_EQ(log->Fax(), fax);
  delete fax;
  EXPECT_EQ(log->Fax(), nullptr);
  log->WriteHistoryEntry(lcSendStarted);
  EXPECT_TRUE(fs::exists(history_));
  EXPECT_EQ(ReadFile(history_), "");
}

TEST_F(FaxHistoryTest, ARemoteIDWithALineBreakStaysOneEntry) {
  Rig rig(kReceive, history_);
  rig.fax->S().RemoteID = "EVIL\r\nTransmit x";
  rig.fax->SetFaxFile("in\nFAX.APF");
  rig.fax->S().FaxFile = "in\nFAX.APF";
  NotifyLog(rig.fax->Engine(), lcReceiveStarted);
  const std::string text = ReadFile(history_);
  EXPECT_EQ(text, std::string("Receive in?FAX.APF from EVIL??Transmit x started at ") + kDT + "\r\n");
  std::size_t lines = 0;
  for (char ch : text) lines += ch == '\n';
  EXPECT_EQ(lines, 1u);
}

struct TextCase {
  const char* name;
  std::string in, out;
};

TEST(FaxHistoryText, OutsideTextIsUtf8WithoutControlCharacters) {
  const TextCase cases[] = {
      {"plain", "+49 30 1234", "+49 30 1234"},
      {"CR LF and tab", "A\r\nB\tC", "A??B?C"},
      {"NUL, ESC and DEL", std::string("A\0B\x1b" "C\x7f", 6), "A?B?C?"},
      {"UTF-8 kept", "Z\xc3\xbcrich \xe2\x82\xac", "Z\xc3\xbcrich \xe2\x82\xac"},
      {"C1 next line", "A\xc2\x85" "B", "A?B"},
      {"line separator", "A\xe2\x80\xa8" "B\xe2\x80\xa9", "A?B?"},
      {"Windows-1252 read as such", "Caf\xe9 \x85", "Caf\xc3\xa9 \xe2\x80\xa6"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HistoryText(c.in), c.out);
  }
}

struct FailCase {
  const char* name;
  std::string file;  // below the test's folder unless absolute
  int ioResult;
};

TEST_F(FaxHistoryTest, AFileThatCannotBeWrittenRaisesTheIOError) {
  fs::create_directory(dir_ / "folder");
  const FailCase cases[] = {
      {"missing folder", "no/such/FAXHIST.HIS", 3},
      {"a folder", "folder", 5},
      {"disk full", "/dev/full", 101},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = c.file.front() == '/' ? fs::path(c.file) : dir_ / c.file;
    Rig rig(kSend, file);
    try {
      rig.log->WriteHistoryEntry(lcSendStarted);
      ADD_FAILURE() << "no exception";
    } catch (const VelIOError& e) {
      EXPECT_EQ(e.ioResult(), c.ioResult);
    }
    // Inside the log event: the handler does not run, the program's handler hears of it.
    bool handled = false;
    rig.fax->OnFaxLog = [&](QObject*, TFaxLogCode) { handled = true; };
    reported_.clear();
    NotifyLog(rig.fax->Engine(), lcSendStarted);
    EXPECT_FALSE(handled);
    EXPECT_EQ(reported_, std::vector<int>{-c.ioResult});
  }
  EXPECT_FALSE(fs::exists(dir_ / "no"));
}

TEST_F(FaxHistoryTest, TheNameKeepsAtMost255Characters) {
  TVelFaxLog log;
  log.SetFaxHistoryName(std::string(300, 'a'));
  EXPECT_EQ(log.FaxHistoryName(), std::string(255, 'a'));
}

}  // namespace
}  // namespace vel
