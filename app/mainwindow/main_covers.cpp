// The cover-sheet commands of the main window: New (a stand-alone cover sheet as a new outgoing
// row), Add Cover (a cover in front of the current row's document) and the cover Edit, with the
// cover data file (.FCD) beside each cover sheet.
//
// The command notes the row it acts on before the editor opens and goes back to it before it
// writes: a print-driver job taken in or a fax received meanwhile moves the current row.  A
// cover is rendered under a temporary name and put in place only when whole; a new cover takes
// a COV name of which neither the .APF nor the .FCD exists, the .FCD first so that no other
// command can take the name; the row is posted only once both files are there.
#include <QCheckBox>
#include <QPlainTextEdit>
#include <QToolButton>
#include <atomic>
#include <unistd.h>

#include "app/controls/enter_edit.h"
#include "app/covers/cover_data.h"
#include "app/covers/cover_editor.h"
#include "app/covers/cover_render.h"
#include "app/mainwindow/main_screen.h"
#include "app/settings/fax_settings.h"
#include "app/settings/files.h"
#include "app/settings/folders.h"
#include "platform/core/program_folder.h"
#include "platform/widgets/clock.h"
#include "platform/widgets/forms.h"
#include "platform/widgets/prompter.h"
#include "platform/xbase/sx.h"

namespace vel {

namespace {

inline constexpr const char* kCoverRowGone = "The fax this cover sheet was for is no longer in the list.";
inline constexpr const char* kNoCoverName = "No free cover sheet name is left in the SEND folder.";

void ShowError(const std::string& text) { AppMessageBox(text, "Error", MB_OK | MB_ICONHAND); }

// A name in SEND for the cover while it is rendered.
std::string TempCoverName(const std::string& sendDir) {
  static std::atomic<unsigned> counter{0};
  return sendDir + ".cover-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + ".APF";
}

// Puts the rendered `temp` in place as a new COV name, reserving it by its .FCD first.  The
// name used, or empty (a notice shown) when none could be taken.
std::string TakeNewCoverName(const std::string& sendDir, const std::string& temp, const TCoverData& data) {
  for (int tries = 0; tries < 100; ++tries) {
    const std::string name = NextCoverFaxName(sendDir);
    if (name.empty()) break;
    const std::string fcd = CoverDataName(name);
    if (!WriteNewFile(fcd, FormatCoverData(data))) continue;  // taken meanwhile
    if (MoveFileNoReplace(temp, name)) return name;
    ::unlink(fcd.c_str());
  }
  ShowError(kNoCoverName);
  return {};
}

}  // namespace

void TMainScreen::SetUpCoverCommands() {
  connect(Button("Newbutton"), &QToolButton::clicked, this, [this] { NewbuttonClick(); });
  connect(Button("AddCoverButton"), &QToolButton::clicked, this, [this] { AddCoverButtonClick(); });
}

void TMainScreen::NewbuttonClick() { EditAddQuickFax(true); }
void TMainScreen::AddCoverButtonClick() { EditAddQuickFax(false); }

void TMainScreen::EditAddQuickFax(bool New) {
  CommandScope busy(*this);
  if (!New && !HasOut()) return;
  const std::string sendDir = GetSendDir();

  // The row and the values the command acts on, before any dialog.
  const NotedRow row = New ? NotedRow{} : NoteRow(true);
  TCoverData data;
  std::string coverPath;  // the row's cover sheet, empty when it has none
  if (!New) {
    const std::string cover = FaxTable.AsString("FAXCOVER");
    if (!cover.empty() && IsSingleName(cover)) {
      coverPath = ResolveName(sendDir, cover);
      ReadCoverData(CoverDataName(coverPath), data);
    }
  }

  TCreateEditQuickFax editor(this);
  CentreForm(editor);
  const CoverFlags flags = CoverFlagsOf(data.Flags);
  for (int i = 0; i < 5; ++i) editor.Flag(i)->setChecked(flags.set[i]);
  editor.CurrentQFile = data.Template;
  editor.FaxMessage()->setPlainText(MemoText(data.Message));
  if (!New) {
    editor.Recipient()->setText(QString::fromStdString(FaxTable.AsString("RECIPIENT")));
    editor.RecipientFax()->setText(QString::fromStdString(FaxTable.AsString("PHONE")));
    editor.Regarding()->setText(QString::fromStdString(FaxTable.AsString("SUBJECT")));
    editor.Notes()->setText(QString::fromStdString(FaxTable.AsString("NOTES")));
    editor.Codes()->setText(QString::fromStdString(FaxTable.AsString("CODES")));
  }
  if (RunDialog(editor) != mrOk) {
    SetButtons();
    return;
  }

  // Back to the row; when it is gone, nothing is written.
  const auto backToRow = [&] { return New || BackToRow(row); };
  if (!backToRow()) {
    ShowInfo(kCoverRowGone);
    SetButtons();
    return;
  }

  const std::string templatePath = ResolveName(GetCoversDir(), editor.CurrentQFile);
  TCoverValues values;
  values.DateText = FormatDate(ClockNow(), QLocale::LongFormat).toStdString();
  values.TimeText = FormatTime(ClockNow()).toStdString();
  values.SubjectText = editor.Regarding()->text().toStdString();
  values.ToName = editor.Recipient()->text().toStdString();
  values.ToFaxNumber = editor.RecipientFax()->text().toStdString();
  values.FromName = FaxSettings.Name;
  values.FromCompany = FaxSettings.Company;
  values.FromFax = FaxSettings.Fax;
  values.FromVoice = FaxSettings.Voice;
  values.IsUrgent = editor.Flag(0)->isChecked();
  values.IsForReview = editor.Flag(1)->isChecked();
  values.IsPleaseComment = editor.Flag(2)->isChecked();
  values.IsPleaseReply = editor.Flag(3)->isChecked();
  values.IsPleaseRecycle = editor.Flag(4)->isChecked();
  const std::vector<std::string> lines = MemoLines(editor.FaxMessage()->toPlainText());
  QString message;
  for (std::size_t i = 0; i < lines.size(); ++i) message += (i ? "\n" : "") + QString::fromStdString(lines[i]);

  TCoverData written;
  written.Template = CoverTemplateFileName(templatePath);
  written.Flags = CoverFlagsText(values.IsUrgent, values.IsForReview, values.IsPleaseComment, values.IsPleaseReply,
                                 values.IsPleaseRecycle);
  written.Message = lines;

  // Rendered whole under a temporary name: a failure leaves the old cover, .FCD and row.
  const std::string temp = TempCoverName(sendDir);
  try {
    std::string result;
    RenderCoverSheet(temp, templatePath, values, message, result, sendDir);
  } catch (const std::exception& e) {
    ::unlink(temp.c_str());
    ShowError(e.what());
    return;
  }
  // Rendering yields to the event loop: the row may have gone meanwhile.
  if (!backToRow()) {
    ::unlink(temp.c_str());
    ShowInfo(kCoverRowGone);
    SetButtons();
    return;
  }
  std::string cover;
  if (!coverPath.empty()) {
    if (::rename(temp.c_str(), coverPath.c_str()) != 0 || !WriteCoverData(CoverDataName(coverPath), written)) {
      ::unlink(temp.c_str());
      ShowError("The cover sheet " + coverPath + " could not be written.");
      return;
    }
    cover = coverPath;
  } else {
    cover = TakeNewCoverName(sendDir, temp, written);
    if (cover.empty()) {
      ::unlink(temp.c_str());
      return;
    }
  }

  if (New) FaxTable.Append();
  else FaxTable.Edit();
  FaxTable.SetAsString("RECIPIENT", values.ToName);
  FaxTable.SetAsString("SUBJECT", values.SubjectText);
  FaxTable.SetAsString("PHONE", values.ToFaxNumber);
  FaxTable.SetAsString("NOTES", editor.Notes()->text().toStdString());
  FaxTable.SetAsString("CODES", editor.Codes()->text().toStdString());
  FaxTable.SetAsString("FAXCOVER", LastName(cover));
  FaxTable.Post();
  SetButtons();
}

}  // namespace vel
