// The viewer control: defaults, property writes as tables (what reaches the engine, what is
// a no-op, what raises), page methods, events, and dropped files.
#include "faxview/viewer_component.h"

#include <gtest/gtest.h>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

#include "platform/core/errors.h"
#include "tests/faxview/viewer_fixtures.h"

namespace vel {
namespace {

// Drives the viewer control through its public properties and checks both what the control reports
// and what its inner engine received. The fax files are built once and shared, while each test or
// table row makes its own Control, whose callbacks count page changes and collect error codes and
// dropped names. Property cases open the three-page fax, make one write under an exception
// catcher, and then compare state, even after a write that raised. The event and drop tests
// instead run a sequence on one Control, so their expected counts depend on the steps before them.
struct Fixture {
  test::TempDir dir;
  std::string three, one, notApf;
};

// Builds the files on the first call and hands the same set to later callers. The object is never
// deleted, so the TempDir destructor does not run between tests and the stored paths stay usable.
Fixture& Files() {
  static Fixture* f = [] {
    auto* f = new Fixture;
    std::vector<test::RasterPage> pages;
    // The pages are 200, 210 and 220 lines high. Expectations below use the first: 200 lines with
    // a divisor of 4 give 50, and a quarter turn makes 200 the image width.
    for (int i = 0; i < 3; ++i) pages.push_back(test::OraclePage(1728, 200 + 10 * i, 20 + i));
    // High resolution keeps the unpacker's automatic scaling out of the sizes. A normal-resolution
    // page would have its lines doubled or its width halved, and the expected numbers would no
    // longer hold.
    f->three = test::WriteOracleApf(f->dir, "three.apf", pages, {pgHighResolution, pgHighResolution, pgHighResolution}).path;
    f->one = test::WriteOracleApf(f->dir, "one.apf", {test::OraclePage(2048, 100, 5)}, {pgHighResolution | pgWide}).path;
    // This file exists but is no APF, which separates the -8001 case from the -2 of a missing
    // file.
    f->notApf = f->dir.Write("plain.apf", test::Bytes(100, 'x'));
    return f;
  }();
  return *f;
}

// One shown viewer with recorders on its events. The callbacks capture this, so a Control has to
// stay where it was constructed; the tests keep it as a local and never move it.
struct Control {
  Control() {
    // Qt needs the application object before any widget is constructed, so this comes first.
    test::App();
    fv = std::make_unique<TVelFaxViewer>();
    fv->resize(320, 240);
    fv->show();
    fv->OnPageChange = [this](TVelCustomFaxViewer*) { ++pageChanges; };
    fv->OnViewerError = [this](TVelCustomFaxViewer*, int code) { errors.push_back(code); };
    fv->OnDropFile = [this](TVelCustomFaxViewer*, const std::string& name) { drops.push_back(name); };
    // Runs the events queued by showing the window before a test starts to look at the control.
    QCoreApplication::processEvents();
  }
  const TViewer& engine() const { return fv->Window()->Engine(); }
  std::unique_ptr<TVelFaxViewer> fv;
  int pageChanges = 0;
  std::vector<int> errors;
  std::vector<std::string> drops;
};

// The code of the exception `f` throws, 0 when it throws none.
int Thrown(const std::function<void()>& f) {
  try {
    f();
  } catch (...) {
    // This works on the exception being handled, so it has to be called inside the catch block.
    return CodeFromCurrentException();
  }
  return 0;
}

TEST(TVelFaxViewer, Defaults) {
  Control c;
  TVelFaxViewer& v = *c.fv;
  // Control resizes its viewer to 320 by 240, so the initial size can only be read from a viewer
  // that was left alone.
  TVelFaxViewer fresh;
  EXPECT_EQ(fresh.width(), 100);
  EXPECT_EQ(fresh.height(), 50);
  EXPECT_EQ(v.BorderStyle(), bsSingle);
  EXPECT_EQ(v.FGColor(), QColor(Qt::black));
  EXPECT_EQ(v.BGColor(), QColor(Qt::white));
  EXPECT_FALSE(v.Scaling());
  // Four factors of 1 add up to 4; one sum stands in for four checks.
  EXPECT_EQ(v.HorizMult() + v.HorizDiv() + v.VertMult() + v.VertDiv(), 4u);
  EXPECT_EQ(v.AutoScaleMode(), asDoubleHeight);
  EXPECT_FALSE(v.WhitespaceCompression());
  EXPECT_EQ(v.WhitespaceFrom() + v.WhitespaceTo(), 0u);
  EXPECT_EQ(v.HorizScroll(), 8u);
  EXPECT_EQ(v.VertScroll(), 8u);
  EXPECT_EQ(v.FileName(), "");
  EXPECT_TRUE(v.AcceptDragged());
  EXPECT_FALSE(v.LoadWholeFax());
  EXPECT_EQ(v.PageRotation(), 0);
  EXPECT_EQ(v.BusyCursor(), crDefault);
  EXPECT_EQ(v.PageCount(), 0);
  EXPECT_EQ(v.CurrentPage(), 0);
  EXPECT_EQ(v.PageImageWidth(), 1);
  EXPECT_TRUE(c.engine().AcceptsDroppedFiles());
  // The default scale mode has to be in the unpacker already, without a property write or a file
  // to send it there.
  EXPECT_TRUE(TestUnpackerFlags(c.fv->Window()->Engine().Unpacker(), unpDoubleHeight));
}

TEST(TVelFaxViewer, PropertyWritesReachTheEngineOrRaise) {
  Fixture& f = Files();
  struct Case {
    const char* name;
    std::function<void(TVelFaxViewer&)> write;
    int raises;                                   // code of the exception, 0 for none
    // Gets control and engine because they may rightly differ. With Scaling off, HorizDiv()
    // returns 2 while the engine stays at 1; after a missing file, FileName() returns the new name
    // while the engine still holds the old fax.
    std::function<bool(const TVelFaxViewer&, const TViewer&)> holds;
  };
  // Engine colours carry red in the lowest byte: QColor(200, 100, 50) is C8, 64, 32 in hex and so
  // becomes 0x3264C8. Sizes follow from the first page, 1728 by 200: divisors 2 and 4 give 864 by
  // 50.
  const std::vector<Case> cases = {
      {"FGColor", [](TVelFaxViewer& v) { v.SetFGColor(QColor(1, 2, 3)); }, 0,
       [](const TVelFaxViewer&, const TViewer& e) { return e.FG() == 0x030201u; }},
      {"BGColor", [](TVelFaxViewer& v) { v.SetBGColor(QColor(200, 100, 50)); }, 0,
       [](const TVelFaxViewer&, const TViewer& e) { return e.BG() == 0x3264C8u; }},
      {"factors with Scaling off send nothing", [](TVelFaxViewer& v) { v.SetHorizDiv(2); v.SetVertDiv(4); }, 0,
       [](const TVelFaxViewer& v, const TViewer& e) { return v.HorizDiv() == 2 && e.Scale().HorizDiv == 1 && e.ScaledWidth() == 1728; }},
      {"Scaling on applies all four", [](TVelFaxViewer& v) { v.SetHorizDiv(2); v.SetVertDiv(4); v.SetScaling(true); }, 0,
       [](const TVelFaxViewer&, const TViewer& e) { return e.ScaledWidth() == 864 && e.ScaledHeight() == 50; }},
      {"factor 0 ignored", [](TVelFaxViewer& v) { v.SetScaling(true); v.SetHorizMult(0); v.SetVertDiv(0); }, 0,
       [](const TVelFaxViewer& v, const TViewer&) { return v.HorizMult() == 1 && v.VertDiv() == 1; }},
      {"Scaling off sends 1/1", [](TVelFaxViewer& v) { v.SetScaling(true); v.SetHorizDiv(3); v.SetScaling(false); }, 0,
       [](const TVelFaxViewer& v, const TViewer& e) { return v.HorizDiv() == 3 && e.ScaledWidth() == 1728; }},
      {"scroll steps", [](TVelFaxViewer& v) { v.SetHorizScroll(3); v.SetVertScroll(21); }, 0,
       [](const TVelFaxViewer&, const TViewer& e) { return e.HorizStep() == 3 && e.VertStep() == 21; }},
      {"AutoScaleMode asHalfWidth", [](TVelFaxViewer& v) { v.SetAutoScaleMode(asHalfWidth); }, 0,
       [](const TVelFaxViewer&, const TViewer& e) {
         // The cast is there to reach Unpacker() from a const engine; the flags are only read.
         // Both are tested because choosing half width must also clear the double height flag set
         // by default.
         auto& u = const_cast<TViewer&>(e).Unpacker();
         return TestUnpackerFlags(u, unpHalfWidth) && !TestUnpackerFlags(u, unpDoubleHeight);
       }},
      {"AutoScaleMode asNone", [](TVelFaxViewer& v) { v.SetAutoScaleMode(asNone); }, 0,
       [](const TVelFaxViewer&, const TViewer& e) {
         // Neither flag may remain, so asNone has to remove the default one and not merely add
         // nothing.
         auto& u = const_cast<TViewer&>(e).Unpacker();
         return !TestUnpackerFlags(u, unpHalfWidth) && !TestUnpackerFlags(u, unpDoubleHeight);
       }},
      {"whitespace", [](TVelFaxViewer& v) { v.SetWhitespaceFrom(9); v.SetWhitespaceTo(3); v.SetWhitespaceCompression(true); }, 0,
       [](const TVelFaxViewer&, const TViewer& e) {
         // From 9 and To 3 are stored before compression is switched on, so the pair is valid when
         // it takes effect. The next case leaves From at 0 and sets To to 5 with compression on,
         // which raises, yet the property keeps the 5.
         auto& u = const_cast<TViewer&>(e).Unpacker();
         return u.WhitespaceFrom == 9 && u.WhitespaceTo == 3;
       }},
      {"whitespace To above From raises -1002", [](TVelFaxViewer& v) { v.SetWhitespaceCompression(true); v.SetWhitespaceTo(5); }, -1002,
       [](const TVelFaxViewer& v, const TViewer&) { return v.WhitespaceTo() == 5; }},
      {"whitespace off sends 0, 0", [](TVelFaxViewer& v) { v.SetWhitespaceFrom(9); v.SetWhitespaceTo(3); v.SetWhitespaceCompression(true); v.SetWhitespaceCompression(false); }, 0,
       [](const TVelFaxViewer&, const TViewer& e) { return const_cast<TViewer&>(e).Unpacker().WhitespaceFrom == 0; }},
      {"PageRotation 1", [](TVelFaxViewer& v) { v.SetPageRotation(1); }, 0,
       [](const TVelFaxViewer& v, const TViewer& e) { return e.Rotation() == 1 && v.PageImageWidth() == 200; }},
      {"PageRotation 4 raises -1002", [](TVelFaxViewer& v) { v.SetPageRotation(4); }, -1002,
       [](const TVelFaxViewer& v, const TViewer& e) { return v.PageRotation() == 0 && e.Rotation() == 0; }},
      {"CurrentPage 5 of 3 raises -1002", [](TVelFaxViewer& v) { v.SetCurrentPage(5); }, -1002,
       [](const TVelFaxViewer& v, const TViewer&) { return v.CurrentPage() == 1; }},
      {"GoLastPage, GoNextPage on the last does nothing", [](TVelFaxViewer& v) { v.GoLastPage(); v.GoNextPage(); }, 0,
       [](const TVelFaxViewer& v, const TViewer&) { return v.CurrentPage() == 3; }},
      {"GoNextPage, GoPreviousPage", [](TVelFaxViewer& v) { v.GoNextPage(); v.GoNextPage(); v.GoPreviousPage(); }, 0,
       [](const TVelFaxViewer& v, const TViewer&) { return v.CurrentPage() == 2; }},
      {"FileName missing raises -2, keeps the fax", [&](TVelFaxViewer& v) { v.SetFileName(f.dir.File("gone.apf")); }, -2,
       [&](const TVelFaxViewer& v, const TViewer& e) { return v.FileName() == f.dir.File("gone.apf") && e.FileName() == f.three && v.PageCount() == 3; }},
      {"FileName not APF raises -8001, keeps the fax", [&](TVelFaxViewer& v) { v.SetFileName(f.notApf); }, -8001,
       [&](const TVelFaxViewer& v, const TViewer&) { return v.FileName() == f.notApf && v.PageCount() == 3; }},
      {"FileName resets rotation and factors, not Scaling", [&](TVelFaxViewer& v) {
         // Each setting is moved off its default before the second file opens; otherwise a reset
         // could not be told from a value that was never changed.
         v.SetScaling(true); v.SetHorizDiv(2); v.SetPageRotation(2); v.SetFileName(f.one); }, 0,
       [&](const TVelFaxViewer& v, const TViewer& e) {
         // A leftover divisor of 2 would show as a scaled width of 1024. A half turn does not
         // change the width, so the rotation needs its own check.
         return v.PageRotation() == 0 && v.HorizDiv() == 1 && v.Scaling() && e.ScaledWidth() == 2048 && v.PageImageWidth() == 2048; }},
      {"LoadWholeFax", [](TVelFaxViewer& v) { v.SetLoadWholeFax(true); }, 0,
       [](const TVelFaxViewer&, const TViewer& e) { return e.LoadWholeFax() && e.StoredPage(3) != nullptr; }},
      {"BusyCursor", [](TVelFaxViewer& v) { v.SetBusyCursor(crHourGlass); }, 0,
       [](const TVelFaxViewer& v, const TViewer&) { return v.BusyCursor() == crHourGlass; }},
      {"BorderStyle bsNone", [](TVelFaxViewer& v) { v.SetBorderStyle(bsNone); }, 0,
       [](const TVelFaxViewer& v, const TViewer&) { return v.Window()->frameShape() == QFrame::NoFrame; }},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    // A new control for each row keeps one case's settings out of the next.
    Control c;
    // Opened before the write, so each case starts on page 1 of 3, unturned.
    c.fv->SetFileName(f.three);
    EXPECT_EQ(Thrown([&] { cs.write(*c.fv); }), cs.raises);
    EXPECT_TRUE(cs.holds(*c.fv, c.engine()));
    // While loading from saved settings nothing raises.
    if (cs.raises) {
      // The failing write is repeated on a second control, since the first has already taken it
      // and might treat the same value as no change.
      Control quiet;
      quiet.fv->SetFileName(f.three);
      // Set after the file is open, so only the write under test runs in the loading state. Just
      // the absence of an exception is checked here, not the resulting values.
      quiet.fv->SetLoading(true);
      EXPECT_EQ(Thrown([&] { cs.write(*quiet.fv); }), 0);
    }
  }
}

TEST(TVelFaxViewer, EventsAndNoOps) {
  Fixture& f = Files();
  Control c;
  c.fv->SetFileName(f.three);
  EXPECT_EQ(c.pageChanges, 1);
  c.fv->SetFileName(f.three);  // the same name: nothing is sent
  EXPECT_EQ(c.pageChanges, 1);
  c.fv->SetCurrentPage(1);     // the page shown: nothing is sent
  EXPECT_EQ(c.pageChanges, 1);
  // The four writes up to EndViewUpdate would each be able to cause a layout; the unchanged count
  // of 1 shows they are held back.
  c.fv->StartViewUpdate();
  c.fv->SetScaling(true);
  c.fv->SetHorizDiv(2);
  c.fv->SetVertDiv(2);
  c.fv->SetHorizMult(3);
  EXPECT_EQ(c.pageChanges, 1);
  c.fv->EndViewUpdate();       // one layout for all four
  EXPECT_EQ(c.pageChanges, 2);
  // Multiplier 3 and divisor 2 act together: 1728 * 3 / 2 is 2592.
  EXPECT_EQ(c.engine().ScaledWidth(), 1728 * 3 / 2);
  TViewScale s;
  c.fv->GetViewScale(s);
  EXPECT_EQ(s.HorizMult, 3u);
  EXPECT_TRUE(c.errors.empty());
  c.fv->SetFileName("");
  EXPECT_EQ(c.fv->PageCount(), 0);
  // With no pages left, these moves must return quietly; an exception here would fail the test.
  c.fv->GoNextPage();
  c.fv->GoPreviousPage();
  c.fv->GoFirstPage();
}

// Plays a drag and drop of the files on the viewer. sendEvent returns after the handlers have run,
// so the local mime data outlives its use and callers can check results at once.
void Drop(TVelFaxViewer& v, const std::vector<std::string>& files, bool* entered = nullptr) {
  QMimeData mime;
  QList<QUrl> urls;
  for (const auto& n : files) urls << QUrl::fromLocalFile(QString::fromStdString(n));
  // A URL that is not a local file ends each drop; the expected drop lists show that it is not
  // reported.
  urls << QUrl("https://example.invalid/x.apf");
  mime.setUrls(urls);
  // A scroll area takes its drag events through the viewport, so they are sent there and not to
  // the control.
  QWidget* target = v.Window()->viewport();
  // The enter event must precede the drop, because Qt passes a drop on to the widget that accepted
  // the drag.
  QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &enter);
  if (entered) *entered = enter.isAccepted();
  QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &drop);
}

TEST(TVelFaxViewer, DroppedFiles) {
  Fixture& f = Files();
  Control c;
  c.fv->SetFileName(f.three);
  // Turned first, so that the rotation of 0 after the drop proves a reset.
  c.fv->SetPageRotation(1);
  bool entered = false;
  Drop(*c.fv, {f.one, f.three}, &entered);  // the first opens
  EXPECT_TRUE(entered);
  EXPECT_EQ(c.fv->FileName(), f.one);
  EXPECT_EQ(c.fv->PageRotation(), 0);
  EXPECT_EQ(c.fv->PageCount(), 1);
  EXPECT_EQ(c.drops, (std::vector<std::string>{f.one}));
  // Failing with -2 or -8001 changes nothing.
  Drop(*c.fv, {f.dir.File("gone.apf")});
  // Unlike SetFileName, a failed drop neither raises nor stores the failing name, and OnDropFile
  // is not called: the list stays at one entry.
  Drop(*c.fv, {f.notApf});
  EXPECT_EQ(c.fv->FileName(), f.one);
  EXPECT_EQ(c.fv->PageCount(), 1);
  EXPECT_EQ(c.drops.size(), 1u);
  // AcceptDragged False refuses drops.
  c.fv->SetAcceptDragged(false);
  // entered still holds true from the first drop, so the false below comes from this drag being
  // refused.
  Drop(*c.fv, {f.three}, &entered);
  EXPECT_FALSE(entered);
  EXPECT_EQ(c.fv->FileName(), f.one);
  EXPECT_EQ(c.drops.size(), 1u);
}

}  // namespace
}  // namespace vel
