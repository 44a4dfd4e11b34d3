// The cover template picker offscreen through the window seams.
#include "app/covers/cover_picker.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include "platform/widgets/forms.h"
#include "platform/widgets/testing/fake_seams.h"
#include "platform/widgets/testing/qt_app.h"
#include "tests/faxformat/unpack_fixtures.h"

namespace vel::test {
namespace {

// The folder holds two templates. One has a picture and a description whose names differ from it
// in case, so finding them depends on a match that ignores case; the other has neither.
class Picker : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::EnsureQApplication();
    ::setenv("VELBROOK_HOME", home.File("").c_str(), 1);
    covers = dir.File("");
    dir.Write("qz0001.fct", Bytes(3, 0));
    QImage(40, 50, QImage::Format_RGB32).save(QString::fromStdString(dir.File("QZ0001.BMP")), "BMP");
    // Two lines, because the panel is expected to show just the first.
    const std::string des = "Plain business cover\r\nsecond line\r\n";
    dir.Write("qz0001.des", Bytes(des.begin(), des.end()));
    dir.Write("QZ0002.FCT", Bytes(3, 0));  // neither picture nor description
    dir.Write("notes.txt", Bytes(3, 0));
  }
  // Runs the dialog as the editor does; `script` acts in it.
  int Run(TPreviewQuickFaxForms& d, const std::function<void(TPreviewQuickFaxForms&)>& script) {
    // The script has to be queued before RunDialog, which blocks until the dialog closes. Keeping
    // `script` by reference is fine, as it outlives that call.
    runner.Expect([&](QDialog& q) { script(static_cast<TPreviewQuickFaxForms&>(q)); }, "TPreviewQuickFaxForms");
    return RunDialog(d);
  }
  // The casts in these helpers are unchecked, so each control name must belong to a widget of the
  // type given.
  static QListWidget* List(TPreviewQuickFaxForms& d) { return static_cast<QListWidget*>(d.Control("FileListBox1")); }
  static QString Description(TPreviewQuickFaxForms& d) { return static_cast<QLabel*>(d.Control("DescriptionPanel"))->text(); }
  static bool HasPicture(TPreviewQuickFaxForms& d) { return !static_cast<QLabel*>(d.Control("Image1"))->pixmap().isNull(); }

  TempDir dir, home;
  std::string covers;
  testing::FakePrompter prompter;
  testing::FakeDialogRunner runner;
  testing::FakeHelpViewer help;
};

TEST_F(Picker, SelectsTheCurrentTemplateInAnyCase) {
  TPreviewQuickFaxForms d;
  d.SetFolder(covers);
  // notes.txt is left out, and filling the list selects no row by itself.
  EXPECT_EQ(List(d)->count(), 2);
  EXPECT_EQ(List(d)->currentRow(), -1);
  // Differs from the file name only in case. After OK the member holds the spelling from the list,
  // not the one set here.
  d.CurrentQFile = "QZ0001.FCT";
  const int r = Run(d, [&](TPreviewQuickFaxForms& q) {
    EXPECT_EQ(List(q)->currentItem()->text(), "qz0001.fct");
    EXPECT_EQ(Description(q), "Plain business cover");
    EXPECT_TRUE(HasPicture(q));
    static_cast<QPushButton*>(q.Control("OKButton"))->click();
  });
  EXPECT_EQ(r, QDialog::Accepted);
  EXPECT_EQ(d.CurrentQFile, "qz0001.fct");
}

TEST_F(Picker, AMissingTemplateSelectsTheFirstAndMissingFilesShowNone) {
  TPreviewQuickFaxForms d;
  d.SetFolder(covers);
  d.CurrentQFile = "gone.fct";
  // Queued before the dialog runs, because selecting the first row already reports its missing
  // picture.
  prompter.Expect("Image not available", IDOK);
  const int r = Run(d, [&](TPreviewQuickFaxForms& q) {
    // The member follows the selection at once, without waiting for OK. QZ0002.FCT stands before
    // qz0001.fct in this list, so row 0 is the template without a picture.
    EXPECT_EQ(q.CurrentQFile, "QZ0002.FCT");  // the first in the list
    EXPECT_FALSE(HasPicture(q));
    List(q)->setCurrentRow(1);  // qz0001: picture and description
    EXPECT_TRUE(HasPicture(q));
    EXPECT_EQ(Description(q), "Plain business cover");
    // Every selection of the row without a picture asks again, so the second visit needs an
    // expectation of its own.
    prompter.Expect("Image not available", IDOK);
    List(q)->setCurrentRow(0);  // back to one without: none shown, never the previous one's
    EXPECT_FALSE(HasPicture(q));
    EXPECT_EQ(Description(q), "");
    static_cast<QPushButton*>(q.Control("Helpbutton"))->click();
    static_cast<QPushButton*>(q.Control("Cancelbutton"))->click();
  });
  EXPECT_EQ(r, QDialog::Rejected);
  EXPECT_EQ(d.CurrentQFile, "QZ0002.FCT");  // the caller keeps its own on Cancel
  ASSERT_EQ(help.shown.size(), 1u);
  EXPECT_EQ(help.shown[0].second, 1030);
}

TEST_F(Picker, OkWithoutTemplatesOnlyBeeps) {
  TempDir empty;
  TPreviewQuickFaxForms d;
  d.SetFolder(empty.File(""));
  const int r = Run(d, [&](TPreviewQuickFaxForms& q) {
    static_cast<QPushButton*>(q.Control("OKButton"))->click();
    EXPECT_TRUE(q.isVisible());
    EXPECT_EQ(prompter.beeps, 1);
    // OK left the dialog open, so the script must close it or the run would not end.
    q.reject();
  });
  EXPECT_EQ(r, QDialog::Rejected);
}

}  // namespace
}  // namespace vel::test
