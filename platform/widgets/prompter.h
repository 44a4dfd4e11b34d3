// Message boxes, the beep and the open-file question: every window asks the user through
// the current Prompter, so that a test installs a fake that answers from a script and no
// modal box can ever block it.
//
// Flags and results keep the Win32 numbers that the callers pass and test.  Texts are plain
// text and shown whole: no mark-up, no mnemonics, no cut at 255 characters; "\r\n" or "\r"
// starts a new line.
#pragma once

#include <string>

namespace vel {

// Buttons (low four bits), icon (next four) and default button (next four).
inline constexpr unsigned MB_OK = 0x00;
inline constexpr unsigned MB_OKCANCEL = 0x01;
inline constexpr unsigned MB_YESNOCANCEL = 0x03;
inline constexpr unsigned MB_YESNO = 0x04;
inline constexpr unsigned MB_ICONHAND = 0x10;
inline constexpr unsigned MB_ICONQUESTION = 0x20;
inline constexpr unsigned MB_ICONEXCLAMATION = 0x30;
inline constexpr unsigned MB_ICONINFORMATION = 0x40;
inline constexpr unsigned MB_DEFBUTTON2 = 0x100;

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

class Prompter {
 public:
  virtual ~Prompter() = default;
  // Shows a modal box; the number of the button pressed (IDCANCEL when the box was closed
  // without one, as Windows reports it for a box that has a cancel button, else the default).
  virtual int AppMessageBox(const std::string& text, const std::string& caption, unsigned flags) = 0;
  // MessageBeep(0): a command that cannot act now.
  virtual void Beep() = 0;
  // Asks for an existing file to open; the chosen path, or empty when cancelled.  `filter`
  // is in Qt's form ("Sound files (*.wav);;All files (*)").
  virtual std::string AskOpenFileName(const std::string& caption, const std::string& folder,
                                      const std::string& filter) = 0;
};

// The prompter windows use: the one installed, else the program's Qt prompter.
Prompter& CurrentPrompter();
// Installs `prompter` (nullptr: back to the Qt one); returns the one it replaces.
Prompter* SetPrompter(Prompter* prompter) noexcept;

// The Qt prompter: QMessageBox in plain-text form, QApplication::beep, QFileDialog.
class QtPrompter : public Prompter {
 public:
  int AppMessageBox(const std::string& text, const std::string& caption, unsigned flags) override;
  void Beep() override;
  std::string AskOpenFileName(const std::string& caption, const std::string& folder,
                              const std::string& filter) override;
};

// The box text as Qt shows it: "\r\n" and "\r" become "\n".
std::string BoxLines(const std::string& text);

}  // namespace vel

namespace vel {

// The program's boxes, through the current prompter.
inline int AppMessageBox(const std::string& text, const std::string& caption, unsigned flags) {
  return CurrentPrompter().AppMessageBox(text, caption, flags);
}
// Caption "Information", flags 64.
inline void ShowInfo(const std::string& text) { AppMessageBox(text, "Information", MB_ICONINFORMATION); }
// Flags 36: Yes and No, question icon, Yes the default.  True for Yes.
inline bool AskYesNo(const std::string& text, const std::string& caption) {
  return AppMessageBox(text, caption, MB_YESNO | MB_ICONQUESTION) == IDYES;
}
// Flags 292: as AskYesNo with No the default; every question that deletes, clones, archives
// or forwards a row.
inline bool AskYesNoDefNo(const std::string& text, const std::string& caption) {
  return AppMessageBox(text, caption, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
}
// MessageBeep(0).
inline void MessageBeep() { CurrentPrompter().Beep(); }

}  // namespace vel
