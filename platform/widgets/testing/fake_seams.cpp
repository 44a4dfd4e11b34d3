/*
 * Answers message boxes, file questions and dialogs from queues that a test fills beforehand. Each
 * request takes the front entry of its queue, so expectations must be announced in the order in
 * which they will be met. Mismatches and leftovers are reported as non-fatal test failures, and
 * the code under test still gets an answer and runs on.
 */
#include "platform/widgets/testing/fake_seams.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialog>

namespace vel::testing {

// Installing returns the prompter that was current before. Nested fakes must be destroyed in
// reverse order, or an older pointer is put back over a newer one.
FakePrompter::FakePrompter() : previous_(SetPrompter(this)) {}

FakePrompter::~FakePrompter() {
  SetPrompter(previous_);
  for (const Expected& e : script_) ADD_FAILURE() << "expected box never shown: \"" << e.box.text << "\"";
  for (const std::string& f : files_) ADD_FAILURE() << "expected open-file question never asked (" << f << ")";
}

void FakePrompter::Expect(std::string text, int answer, std::optional<std::string> caption,
                          std::optional<unsigned> flags) {
  Expected e;
  e.box.text = std::move(text);
  e.caption = std::move(caption);
  e.flags = flags;
  e.answer = answer;
  script_.push_back(std::move(e));
}

void FakePrompter::ExpectOpenFile(std::string path) { files_.push_back(std::move(path)); }

int FakePrompter::AppMessageBox(const std::string& text, const std::string& caption, unsigned flags) {
  // Recorded before the script is looked at, so unexpected boxes are listed too.
  shown.push_back({text, caption, flags});
  if (script_.empty()) {
    ADD_FAILURE() << "unexpected box \"" << text << "\" (caption \"" << caption << "\", flags " << flags << ")";
    return IDCANCEL;
  }
  // The entry is used up even when the checks below fail, and its answer is still returned.
  const Expected e = script_.front();
  script_.pop_front();
  EXPECT_EQ(e.box.text, text) << "box text";
  if (e.caption) {
    EXPECT_EQ(*e.caption, caption) << "caption of box \"" << text << "\"";
  }
  if (e.flags) {
    EXPECT_EQ(*e.flags, flags) << "flags of box \"" << text << "\"";
  }
  return e.answer;
}

std::string FakePrompter::AskOpenFileName(const std::string& caption, const std::string&, const std::string&) {
  ++openFileQuestions;
  if (files_.empty()) {
    ADD_FAILURE() << "unexpected open-file question \"" << caption << "\"";
    return {};
  }
  std::string f = files_.front();
  files_.pop_front();
  return f;
}

FakeDialogRunner::FakeDialogRunner() : previous_(SetDialogRunner(this)) {}

FakeDialogRunner::~FakeDialogRunner() {
  SetDialogRunner(previous_);
  for (const Expected& e : script_)
    ADD_FAILURE() << "expected dialog never shown" << (e.className ? " (" + *e.className + ")" : std::string());
}

void FakeDialogRunner::Expect(Script script, std::optional<std::string> className) {
  script_.push_back({std::move(script), std::move(className)});
}

int FakeDialogRunner::Run(QDialog& dialog) {
  const std::string name = FormClassName(dialog);
  shown.push_back(name);
  if (script_.empty()) {
    ADD_FAILURE() << "unexpected dialog " << name;
    return QDialog::Rejected;
  }
  // Taken off the queue before the script runs, so a dialog opened from within the script meets
  // the next expectation.
  Expected e = std::move(script_.front());
  script_.pop_front();
  if (e.className) {
    EXPECT_EQ(*e.className, name) << "dialog class";
  }
  CentreForm(dialog);
  // Clears any result of an earlier run; a script that closes nothing thus yields Rejected.
  dialog.setResult(QDialog::Rejected);
  dialog.show();
  QCoreApplication::processEvents();
  e.script(dialog);
  // Lets events that the script queued, such as a posted close, take effect before the result is
  // read.
  QCoreApplication::processEvents();
  const int result = dialog.result();
  dialog.hide();
  return result;
}

}  // namespace vel::testing
