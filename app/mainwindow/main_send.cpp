// Sending a row: the same temporary fax as View, handed to the send dialog; its settings are
// taken back whatever happened, and its result goes into the row it was started for only.
#include <QCoreApplication>
#include <QToolButton>

#include "app/dialogs/send_fax_form.h"
#include "app/mainwindow/main_screen.h"
#include "app/settings/fax_settings.h"
#include "platform/core/errors.h"
#include "platform/core/text.h"
#include "platform/widgets/clock.h"
#include "platform/widgets/forms.h"
#include "platform/widgets/prompter.h"
#include "platform/xbase/qt/table_model.h"
#include "platform/xbase/sx.h"

namespace vel {

namespace {

// Qt shows "[*]" in a caption as the modified mark; doubled it is the text itself.
QString LiteralCaption(const std::string& text) {
  return QString::fromStdString(text).replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
}

}  // namespace

void TMainScreen::SendButtonClick() {
  if (!HasOut() || ReceiveMode) {
    MessageBeep();
    return;
  }
  const CommandScope command(*this);
  const NotedRow row = NoteRow(true);
  const std::string title = OutgoingTitle(FaxTable.AsString("RECIPIENT"), FaxTable.AsString("SUBJECT"));
  const std::string phone = FaxTable.AsString("PHONE");
  TempFax file;
  try {
    bool missingDoc = false;
    BuildOutgoingFile(file, missingDoc);
    // A cover sent without its document would report a fax as sent that never was.
    if (missingDoc) {
      ShowInfo("Unable to read the fax document:\r\r" + FaxTable.AsString("FAXDOC"));
      return;
    }
    if (!file) {
      ShowInfo("There is nothing to send: this fax has neither a document nor a cover sheet.");
      return;
    }
  } catch (...) {
    AppMessageBox(ErrorText(CodeFromCurrentException()), QCoreApplication::applicationName().toStdString(),
                  MB_OK | MB_ICONHAND);
    return;
  }
  std::string result;
  {
    TSendFaxForm dialog(this);
    dialog.FaxFileName = file.Path();
    dialog.CoverFileName.clear();
    dialog.setWindowTitle(LiteralCaption("Send Fax: [" + title + "]"));
    dialog.FaxPhone = phone;
    dialog.FillFromSettings();
    RunDialog(dialog);
    result = dialog.SendResult;
    dialog.TakeSettings();
    SaveSettings();
  }
  // Only the row the command was started for; when it has gone meanwhile no row changes.
  if (BackToRow(row)) {
    FaxTable.Edit();
    FaxTable.SetAsString("LASTRESULT", result);
    const std::string upper = AsciiUpper(result);
    if (upper == "SENT" || upper == "OK") {
      const QDateTime now = ClockNow();  // one reading for both
      FaxTable.SetAsDate("DATESENT", now.toString(QStringLiteral("yyyyMMdd")).toStdString());
      FaxTable.SetAsString("TIMESENT", now.toString(QStringLiteral("hh:mm")).toStdString());
    }
    FaxTable.Post();
  }
  EndSendDialogCursor();
  FaxModel_->Reload();
  SetButtons();
}

}  // namespace vel
