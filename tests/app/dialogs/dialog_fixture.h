// A program folder of its own, default settings, the Qt application and the window fakes for
// every dialog test; and the key presses the tests send.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QWidget>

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

}  // namespace vel::testing
