// Enter in TEnterEdit fields walks the tab order and wraps; it never presses the default
// button, as it would in a plain line edit.
#include "app/controls/enter_edit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/widgets/testing/qt_app.h"

namespace vel {
namespace {

// A shown dialog with three line edits and a default OK button. The dialog owns the widgets, so
// the raw pointers stay valid as long as the Form does.
struct Form {
  QDialog dialog;
  std::vector<QLineEdit*> fields;
  QPushButton* ok = nullptr;
  int clicks = 0;

  explicit Form(bool enterEdits) {
    auto* layout = new QVBoxLayout(&dialog);
    for (int i = 0; i < 3; ++i) {
      QLineEdit* e = enterEdits ? new TEnterEdit(&dialog) : new QLineEdit(&dialog);
      e->setObjectName(QString("Field%1").arg(i + 1));
      layout->addWidget(e);
      fields.push_back(e);
    }
    ok = new QPushButton("OK", &dialog);
    ok->setDefault(true);
    ok->setFocusPolicy(Qt::NoFocus);  // the three fields are the whole tab order
    layout->addWidget(ok);
    // Accepting here makes a press of the button visible three ways: in the count, the dialog's
    // visibility and its result.
    QObject::connect(ok, &QPushButton::clicked, [this] { ++clicks; dialog.accept(); });
    dialog.show();
    // focusWidget() reports the focus of the active window, so the dialog is activated before the
    // first field takes focus.
    QApplication::setActiveWindow(&dialog);
    fields[0]->setFocus();
    QApplication::processEvents();
  }
  void Press(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    // Looked up anew for each press, so consecutive presses follow the focus.
    QWidget* target = QApplication::focusWidget();
    ASSERT_NE(nullptr, target);
    QKeyEvent press(QEvent::KeyPress, key, mods);
    QApplication::sendEvent(target, &press);
    // The release goes to the widget that got the press, even if the focus has moved on.
    QKeyEvent release(QEvent::KeyRelease, key, mods);
    QApplication::sendEvent(target, &release);
    QApplication::processEvents();
  }
};

class EnterEditTest : public ::testing::Test {
 protected:
  // Qt needs the application object before a test body builds its first widget.
  void SetUp() override { testing::EnsureQApplication(); }
};

TEST_F(EnterEditTest, EnterWalksTheThreeFieldsAndWraps) {
  Form form(true);
  ASSERT_EQ(form.fields[0], QApplication::focusWidget());
  // Starting on Field1, the third press wraps from Field3 back to Field1 and the fourth shows that
  // the walk goes on.
  const QString steps[] = {"Field2", "Field3", "Field1", "Field2"};
  bool keypad = false;
  for (const QString& want : steps) {
    // Alternates the main Return key with the keypad's Enter, which Qt reports as a different key
    // code.
    form.Press(keypad ? Qt::Key_Enter : Qt::Key_Return, keypad ? Qt::KeypadModifier : Qt::NoModifier);
    keypad = !keypad;
    ASSERT_NE(nullptr, QApplication::focusWidget());
    EXPECT_EQ(want, QApplication::focusWidget()->objectName());
  }
  EXPECT_EQ(0, form.clicks) << "the default button was never pressed";
  EXPECT_TRUE(form.dialog.isVisible());
  EXPECT_EQ(QDialog::Rejected, form.dialog.result());
}

TEST_F(EnterEditTest, OtherKeysAreTyped) {
  Form form(true);
  // Press sends no text with the key, so this one inserts nothing; the event below carries "a",
  // hence exactly one letter.
  form.Press(Qt::Key_A);
  QKeyEvent typed(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
  QApplication::sendEvent(form.fields[0], &typed);
  EXPECT_EQ("a", form.fields[0]->text());
  EXPECT_EQ(form.fields[0], QApplication::focusWidget());
}

TEST_F(EnterEditTest, APlainLineEditWouldCloseTheDialog) {
  // The fixture can see the fault the control exists for.
  Form form(false);
  form.Press(Qt::Key_Return);
  EXPECT_EQ(1, form.clicks);
  EXPECT_FALSE(form.dialog.isVisible());
}

}  // namespace
}  // namespace vel
