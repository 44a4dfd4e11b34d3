// Window placement in QZ.INI per screen resolution, and centring forms.
#include "app/settings/placement.h"

#include <QDialog>
#include <QMainWindow>

#include "app/settings/fax_settings.h"
#include "platform/ini/profile.h"
#include "platform/widgets/testing/fake_seams.h"
#include "platform/widgets/testing/qt_app.h"
#include "settings_fixture.h"

namespace vel {

// Forms named as the program's windows, so that their sections carry those names.
class TMainScreen : public QMainWindow {
  Q_OBJECT
};
// Q_OBJECT gives each class its own name in its meta-object; without it className() would return
// the name of the Qt base class. That name includes the namespace, as in vel::TFaxViewer, while
// the sections expected below leave it out.
class TFaxViewer : public QWidget {
  Q_OBJECT
};
class TSendFaxForm : public QDialog {
  Q_OBJECT
};

namespace {

class PlacementTest : public testing::ProgramFolderTest {
 protected:
  void SetUp() override {
    // Qt needs the application object before the first widget is made.
    testing::EnsureQApplication();
    ProgramFolderTest::SetUp();
  }
  void TearDown() override {
    // The main form is a local variable of the test and is already destroyed here. The pointer
    // kept by SetMainForm must not reach the next test.
    SetMainForm(nullptr);
    ProgramFolderTest::TearDown();
  }
};

TEST_F(PlacementTest, EachResolutionKeepsItsOwnSection) {
  TMainScreen form;
  form.setGeometry(10, 20, 600, 400);
  {
    testing::ScopedScreen screen({1280, 1024, 96});
    ASSERT_EQ(0, SavePlacement(form));
  }
  {
    testing::ScopedScreen screen({1280, 1024, 120});
    form.setGeometry(30, 40, 700, 500);
    ASSERT_EQ(0, SavePlacement(form));
  }
  // Right and Bottom are the position plus the size, 10 + 600 = 610, and not QRect::right(), which
  // would be 609. The section for 96 has no number in its name, while the one for 120 does.
  EXPECT_EQ(
      "[TMainScreen_Placement]\nLeft=10\nTop=20\nRight=610\nBottom=420\nMaximized=0\n"
      "[TMainScreen_Placement120]\nLeft=30\nTop=40\nRight=730\nBottom=540\nMaximized=0\n",
      Read(At("QZ.INI")));

  // A second form of the same class reads the same sections, so placement belongs to the class and
  // not to one object.
  TMainScreen again;
  {
    testing::ScopedScreen screen({1280, 1024, 120});
    RestorePlacement(again);
    EXPECT_EQ(QRect(30, 40, 700, 500), again.geometry());
  }
  {
    testing::ScopedScreen screen({1280, 1024, 96});
    RestorePlacement(again);
    EXPECT_EQ(QRect(10, 20, 600, 400), again.geometry());
  }
}

TEST_F(PlacementTest, RectanglesAreMovedBackOntoTheScreen) {
  struct Case { TPlacement stored; TPlacement applied; };
  // The first case sticks out by 1300 - 1024 = 276, so both its left and right edges move by 276
  // and the width stays 400. The second moves up by 900 - 768 = 132.
  const Case cases[] = {
      {{900, 100, 1300, 500}, {624, 100, 1024, 500}},    // the 1024-pixel shift
      {{100, 600, 500, 900}, {100, 468, 500, 768}},      // the same downwards
      {{-50, -20, 300, 200}, {-50, -20, 300, 200}},      // left of and above: as it is
      {{0, 0, 1024, 768}, {0, 0, 1024, 768}},
  };
  for (const Case& c : cases) {
    const TPlacement p = FitToScreen(c.stored, {1024, 768, 96});
    EXPECT_EQ(c.applied.Left, p.Left);
    EXPECT_EQ(c.applied.Top, p.Top);
    EXPECT_EQ(c.applied.Right, p.Right);
    EXPECT_EQ(c.applied.Bottom, p.Bottom);
  }
  Write(At("QZ.INI"), "[TFaxViewer_Placement]\nLeft=900\nTop=100\nRight=1300\nBottom=500\n");
  testing::ScopedScreen screen({1024, 768, 96});
  TFaxViewer viewer;
  RestorePlacement(viewer);
  EXPECT_EQ(QRect(624, 100, 400, 400), viewer.geometry());
  // The stored section has no Maximized line, which counts as not maximised.
  EXPECT_FALSE(viewer.isMaximized());
}

TEST_F(PlacementTest, NoBottomCentresAndMaximizedMaximises) {
  // Without Bottom the stored rectangle is not used at all, so Left=5 has no effect and the form
  // is centred at (1024 - 400) / 2 = 312 and (768 - 300) / 2 = 234. Maximized is still obeyed.
  Write(At("QZ.INI"), "[TFaxViewer_Placement]\nLeft=5\nMaximized=1\n");
  testing::ScopedScreen screen({1024, 768, 96});
  TFaxViewer viewer;
  viewer.resize(400, 300);
  RestorePlacement(viewer);
  EXPECT_EQ(QPoint(312, 234), viewer.pos());
  EXPECT_TRUE(viewer.windowState() & Qt::WindowMaximized);
}

TEST_F(PlacementTest, CentreFormOverTheMainWindowOrTheScreen) {
  testing::ScopedScreen screen({1024, 768, 96});
  TMainScreen main;
  main.setGeometry(100, 50, 640, 480);
  SetMainForm(&main);
  TSendFaxForm dialog;
  dialog.resize(400, 300);
  CentreForm(dialog);
  // The offsets are added to the main window's position: 100 + (640 - 400) / 2 = 220 and 50 + (480
  // - 300) / 2 = 140.
  EXPECT_EQ(QPoint(220, 140), dialog.pos());

  // Larger than the main window: a negative offset, placed as computed.
  dialog.resize(700, 500);
  CentreForm(dialog);
  EXPECT_EQ(QPoint(100 - 30, 50 - 10), dialog.pos());

  // The main window itself goes to the screen's middle; (1024-641)/2 rounds toward zero.
  main.resize(641, 481);
  CentreForm(main);
  EXPECT_EQ(QPoint(191, 143), main.pos());

  // Over a maximised main window, dialogs are centred on the screen.
  main.setWindowState(Qt::WindowMaximized);
  // The earlier size of 700 by 500 is undone, so the result is the screen centre for 400 by 300.
  dialog.resize(400, 300);
  CentreForm(dialog);
  EXPECT_EQ(QPoint(312, 234), dialog.pos());
}

TEST_F(PlacementTest, SavePlacementKeepsTheRestOfQzIni) {
  Write(At("QZ.INI"), "[User]\r\nName=Ann\r\n");
  testing::ScopedScreen screen({1024, 768, 96});
  TFaxViewer viewer;
  viewer.setGeometry(1, 2, 300, 200);
  ASSERT_EQ(0, SavePlacement(viewer));
  // The new section takes over the CR LF line ends already in the file, and the lines before it
  // stay byte for byte.
  EXPECT_EQ("[User]\r\nName=Ann\r\n[TFaxViewer_Placement]\r\nLeft=1\r\nTop=2\r\nRight=301\r\nBottom=202\r\nMaximized=0\r\n",
            Read(At("QZ.INI")));
}

}  // namespace
}  // namespace vel

#include "placement_test.moc"
