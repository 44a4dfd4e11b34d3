/*
 * Turns Win32-style message box flags into Qt boxes and the pressed button back into a Win32
 * result number. Callers reach it through the slot, which falls back to one Qt prompter created on
 * first use. Texts pass through the line-end conversion before they are shown, while captions go
 * in unchanged.
 */
#include "platform/widgets/prompter.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include "platform/widgets/seam.h"

namespace vel {

namespace {

SeamSlot<Prompter> g_prompter;

QMessageBox::Icon IconOf(unsigned flags) {
  // The icon is a number in its four bits, not a set of flags: 0x30 is the exclamation mark, not
  // hand plus question. The whole field is therefore masked out and compared.
  switch (flags & 0xF0) {
    case MB_ICONHAND: return QMessageBox::Critical;
    case MB_ICONQUESTION: return QMessageBox::Question;
    case MB_ICONEXCLAMATION: return QMessageBox::Warning;
    case MB_ICONINFORMATION: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
  }
}

}  // namespace

Prompter& CurrentPrompter() {
  static QtPrompter qt;
  return g_prompter.Current(qt);
}

Prompter* SetPrompter(Prompter* prompter) noexcept { return g_prompter.Install(prompter); }

std::string BoxLines(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // "a\r\nb\rc" becomes "a\nb\nc"; a lone "\n" is copied as it is.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

int QtPrompter::AppMessageBox(const std::string& text, const std::string& caption, unsigned flags) {
  QMessageBox box(IconOf(flags), QString::fromStdString(caption), QString::fromStdString(BoxLines(text)),
                  QMessageBox::NoButton, QApplication::activeWindow());
  box.setTextFormat(Qt::PlainText);
  struct Choice { QMessageBox::StandardButton button; int result; };
  // The order matters: the default-button number counts through this list.
  std::vector<Choice> choices;
  switch (flags & 0x0F) {
    case MB_OKCANCEL: choices = {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}}; break;
    case MB_YESNOCANCEL:
      choices = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
      break;
    case MB_YESNO: choices = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}}; break;
    default: choices = {{QMessageBox::Ok, IDOK}}; break;
  }
  for (const Choice& c : choices) box.addButton(c.button);
  // Flags 292 are 0x124, so 0x100 / 0x100 gives index 1, which is No in a Yes/No box. An index
  // past the list falls back to the first button.
  const std::size_t def = (flags & 0xF00) / MB_DEFBUTTON2;
  box.setDefaultButton(choices[def < choices.size() ? def : 0].button);
  box.exec();
  // With no clicked button this matches no choice, and the result comes from the fallback below.
  const auto pressed = box.standardButton(box.clickedButton());
  for (const Choice& c : choices)
    if (c.button == pressed) return c.result;
  // Closed by the window manager: Windows answers a box with a cancel button with IDCANCEL,
  // a Yes/No box cannot be closed that way, an OK box with IDOK.
  return (flags & 0x0F) == MB_YESNO ? IDNO : ((flags & 0x0F) == MB_OK ? IDOK : IDCANCEL);
}

void QtPrompter::Beep() { QApplication::beep(); }

std::string QtPrompter::AskOpenFileName(const std::string& caption, const std::string& folder,
                                        const std::string& filter) {
  return QFileDialog::getOpenFileName(QApplication::activeWindow(), QString::fromStdString(caption),
                                      QString::fromStdString(folder), QString::fromStdString(filter))
      .toStdString();
}

}  // namespace vel
