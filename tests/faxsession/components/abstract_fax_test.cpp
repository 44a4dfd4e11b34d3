// The fax component on one thread: FXM_ messages become events, the queries inside a
// notification read its snapshot, requests write the record, the links to port, display and
// log, the port check, loading, the class query, the abort.
#include "faxsession/components/abstract_fax.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "platform/comm/fake_port.h"
#include "platform/comm/posix_serial_port.h"
#include "platform/msg/message.h"
#include "platform/msg/qt/qt_message_pump.h"
#include "tests/faxsession/components/test_fax.h"

namespace vel {
namespace {

using test::RecordingDisplay;
using test::RecordingLog;
using test::TestFax;
using Trace = std::vector<std::string>;

// What a handler saw of the component.
std::string Seen(const TVelCustomAbstractFax& f) {
  // The values come through the component's public queries and not from the engine record, so the
  // text shows what a program's handler would get at that moment, snapshot or live.
  return "status " + std::to_string(f.SessionStatus()) + " error " + std::to_string(f.ErrorCode()) + " page " +
         std::to_string(f.PageNumber()) + "/" + std::to_string(f.FaxPageCount()) + " bytes " +
         std::to_string(f.PageBytesDone()) + " id " + f.RemoteStationID() + " bps " + std::to_string(f.ConnectBPS()) +
         " hangup " + std::to_string(f.HangupReason());
}

// The events of a component, each with what its handler read; the handlers then change the
// live record, so that a query that reads the live record shows it.
void Record(TestFax& fax, Trace& trace) {
  // Each value differs from what SetProgress writes, so one query that read the live record would
  // change the traced text: page 77 instead of 2, or 2400 bps instead of 14400.
  auto scribble = [&fax] {
    fax.S().Status = 99;
    fax.S().ErrorCode = -1;
    fax.S().CurrentPage = 77;
    fax.S().RemoteID = "SCRIBBLED";
    fax.M().ConnectBPS = 2400;
    fax.M().HangupReason = 1;
  };
  // The closure is copied into the handler because it is local to Record and the handler outlives
  // this call. The component and the trace are held by reference, so a test must keep both alive
  // while events can come.
  fax.OnFaxStatus = [&, scribble](QObject* cp, bool first, bool last) {
    EXPECT_EQ(cp, &fax);
    scribble();
    trace.push_back(std::string("status ") + (first ? "1" : "0") + (last ? "1" : "0") + " | " + Seen(fax));
  };
  fax.OnFaxLog = [&, scribble](QObject*, TFaxLogCode code) {
    scribble();
    trace.push_back("log " + std::to_string(code) + " | " + Seen(fax));
  };
  fax.OnFaxError = [&, scribble](QObject*, int code) {
    scribble();
    trace.push_back("error " + std::to_string(code) + " | " + Seen(fax));
  };
  // This handler neither scribbles nor calls Seen, as a finish is posted and reads the live record
  // instead of a snapshot.
  fax.OnFaxFinish = [&](QObject*, int code) { trace.push_back("finish " + std::to_string(code)); };
}

// Call this after Record and before the notification. The page count is not set, which is why the
// expected text has "page 2/0".
void SetProgress(TestFax& fax) {
  fax.S().IsSender = 0;
  fax.S().Status = scReceivingPageData;
  fax.S().CurrentPage = 2;
  fax.S().BytesDone = 5000;
  fax.S().RemoteID = "REMOTE 1";
  fax.M().ConnectBPS = 14400;
  fax.M().HangupReason = 0;
}

// The four rows share one snapshot text and differ only in the event's own part, so flags or a log
// code that leaked into the queries would show.
TEST(AbstractFaxMessages, NotificationsBecomeEventsWithTheirSnapshot) {
  const std::string snap = "status 24 error 0 page 2/0 bytes 5000 id REMOTE 1 bps 14400 hangup 0";
  const struct {
    const char* what;
    void (*send)(TFaxEngine*);
    const char* expected;
  } rows[] = {
      {"first status", [](TFaxEngine* e) { NotifyStatus(e, true, false); }, "status 10"},
      {"last status", [](TFaxEngine* e) { NotifyStatus(e, false, true); }, "status 01"},
      {"other status", [](TFaxEngine* e) { NotifyStatus(e, false, false); }, "status 00"},
      {"log", [](TFaxEngine* e) { NotifyLog(e, lcReceiveStarted); }, "log 4"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    TestFax fax;
    Trace trace;
    Record(fax, trace);
    SetProgress(fax);
    r.send(fax.Engine());
    // Comparing the whole trace also proves that one notification gives exactly one event.
    EXPECT_EQ(trace, Trace{std::string(r.expected) + " | " + snap});
  }
}

TEST(AbstractFaxMessages, ErrorCodesAreTheSignedLow16BitsOfWParam) {
  // The code travels in 16 bits and is read back as signed. For 0x8001, which is 32769, the event
  // gets 32769 - 65536 = -32767. For 0x18070 the upper bits are lost: the low half is 0x8070 =
  // 32880, and 32880 - 65536 = -32656, while the record keeps 98416.
  const struct {
    int code;
    const char* expected;
  } rows[] = {
      {-8070, "error -8070 | status 24 error -8070"},
      {-6005, "error -6005 | status 24 error -6005"},
      {0x8001, "error -32767 | status 24 error 32769"},  // the event takes 16 bits, the record 32
      {0x18070, "error -32656 | status 24 error 98416"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.code);
    TestFax fax;
    Trace trace;
    Record(fax, trace);
    SetProgress(fax);
    NotifyError(fax.Engine(), r.code);
    ASSERT_EQ(trace.size(), 1u);
    // Only the start is compared, up to the error field, because the rest of the snapshot is the
    // same in all rows.
    EXPECT_EQ(trace[0].substr(0, std::string(r.expected).size()), r.expected);
  }
}

TEST(AbstractFaxMessages, FinishIsPostedAndReadsTheLiveRecord) {
  TestFax fax;
  Trace trace;
  Record(fax, trace);
  int errorAtFinish = 0;
  // This replaces the finish handler that Record set, so that the error code can be read from
  // inside the event.
  fax.OnFaxFinish = [&](QObject*, int code) {
    errorAtFinish = fax.ErrorCode();
    trace.push_back("finish " + std::to_string(code));
  };
  fax.S().ErrorCode = -6005;
  // The mask turns -6005 into 59531, which fits the 16-bit parameter; the event must turn it back
  // into -6005.
  ASSERT_TRUE(PostMessage(fax.MessageWindowHandle(), FXM_FINISH, static_cast<std::uint16_t>(-6005 & 0xFFFF), 0));
  // A posted message waits in the queue, so no handler may have run before PumpMessages.
  EXPECT_TRUE(trace.empty());
  PumpMessages();
  EXPECT_EQ(trace, Trace{"finish -6005"});
  EXPECT_EQ(errorAtFinish, -6005);
}

TEST(AbstractFaxMessages, StatusDisplayAndLogComeBeforeTheHandlers) {
  QObject form;
  Trace trace;
  // Display and log are made before the fax component, whose constructor looks for free ones on
  // the form. The form owns both and deletes them.
  auto* display = new RecordingDisplay(&form);
  auto* log = new RecordingLog(&form);
  display->trace = &trace;
  log->trace = &trace;
  TestFax fax(&form);
  fax.OnFaxStatus = [&](QObject*, bool, bool) { trace.push_back("OnFaxStatus"); };
  fax.OnFaxLog = [&](QObject*, TFaxLogCode) { trace.push_back("OnFaxLog"); };
  NotifyStatus(fax.Engine(), true, false);
  NotifyLog(fax.Engine(), lcSendStarted);
  EXPECT_EQ(trace, (Trace{"display 10", "OnFaxStatus", "history 1", "OnFaxLog"}));

  // A history file that cannot be written ends the log event: the handler does not run, the
  // send returns, and the program's handler hears of it.
  int reported = 0;
  // The handler is global and captures a local variable, so it has to be taken off again before
  // the test ends.
  SetFaxEventErrorHandler([&](std::exception_ptr e) { reported = CodeFromException(e); });
  trace.clear();
  log->fail = true;
  NotifyLog(fax.Engine(), lcSendFinished);
  SetFaxEventErrorHandler(nullptr);
  // The log did get the event, as "history 2" shows, but "OnFaxLog" is missing because the
  // exception ended the event between the two.
  EXPECT_EQ(trace, Trace{"history 2"});
  EXPECT_EQ(reported, -5);
}

// The handler must still see the file name for all seven codes. The property is emptied only after
// the handler returns, and only from lcReceiveFinished on, so a handler can still open or delete
// the file it was told about.
TEST(AbstractFaxMessages, ReceiveLogCodesFiveToSevenEmptyFaxFile) {
  for (int code = lcSendStarted; code <= lcReceiveFailed; ++code) {
    SCOPED_TRACE(code);
    TestFax fax;
    std::string inHandler;
    fax.OnFaxLog = [&](QObject*, TFaxLogCode) { inHandler = fax.FaxFile(); };
    fax.SetFaxFile("/tmp/in/FAX0001.APF");
    fax.S().FaxFile = "/tmp/in/FAX0001.APF";  // the session's file of the call
    NotifyLog(fax.Engine(), static_cast<TFaxLogCode>(code));
    EXPECT_EQ(inHandler, "/tmp/in/FAX0001.APF");
    EXPECT_EQ(fax.FaxFile(), code >= lcReceiveFinished ? "" : "/tmp/in/FAX0001.APF");
  }
}

TEST(AbstractFaxMessages, AFailedReceiveLogReadsItsOwnCallsFileWhileTheNextIsNamed) {
  TestFax fax;
  // This is the name the component will give when the engine asks for a receive file during the
  // handler below.
  fax.receiveName = "/tmp/in/FAX0002.APF";
  fax.SetFaxFile("/tmp/in/FAX0001.APF");
  fax.S().FaxFile = "/tmp/in/FAX0001.APF";
  std::string before, after;
  fax.OnFaxLog = [&](QObject*, TFaxLogCode code) {
    if (code != lcReceiveFailed) return;
    before = fax.FaxFile();
    // A modal box: meanwhile the next call asks for its name and gets it.
    RequestFileName(fax.Engine());
    // RequestFileName has by now written FAX0002 to the property and to the session, so only the
    // snapshot can still give FAX0001 here.
    after = fax.FaxFile();
  };
  NotifyLog(fax.Engine(), lcReceiveFailed);
  EXPECT_EQ(before, "/tmp/in/FAX0001.APF");
  EXPECT_EQ(after, "/tmp/in/FAX0001.APF") << "the handler would delete the new call's file";
  // The new call's name stays after the failed call's event.
  EXPECT_EQ(fax.FaxFile(), "/tmp/in/FAX0002.APF");
}

TEST(AbstractFaxMessages, RequestsWriteTheRecord) {
  TestFax fax;
  Trace trace;
  fax.trace = &trace;
  // Only the digits reach the record: the hyphen, the blank and the letter are dropped, which
  // leaves "5550100".
  fax.nextNumber = "555-0100 x";
  fax.nextFile = "next.apf";
  fax.nextCover = "cover.txt";
  EXPECT_TRUE(RequestNextJob(fax.Engine()));
  EXPECT_EQ(fax.S().PhoneNumber.view(), "5550100");
  EXPECT_EQ(fax.S().FaxFile.view(), "next.apf");
  EXPECT_EQ(fax.S().CoverFile.view(), "cover.txt");
  // An empty number means that there is no next job. The request answers no and leaves the record
  // as it was, so "other.apf" must not appear in it.
  fax.nextNumber.clear();
  fax.nextFile = "other.apf";
  EXPECT_FALSE(RequestNextJob(fax.Engine()));
  EXPECT_EQ(fax.S().FaxFile.view(), "next.apf");

  // The current property value is handed to the name handler as its proposal, which the trace
  // shows as "name default.apf". The answer then goes to both the property and the session.
  fax.SetFaxFile("default.apf");
  fax.receiveName = "/tmp/in/FAX0002.APF";
  RequestFileName(fax.Engine());
  EXPECT_EQ(fax.FaxFile(), "/tmp/in/FAX0002.APF");
  EXPECT_EQ(fax.S().FaxFile.view(), "/tmp/in/FAX0002.APF");

  fax.accept = false;
  EXPECT_FALSE(RequestAccept(fax.Engine()));
  fax.accept = true;
  EXPECT_TRUE(RequestAccept(fax.Engine()));
  // "next" stands twice because the handler also runs for the request that ends without a job.
  EXPECT_EQ(trace, (Trace{"next", "next", "name default.apf", "accept", "accept"}));
}

TEST(AbstractFaxMessages, AFailingRequestHandlerAnswersNo) {
  TestFax fax;
  int reported = 0;
  SetFaxEventErrorHandler([&](std::exception_ptr e) { reported = CodeFromException(e); });
  fax.throwInRequests = true;
  fax.nextNumber = "123";
  EXPECT_FALSE(RequestNextJob(fax.Engine()));
  EXPECT_TRUE(fax.S().PhoneNumber.empty());
  // A name is put in first so that the failure has something to clear. If it stayed, the next
  // receive could be written over the previous call's file.
  fax.S().FaxFile = "previous.apf";
  RequestFileName(fax.Engine());
  EXPECT_TRUE(fax.S().FaxFile.empty());
  EXPECT_FALSE(RequestAccept(fax.Engine()));
  SetFaxEventErrorHandler(nullptr);
  // The variable keeps the code of the last exception only; the three requests before it are
  // checked by their own results.
  EXPECT_EQ(reported, -9001);
}

TEST(AbstractFaxWindows, TheWindowListFindsTheComponent) {
  // The handle is kept outside the block so that it can be looked up after its component is gone.
  WindowHandle w = 0;
  {
    TestFax fax;
    w = fax.MessageWindowHandle();
    ASSERT_NE(w, 0u);
    EXPECT_EQ(FindFaxByWindow(w), &fax);
    TestFax second;
    EXPECT_EQ(FindFaxByWindow(second.MessageWindowHandle()), &second);
  }
  EXPECT_EQ(FindFaxByWindow(w), nullptr);
  EXPECT_FALSE(IsWindow(w));
  // A message that still arrives for a dead window finds no component and is answered with 0,
  // which for FXM_ACCEPT means no.
  EXPECT_EQ(TVelCustomAbstractFax::FaxWindowProc(w, FXM_ACCEPT, 0, 0), 0);
}

// ---- links ------------------------------------------------------------------------------

void Unforce(FakePort& port) {
  // Every value here differs from the one ExpectForced wants, so a later match proves that linking
  // the port wrote it.
  port.SetDataBits(7);
  port.SetStopBits(2);
  port.SetParity(Parity::pEven);
  port.SetBaud(2400);
  port.SetInSize(1024);
  port.SetOutSize(1024);
  port.SetHWFlowOptions(0);
}

// These are the settings a port has after being linked outside of loading: 8N1 at 19200, two
// buffers of 8192 bytes and RTS/CTS flow control.
void ExpectForced(FakePort& port) {
  EXPECT_EQ(port.DataBits(), 8);
  EXPECT_EQ(port.StopBits(), 1);
  EXPECT_EQ(port.GetParity(), Parity::pNone);
  EXPECT_EQ(port.Baud(), 19200u);
  EXPECT_EQ(port.InSize(), 8192u);
  EXPECT_EQ(port.OutSize(), 8192u);
  EXPECT_EQ(port.HWFlowOptions(), static_cast<unsigned>(hwfUseRTS | hwfRequireCTS));
}

TEST(AbstractFaxLinks, AFormsPortDisplayAndLogAreLinkedOnce) {
  QObject form;
  // The port is declared after the form and so is destroyed before it. The form's fax components
  // outlive their port here and rely on the link being dropped when the port goes.
  FakePort port;
  Unforce(port);
  auto* display = new RecordingDisplay(&form);
  auto* log = new RecordingLog(&form);
  auto* first = new TestFax(&form, &port);
  ExpectForced(port);
  EXPECT_EQ(first->ComPort(), &port);
  EXPECT_EQ(first->StatusDisplay(), display);
  EXPECT_EQ(first->FaxLog(), log);
  EXPECT_EQ(display->Fax(), first);
  EXPECT_EQ(log->Fax(), first);

  // The second component shares the port and forces the settings again, but display and log
  // already belong to the first one, so it gets neither.
  Unforce(port);
  auto* second = new TestFax(&form, &port);
  ExpectForced(port);
  EXPECT_EQ(second->ComPort(), &port);
  EXPECT_EQ(second->StatusDisplay(), nullptr);
  EXPECT_EQ(second->FaxLog(), nullptr);

  // A display placed later goes to the fax component that has none; removing it unlinks it.
  auto* later = new RecordingDisplay(&form);
  // The first component already has a display and keeps it; the new one links itself on
  // construction, without a call from the test.
  EXPECT_EQ(second->StatusDisplay(), later);
  EXPECT_EQ(later->Fax(), second);
  EXPECT_EQ(first->StatusDisplay(), display);
  delete later;
  EXPECT_EQ(second->StatusDisplay(), nullptr);
  delete log;
  EXPECT_EQ(first->FaxLog(), nullptr);
}

TEST(AbstractFaxLinks, FreeCompanionsAreFoundDepthFirst) {
  QObject form;
  // The panel is created before the top display and is therefore the form's first child. The
  // search goes down into it before it looks at the form's later children.
  QObject panel(&form);
  auto* taken = new RecordingDisplay(&panel);
  auto* deep = new RecordingDisplay(&panel);
  auto* top = new RecordingDisplay(&form);
  // This component has no parent, so it does not take any of the displays by itself and the links
  // are made only where the test sets them.
  TestFax other;
  taken->SetFax(&other);
  // The first display is skipped because it has an owner. The second one in the panel wins over
  // the one directly on the form, although that lies less deep.
  EXPECT_EQ(TVelCustomAbstractFax::FindFreeStatusDisplay(&form), deep);
  deep->SetFax(&other);
  EXPECT_EQ(TVelCustomAbstractFax::FindFreeStatusDisplay(&form), top);
  EXPECT_EQ(TVelCustomAbstractFax::FindFreeFaxLog(&form), nullptr);
  EXPECT_EQ(TVelCustomAbstractFax::FindFreeStatusDisplay(nullptr), nullptr);
}

TEST(AbstractFaxLinks, APortThatGoesAwayIsNoLongerLinked) {
  TestFax fax;
  {
    FakePort port;
    fax.SetComPort(&port);
    ASSERT_EQ(fax.ComPort(), &port);
    EXPECT_NO_THROW(fax.ValidatePort());
  }
  EXPECT_EQ(fax.ComPort(), nullptr);
  // The exception is caught by hand instead of with EXPECT_THROW because its code has to be
  // checked as well.
  try {
    fax.ValidatePort();
    FAIL() << "no exception";
  } catch (const EPortNotAssigned& e) {
    EXPECT_EQ(e.code(), -1005);
  }
}

TEST(AbstractFaxLinks, ValidatePortHandsThePortOverAndChecksItsBuffer) {
  FakePort port;
  TestFax fax(nullptr, &port);
  fax.ValidatePort();
  EXPECT_EQ(fax.S().PortHandle, port.Handle());

  FakePort small;
  fax.SetComPort(&small);
  // The size is lowered after linking, since linking would raise it to 8192 again. 8191 is one
  // byte short and so tests the exact limit.
  small.SetOutSize(8191);
  try {
    fax.ValidatePort();
    FAIL() << "no exception";
  } catch (const EOutputBufferTooSmall& e) {
    EXPECT_EQ(e.code(), -3006);
  }
  EXPECT_EQ(fax.S().PortHandle, small.Handle());  // the handle went over before the check
}

TEST(AbstractFaxLinks, WhileLoadingThePortKeepsItsSettings) {
  FakePort port;
  Unforce(port);
  TestFax fax;
  fax.SetLoading(true);
  fax.SetComPort(&port);
  EXPECT_EQ(port.Baud(), 2400u);
  fax.SetLoading(false);
  // The port has to be unlinked first. Setting the port that is already linked does nothing, so
  // without this step the settings would not be forced after loading.
  fax.SetComPort(nullptr);
  fax.SetComPort(&port);
  ExpectForced(port);
  Unforce(port);
  fax.SetComPort(&port);  // the same port: nothing
  EXPECT_EQ(port.Baud(), 2400u);
}

// ---- properties and loading ---------------------------------------------------------------

TEST(AbstractFaxProperties, ReadAndWriteTheEngineRecord) {
  // A new component's defaults are checked before any setter runs.
  TestFax fax;
  EXPECT_EQ(fax.StatusInterval(), 1);
  EXPECT_EQ(fax.DesiredBPS(), 9600);
  EXPECT_FALSE(fax.DesiredECM());
  EXPECT_EQ(fax.FaxFileExt(), "APF");
  EXPECT_EQ(fax.InitBaud(), 0u);

  fax.SetDesiredECM(true);
  // The record holds this flag as the character '1' or '0', not as a bool; a plain 0 or 1 here
  // would be a different value.
  EXPECT_EQ(fax.M().DesiredECM, '1');
  EXPECT_TRUE(fax.DesiredECM());
  fax.SetDesiredECM(false);
  EXPECT_EQ(fax.M().DesiredECM, '0');

  // The bits share one option word, so each setter is tried against an empty and a full word.
  // Clearing bit 8 in 0xFFFF, for example, must leave 0xFFF7.
  const struct {
    void (TVelCustomAbstractFax::*set)(bool);
    bool (TVelCustomAbstractFax::*get)() const;
    std::uint16_t bit;
  } options[] = {
      {&TVelCustomAbstractFax::SetAbortNoConnect, &TVelCustomAbstractFax::AbortNoConnect, 1},
      {&TVelCustomAbstractFax::SetExitOnError, &TVelCustomAbstractFax::ExitOnError, 2},
      {&TVelCustomAbstractFax::SetSoftwareFlow, &TVelCustomAbstractFax::SoftwareFlow, 8},
  };
  for (const auto& o : options) {
    SCOPED_TRACE(o.bit);
    fax.S().Options = 0;
    (fax.*o.set)(true);
    EXPECT_EQ(fax.S().Options, o.bit);
    EXPECT_TRUE((fax.*o.get)());
    fax.S().Options = 0xFFFF;
    (fax.*o.set)(false);
    EXPECT_EQ(fax.S().Options, 0xFFFF & ~o.bit);
    EXPECT_FALSE((fax.*o.get)());
  }

  // The station ID is cut to 20 characters: "+1 555 0100 " takes 12 of them, which leaves room for
  // the 8 digits "01234567".
  fax.SetStationID("+1 555 0100 0123456789 extra");
  EXPECT_EQ(fax.StationID(), "+1 555 0100 01234567");
  // The init string is put in upper case and gets the "AT" it lacked.
  fax.SetModemInit("e0v1");
  EXPECT_EQ(fax.ModemInit(), "ATE0V1");
  fax.SetFaxClass(fcClass2_0);
  EXPECT_EQ(fax.S().FaxClass, fcClass2_0);
  fax.SetStatusInterval(7);
  EXPECT_EQ(fax.S().StatusInterval, 7u);
  // The record's field is wider than the property, which gives only the low 16 bits: 0x10005 reads
  // as 5.
  fax.S().StatusInterval = 0x10005;
  EXPECT_EQ(fax.StatusInterval(), 5);
  fax.SetNormalBaud(57600);
  EXPECT_EQ(fax.NormalBaud(), 57600u);
  // Longer names are cut to 255 characters without an error.
  fax.SetFaxFile(std::string(300, 'x'));
  EXPECT_EQ(fax.FaxFile().size(), 255u);
}

TEST(AbstractFaxProperties, AFormWithoutTheMarkerLoadsWithStatusIntervalOne) {
  const struct {
    bool marker;
    int expected;
  } rows[] = {{false, 1}, {true, 5}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.marker);
    TestFax fax;
    fax.SetLoading(true);
    fax.SetStatusInterval(5);
    // The marker counts only when it is read between the two SetLoading calls. Without it the
    // loaded 5 is replaced by 1 when loading ends.
    if (r.marker) fax.ReadFakeProperty(1);
    fax.SetLoading(false);
    EXPECT_EQ(fax.StatusInterval(), r.expected);
    // The marker itself reads and writes as 1 in both rows, so a form saved from here carries it
    // and keeps its interval at the next load.
    EXPECT_EQ(fax.FakeProperty(), 1);
    EXPECT_EQ(fax.WriteFakeProperty(), 1);
  }
}

TEST(AbstractFaxProperties, EngineFailuresThrowExceptWhileLoading) {
  TestFax fax;
  // The exception type follows from the code: -8070 gives the fax format error and -8 the standard
  // out-of-memory exception, while 0 is success.
  EXPECT_THROW(fax.Check(-8070), VelFaxFormatError);
  EXPECT_THROW(fax.Check(-8), std::bad_alloc);
  EXPECT_NO_THROW(fax.Check(0));
  // During loading the same failure is swallowed, so that one bad property does not stop the form
  // from loading.
  fax.SetLoading(true);
  EXPECT_NO_THROW(fax.Check(-8070));
}

TEST(AbstractFaxProperties, StatusTexts) {
  EXPECT_EQ(TVelCustomAbstractFax::StatusText(1), "Initializing modem for fax processing");
  EXPECT_EQ(TVelCustomAbstractFax::StatusText(42), "User abort");
  EXPECT_EQ(TVelCustomAbstractFax::StatusText(24), "Getting page data");
  // 43 is scSessionDone, a status that does occur but has no text. The others test both ends of
  // the 16-bit range and a gap above the list.
  for (std::uint16_t code : {0, 43, 50, 65535}) EXPECT_EQ(TVelCustomAbstractFax::StatusText(code), "") << code;
}

// ---- sessions on a FakePort ---------------------------------------------------------------

struct Machine {
  // The steps are plain function pointers and cannot capture anything, so the trace is reached
  // through this static pointer. A test that sets it must reset it before its vector is destroyed.
  static inline std::vector<std::string>* calls = nullptr;
  static void Prepare(TFaxEngine* e) {
    e->Session->ErrorCode = 0;
    e->Session->Status = scPreparingModem;
    // Running is set before the report, so handlers called from NotifyStatus already find a
    // running session.
    e->Session->Running = 1;
    NotifyStatus(e, true, false);
  }
  static void Step(std::uintptr_t, std::uint32_t message, std::uintptr_t, std::intptr_t lParam) {
    TFaxEngine* e = FindFaxEngine(lParam);
    if (calls) calls->push_back("machine " + std::to_string(message));
    // Other messages are only recorded, so the session stays open until it is aborted. Status and
    // error code are written before the last report and before the close, because the report and
    // the finish take their values from the record.
    if (message == FXM_ABORT) {
      e->Session->Status = scUserAbort;
      e->Session->ErrorCode = kErrCancelRequested;
      NotifyStatus(e, false, true);
      CloseFaxSession(e);
    }
  }
};

TEST(AbstractFaxSession, TheClassQueryAsksOnlyWhileNoSessionRuns) {
  FakePort port;
  ScopedMsClock clock(&port);
  TestFax fax(nullptr, &port, &Machine::Prepare, &Machine::Step);
  fax.M().ResponseTimeout = 20;
  // The modem's list also names 0, which is no fax class and has no bit in the set, so three bits
  // are expected.
  port.Respond("AT+FCLASS=?\r", "\r\n0,1,2,2.0\r\n\r\nOK\r\n", 20);
  const TFaxClassSet all = FaxClassBit(fcClass1) | FaxClassBit(fcClass2) | FaxClassBit(fcClass2_0);
  EXPECT_EQ(fax.ModemFaxClasses(), all);
  EXPECT_EQ(port.TakeWritten(), "AT+FCLASS=?\r");

  fax.LaunchSession();
  ASSERT_EQ(fax.S().Running.load(), 1);
  // This different answer stays unused while the session runs. It would show at once if the query
  // reached the modem, and it serves the query made after the abort.
  port.Respond("AT+FCLASS=?\r", "\r\n0,1\r\n\r\nOK\r\n", 20);
  EXPECT_EQ(fax.ModemFaxClasses(), all);  // the last answer, without a word to the modem
  EXPECT_EQ(port.TakeWritten(), "");
  fax.AbortSession();
  PumpMessages();
  ASSERT_FALSE(FaxSessionOpen(fax.Engine()));

  EXPECT_EQ(fax.ModemFaxClasses(), FaxClassBit(fcClass1));
  EXPECT_EQ(port.TakeWritten(), "AT+FCLASS=?\r");
  // A modem that does not answer: the empty set, no exception.
  EXPECT_EQ(fax.ModemFaxClasses(), 0);
}

// A prepare step that reports before it has the modem ready (Running still 0).
void PrepareReportingFirst(TFaxEngine* e) {
  e->Session->Status = scPreparingModem;
  NotifyStatus(e, true, false);
  e->Session->Running = 1;
}

TEST(AbstractFaxSession, TheClassQueryStaysOffTheModemDuringThePrepareStep) {
  FakePort port;
  ScopedMsClock clock(&port);
  TestFax fax(nullptr, &port, &PrepareReportingFirst, &Machine::Step);
  fax.M().ResponseTimeout = 20;
  port.Respond("AT+FCLASS=?\r", "\r\n1\r\n\r\nOK\r\n", 20, true);
  EXPECT_EQ(fax.ModemFaxClasses(), FaxClassBit(fcClass1));
  // The first query's text is thrown away, so that the check after the launch sees only what the
  // launch wrote.
  port.TakeWritten();
  // The start value is not the expected answer, so the comparison also proves that the handler
  // ran.
  TFaxClassSet inPrepare = 0xFF;
  fax.OnFaxStatus = [&](QObject*, bool first, bool) {
    if (first) inPrepare = fax.ModemFaxClasses();
  };
  fax.LaunchSession();
  // Running is still 0 when the handler asks, so the query cannot go by that flag alone. It must
  // give the remembered answer, because a command sent now would get between the prepare step and
  // the modem.
  EXPECT_EQ(inPrepare, FaxClassBit(fcClass1));
  EXPECT_EQ(port.TakeWritten(), "");
  fax.AbortSession();
  PumpMessages();
}

TEST(AbstractFaxSession, TheClassQueryNeedsAPort) {
  TestFax fax;
  // A missing port is an error and throws, unlike a silent modem, which gives the empty set.
  EXPECT_THROW(fax.ModemFaxClasses(), EPortNotAssigned);
}

TEST(AbstractFaxSession, AbortRunsTheAbortStepAndTheSessionFinishesOnce) {
  FakePort port;
  ScopedMsClock clock(&port);
  std::vector<std::string> trace;
  Machine::calls = &trace;
  TestFax fax(nullptr, &port, &Machine::Prepare, &Machine::Step);
  fax.OnFaxStatus = [&](QObject*, bool first, bool last) {
    trace.push_back(std::string("status ") + (first ? "1" : "0") + (last ? "1" : "0") + " " +
                    std::to_string(fax.SessionStatus()));
  };
  fax.OnFaxFinish = [&](QObject*, int code) { trace.push_back("finish " + std::to_string(code)); };
  fax.AbortSession();  // no session: nothing
  fax.LaunchSession();
  fax.AbortSession();
  // The abort step has closed the session before AbortSession returns; only the finish event still
  // waits for PumpMessages.
  EXPECT_FALSE(FaxSessionOpen(fax.Engine()));
  fax.AbortSession();  // closed: nothing
  PumpMessages();
  Machine::calls = nullptr;
  // "machine 0" is the first step, which LaunchSession runs right after the prepare step. The
  // finish code is the -6005 that the abort step left in the record.
  EXPECT_EQ(trace, (std::vector<std::string>{"status 10 1", "machine 0", "machine " + std::to_string(FXM_ABORT),
                                             "status 01 42", "finish -6005"}));
}

TEST(AbstractFaxSession, AnAbortDuringThePrepareStepStillEndsWithOneFinish) {
  FakePort port;
  ScopedMsClock clock(&port);
  std::vector<std::string> trace;
  Machine::calls = &trace;
  TestFax fax(nullptr, &port, &Machine::Prepare, &Machine::Step);
  // The status display's cancel button, pressed while the prepare step reports.
  fax.OnFaxStatus = [&](QObject*, bool first, bool last) {
    trace.push_back(std::string("status ") + (first ? "1" : "0") + (last ? "1" : "0"));
    if (first) fax.AbortSession();
  };
  int finishes = 0;
  fax.OnFaxFinish = [&](QObject*, int code) {
    ++finishes;
    trace.push_back("finish " + std::to_string(code));
  };
  // LaunchSession has to notice on its way back from the prepare step that the session was
  // aborted, or it would run the first step on it.
  fax.LaunchSession();
  EXPECT_FALSE(FaxSessionOpen(fax.Engine()));
  PumpMessages();
  Machine::calls = nullptr;
  EXPECT_EQ(finishes, 1);
  // The abort takes the place of the first step.
  EXPECT_EQ(trace, (std::vector<std::string>{"status 10", "machine " + std::to_string(FXM_ABORT), "status 01",
                                             "finish -6005"}));
}

TEST(AbstractFaxSession, DestroyingTheComponentEndsItsSession) {
  FakePort port;
  ScopedMsClock clock(&port);
  {
    TestFax fax(nullptr, &port, &Machine::Prepare, &Machine::Step);
    fax.LaunchSession();
    ASSERT_TRUE(FaxSessionOpen(fax.Engine()));
    // Calls made by the launch are dropped, so that only those of the destructor are searched
    // below.
    port.ClearCalls();
  }
  bool deregistered = false;
  for (const auto& c : port.Calls())
    if (c.rfind("DeregisterProcedure", 0) == 0) deregistered = true;
  EXPECT_TRUE(deregistered);
  // The port outlives the component, so its slot must not keep a pointer to the destroyed engine
  // record.
  EXPECT_EQ(port.UserPointer(kEngineUserSlot), nullptr);
  PumpMessages();  // the finish of a window that is gone goes nowhere
}

// A component whose record lives on the heap, as the send and receive components keep
// theirs, and is freed through FreeRecordWhenIdle.
class HeapRecordFax : public TVelAbstractFax {
 public:
  // The order matters: the window class must exist before the window, and the window before the
  // session, which stores its handle. The record is attached last, when its session and modem
  // parts are in place.
  HeapRecordFax(SerialPort* port, TFaxPrepareStep prepare, TFaxStateMachine machine) : TVelAbstractFax(nullptr, port) {
    RegisterFaxWindowClass();
    CreateNotifyWindow();
    record_ = new TFaxEngine;
    CreateFaxSession(record_->Session, "LOCAL", 0, MessageWindowHandle());
    CreateModemState(record_->Modem);
    AttachEngine(record_, 1, prepare, machine);
  }
  ~HeapRecordFax() override {
    // The session is ended first, while window and record still exist. The lambda holds the record
    // pointer by value because it may run after this object is gone, when a launch further up the
    // stack no longer uses the record.
    EndSessionBeforeFree();
    FreeRecordWhenIdle([r = record_] {
      FreeFaxSession(r->Session);
      FreeModemState(r->Modem);
      delete r;
    });
  }
  using TVelCustomAbstractFax::LaunchSession;

 private:
  TFaxEngine* record_ = nullptr;
};

struct PumpingPrepare {
  static inline std::function<void()> inPump;
  static inline int prepares = 0;
  // Reports (the owner's handler runs here, as inside any modem wait) and goes on with
  // the record afterwards.
  static void Prepare(TFaxEngine* e) {
    ++prepares;
    e->Session->ErrorCode = 0;
    e->Session->Status = scPreparingModem;
    NotifyStatus(e, true, false);
    if (inPump) inPump();
    // These writes come after a report whose handler may have deleted the component. They are
    // valid only because the record is kept until the launch is over.
    e->Session->Running = 1;
    e->Session->Status = scPreparingModem;
  }
};

// The prepare step handles window messages: a launch asked for from there is refused, and a
// component destroyed there ends its session once while the launch touches nothing freed
// (the sanitizer build proves the second).
TEST(AbstractFaxSession, ALaunchIsGuardedAgainstItsOwnMessageHandling) {
  FakePort port;
  ScopedMsClock clock(&port);
  {
    PumpingPrepare::prepares = 0;
    TestFax fax(nullptr, &port, &PumpingPrepare::Prepare, &Machine::Step);
    int relaunches = 0;
    fax.OnFaxStatus = [&](QObject*, bool first, bool) {
      // The counter lets only the first report ask for a launch. Even if it were accepted, the
      // handler would not call itself without end.
      if (first && relaunches++ == 0) fax.LaunchSession();  // refused: one launch at a time
    };
    fax.LaunchSession();
    // One prepare step means that the inner launch was turned away before it touched the record.
    EXPECT_EQ(PumpingPrepare::prepares, 1);
    EXPECT_TRUE(FaxSessionOpen(fax.Engine()));
    fax.AbortSession();
    PumpMessages();
    fax.LaunchSession();  // once the launch is over, the next one goes
    EXPECT_EQ(PumpingPrepare::prepares, 2);
    fax.AbortSession();
    PumpMessages();
  }
  port.ClearCalls();
  // The component is on the heap so that its own handler can delete it.
  auto* fax = new HeapRecordFax(&port, &PumpingPrepare::Prepare, &Machine::Step);
  int finishes = 0;
  fax->OnFaxFinish = [&](QObject*, int) { ++finishes; };
  bool deleted = false;
  fax->OnFaxStatus = [&](QObject*, bool first, bool) {
    if (first && !deleted) {
      // The flag is set before the delete, because the handler belongs to the component and its
      // captures must not be used afterwards.
      deleted = true;
      delete fax;  // a handler that closes the form
    }
  };
  // This call returns through an object that has been deleted meanwhile, so after the prepare step
  // it must not touch any member.
  fax->LaunchSession();
  EXPECT_TRUE(deleted);
  PumpMessages();
  EXPECT_EQ(finishes, 0);  // its window went with it
  int deregistrations = 0;
  for (const auto& c : port.Calls())
    if (c.rfind("DeregisterProcedure", 0) == 0) ++deregistrations;
  EXPECT_EQ(deregistrations, 1);  // ended once
  EXPECT_EQ(port.UserPointer(kEngineUserSlot), nullptr);
}

// The program's way: the user-interface thread runs the Qt event loop, the session runs on
// the port's dispatch thread (a pseudo-terminal), and the events come through the loop.
struct QtLoopMachine {
  // Nothing is reported here, so all events of this test start in Step, on the port's dispatch
  // thread.
  static void Prepare(TFaxEngine* e) {
    e->Session->Running = 1;
    e->Session->Status = scPreparingModem;
  }
  static void Step(std::uintptr_t, std::uint32_t message, std::uintptr_t, std::intptr_t lParam) {
    TFaxEngine* e = FindFaxEngine(lParam);
    // The launch's own first step also comes here and is ignored; the session moves on only when a
    // byte has arrived.
    if (message != kPortDataMessage) return;
    std::uint8_t c;
    while (SessionPort(e)->CharReady() && SessionPort(e)->GetChar(c) == 0) {
    }
    // Status goes from 22 to 43 while the reports cross to the other thread. Each handler must see
    // the value that belonged to its report, which the final trace checks.
    e->Session->Status = scAnsweringCall;
    NotifyStatus(e, true, false);
    NotifyLog(e, lcReceiveStarted);
    e->Session->Status = scSessionDone;
    NotifyStatus(e, false, true);
    CloseFaxSession(e);
  }
};

TEST(AbstractFaxQtLoop, ASessionOnAPortReportsThroughTheEventLoop) {
  // QCoreApplication keeps references to argc and argv, so they must live at least as long as it
  // does.
  static int argc = 1;
  static char name[] = "abstract_fax_test";
  static char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  InstallQtMessagePump();
  test::Pty pty;
  ASSERT_TRUE(pty.ok());
  PosixSerialPort port;
  port.SetDeviceName(pty.name());
  ASSERT_EQ(port.OpenPort(), 0);
  Trace trace;
  {
    TestFax fax(nullptr, &port, &QtLoopMachine::Prepare, &QtLoopMachine::Step);
    fax.SetStatusInterval(60);
    const auto ui = std::this_thread::get_id();
    // A handler run on the wrong thread adds " OFF-UI" to its trace entry, so the one comparison
    // at the end checks the thread as well.
    auto where = [ui] { return std::this_thread::get_id() == ui ? "" : " OFF-UI"; };
    fax.OnFaxStatus = [&](QObject*, bool first, bool last) {
      trace.push_back(std::string("status ") + (first ? "1" : "0") + (last ? "1" : "0") + " " +
                      std::to_string(fax.SessionStatus()) + where());
    };
    fax.OnFaxLog = [&](QObject*, TFaxLogCode code) { trace.push_back("log " + std::to_string(code) + where()); };
    fax.OnFaxFinish = [&](QObject*, int code) {
      trace.push_back("finish " + std::to_string(code) + where());
      QCoreApplication::quit();
    };
    fax.LaunchSession();
    // The timer fires only once the loop is running, so the byte that starts the session cannot
    // come before the loop can handle its events.
    QTimer::singleShot(0, &app, [&] { pty.Write("x"); });
    // A lost event makes exec return 1 after ten seconds and fails the check, whereas the finish
    // handler's quit makes it return 0.
    QTimer::singleShot(10000, &app, [] { QCoreApplication::exit(1); });  // against a hang
    EXPECT_EQ(app.exec(), 0);
  }
  // The component is gone by now, so the port is closed and the pump removed only after its
  // session and window have ended.
  port.ClosePort();
  RemoveQtMessagePump();
  SetPortWaitHook(nullptr);
  EXPECT_EQ(trace, (Trace{"status 10 22", "log 4", "status 01 43", "finish 0"}));
}

}  // namespace
}  // namespace vel
