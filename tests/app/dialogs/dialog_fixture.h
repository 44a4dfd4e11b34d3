// A program folder of its own, default settings, the Qt application and the window fakes for
// every dialog test; and the key presses the tests send.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>
#include <initializer_list>
#include <utility>

#include "app/settings/fax_settings.h"
#include "platform/widgets/testing/fake_seams.h"
#include "platform/widgets/testing/qt_app.h"
#include "tests/app/settings/settings_fixture.h"

namespace vel::testing {

class DialogTest : public ProgramFolderTest {
 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    EnsureQApplication();
    FaxSettings = TFaxSettings{};
  }
  void TearDown() override {
    FaxSettings = TFaxSettings{};
    ProgramFolderTest::TearDown();
  }
  FakePrompter prompter;
  FakeDialogRunner runner;
  FakeHelpViewer help;
  FakeSoundPlayer sound;
};

// A key press delivered to `w` (and to its parents, as Qt does, when `w` ignores it).
inline void PressKey(QWidget* w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  QKeyEvent press(QEvent::KeyPress, key, mods);
  QApplication::sendEvent(w, &press);
  QKeyEvent release(QEvent::KeyRelease, key, mods);
  QApplication::sendEvent(w, &release);
}

// The window manager's close.
inline void CloseByWindowManager(QWidget* w) {
  QCloseEvent e;
  QApplication::sendEvent(w, &e);
}

template <class T>
T* Child(QWidget& form, const char* name) {
  T* w = form.findChild<T*>(name);
  EXPECT_NE(w, nullptr) << "no control " << name;
  return w;
}

inline void Click(QWidget& form, const char* name) {
  if (auto* b = Child<QAbstractButton>(form, name)) b->click();
}

// An edit, the caption of its label ("lbl" + its name, the label's buddy) and its limit.
struct EditRow {
  const char* edit;
  const char* label;
  int maxLength;
};
inline void ExpectEdits(QWidget& form, std::initializer_list<EditRow> rows) {
  for (const EditRow& e : rows) {
    SCOPED_TRACE(e.edit);
    auto* edit = Child<QLineEdit>(form, e.edit);
    auto* label = Child<QLabel>(form, (std::string("lbl") + e.edit).c_str());
    if (!edit || !label) continue;
    EXPECT_EQ(label->text().toStdString(), e.label);
    EXPECT_EQ(label->buddy(), edit);
    EXPECT_EQ(edit->maxLength(), e.maxLength);
  }
}

// Buttons by object name and caption.
inline void ExpectButtons(QWidget& form, std::initializer_list<std::pair<const char*, const char*>> rows) {
  for (const auto& [name, text] : rows)
    if (auto* b = Child<QAbstractButton>(form, name)) EXPECT_EQ(b->text().toStdString(), text) << name;
}

}  // namespace vel::testing
