// The row commands of the main window: Edit (an outgoing fax's details or a received fax's
// notes), Clone (an outgoing fax with copies of its files), Delete (a row with its files, or
// only an outgoing fax's cover sheet or body), Archive (on and off) and Forward (a received fax
// as a new outgoing one).
//
// A print-driver job taken in or a fax received while a question or dialog is open moves the
// tables' current rows.  So every command notes the row it acts on (record number and the file
// names that tell it from any other row) and the values it uses before it asks, and goes back to
// that row before it writes; a row that went meanwhile gets a notice and nothing is written or
// deleted.  Clone and Forward copy the files first, each to a name taken exclusively, and add
// the row only when every copy is whole; a failed copy leaves no file and no row.
#include <QCoreApplication>
#include <QShortcut>
#include <QTabBar>
#include <QTableView>
#include <QToolButton>
#include <sys/stat.h>
#include <unistd.h>

#include "app/controls/enter_edit.h"
#include "app/covers/cover_data.h"
#include "app/covers/cover_render.h"
#include "app/dialogs/fax_editor.h"
#include "app/dialogs/small_dialogs.h"
#include "app/mainwindow/main_screen.h"
#include "app/settings/fax_settings.h"
#include "app/settings/files.h"
#include "app/settings/folders.h"
#include "platform/core/program_folder.h"
#include "platform/widgets/forms.h"
#include "platform/widgets/prompter.h"
#include "platform/xbase/sx.h"
#include "ui_TFaxEditor.h"
#include "ui_mainscreen.h"

namespace vel {

namespace {

inline constexpr const char* kRowGone = "The fax this command was for is no longer in the list. Nothing was changed.";
inline constexpr int kNameTries = 100;  // names another program takes while we copy

// folder + the on-disk spelling of a row's file name when that file exists; empty otherwise
// (also for a name that is not a single entry name: a row never reaches outside its folder).
std::string ExistingFile(const std::string& folder, const std::string& name) {
  if (!IsSingleName(name)) return {};
  const auto found = FindEntryNoCase(folder, name);
  return found ? folder + *found : std::string();
}

// The cover data file beside a cover sheet, found in any case; empty when there is none.
std::string ExistingCoverData(const std::string& folder, const std::string& cover) {
  if (!IsSingleName(cover)) return {};
  return ExistingFile(folder, LastName(CoverDataName(cover)));
}

// Removes a row's file (and, for a cover, its data file); a file already gone is no error.
void RemoveRowFile(const std::string& folder, const std::string& name, bool withCoverData) {
  if (name.empty()) return;
  if (withCoverData)
    if (const std::string fcd = ExistingCoverData(folder, name); !fcd.empty()) ::unlink(fcd.c_str());
  if (const std::string file = ExistingFile(folder, name); !file.empty()) ::unlink(file.c_str());
}

void RemoveAll(const std::vector<std::string>& files) {
  for (const std::string& f : files) ::unlink(f.c_str());
}

// Copies `source` to the first free `prefix`nnnnn.APF of SEND, taken exclusively: the copy's
// name, or empty (no file left) when the copy failed or no name is free.
std::string CopyToNewName(const std::string& source, std::string_view prefix) {
  for (int tries = 0; tries < kNameTries; ++tries) {
    const std::string name = NextFaxName(prefix);
    if (name.empty()) return {};
    if (DuplicateFile(source, name)) return name;
    if (!EntryExists(name)) return {};  // the copy itself failed, not the name
  }
  return {};
}

// Copies a cover sheet and its data file to the first COV name of which neither file exists,
// the data file first so that the name is taken before the picture comes: the new cover's name,
// or empty (neither file left).
std::string CopyCoverToNewName(const std::string& sendDir, const std::string& cover, const std::string& coverData) {
  for (int tries = 0; tries < kNameTries; ++tries) {
    const std::string name = NextCoverFaxName(sendDir);
    if (name.empty()) return {};
    const std::string fcd = CoverDataName(name);
    if (!DuplicateFile(coverData, fcd)) {
      if (!EntryExists(fcd)) return {};
      continue;
    }
    if (DuplicateFile(cover, name)) return name;
    ::unlink(fcd.c_str());
    if (!EntryExists(name)) return {};
  }
  return {};
}

// The list's filtered query holds no row: the commands that act on a row beep.
bool NoRow(TMainScreen& w, bool outgoing) {
  return outgoing ? !w.HasOut() || xbase::sx_QueryRecCount(w.FaxXBase) == 0
                  : !w.HasIn() || xbase::sx_QueryRecCount(w.RecXBase) == 0;
}

void CopyFailed(const std::string& source) {
  ShowInfo("The file " + source + " could not be copied (the disk may be full, or every name is taken).\r\n"
           "No fax was added.");
}

}  // namespace

// ---- the row a command acts on ----

TMainScreen::NotedRow TMainScreen::NoteRow(bool outgoing) {
  NotedRow r;
  r.outgoing = outgoing;
  xbase::TTable& t = outgoing ? FaxTable : RecTable;
  r.recno = t.RecNo();
  if (outgoing) {
    r.keys = {t.AsString("FAXDOC"), t.AsString("FAXCOVER")};
  } else {
    r.keys = {t.AsString("FAXFILE")};
  }
  return r;
}

bool TMainScreen::BackToRow(const NotedRow& r) {
  xbase::TTable& t = r.outgoing ? FaxTable : RecTable;
  if (!t.Active() || r.recno == 0 || r.recno > t.Engine().RecCount()) return false;
  xbase::sx_Go(r.outgoing ? FaxXBase : RecXBase, r.recno);
  if (t.RecNo() != r.recno || t.Engine().Deleted()) return false;
  // A pack meanwhile gives the number to another row: the row's files tell.
  const NotedRow now = NoteRow(r.outgoing);
  return now.keys == r.keys;
}

bool TMainScreen::BackToRowOrNotice(const NotedRow& r) {
  if (BackToRow(r)) return true;
  ShowInfo(kRowGone);
  SetButtons();
  return false;
}

void TMainScreen::SetUpRowCommands() {
  connect(Button("EditButton"), &QToolButton::clicked, this, [this] { EditButtonClick(); });
  connect(Button("CloneButton"), &QToolButton::clicked, this, [this] { CloneButtonClick(); });
  connect(Button("DeleteButton"), &QToolButton::clicked, this, [this] { DeleteButtonClick(); });
  connect(Button("Archivebutton"), &QToolButton::clicked, this, [this] { ArchivebuttonClick(); });
  connect(Button("ForwardButton"), &QToolButton::clicked, this, [this] { ForwardButtonClick(); });
  connect(FaxGrid(), &QTableView::doubleClicked, this, [this] { FaxGridDblClick(); });
  // Archive is the window's default button: Enter runs it while it is enabled and shown.
  for (const QKeySequence& key : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)}) {
    auto* enter = new QShortcut(key, this);
    enter->setContext(Qt::WindowShortcut);
    connect(enter, &QShortcut::activated, this, [this] {
      QToolButton* b = Button("Archivebutton");
      if (b->isEnabled() && b->isVisible()) b->click();
    });
  }
}

void TMainScreen::FaxGridDblClick() {
  if (Button("EditButton")->isEnabled()) EditButtonClick();
}

// ---- Edit ----

void TMainScreen::EditButtonClick() {
  if (CurrentTab() == 1) {
    EditReceivedFax();
    return;
  }
  if (!HasOut()) {
    MessageBeep();
    return;
  }
  if (!FaxTable.AsString("FAXCOVER").empty())
    EditAddQuickFax(false);
  else
    EditAPFFax();
}

void TMainScreen::EditReceivedFax() {
  if (ReceivingFax || !HasIn()) {
    MessageBeep();
    return;
  }
  const CommandScope busy(*this);
  const NotedRow row = NoteRow(false);
  TEditReceiveNotes dialog(this);
  CentreForm(dialog);
  dialog.SetNotes(QString::fromStdString(RecTable.AsString("NOTES")));
  dialog.SetDescript(QString::fromStdString("From: " + RecTable.AsString("FROM")));
  if (RunDialog(dialog) != mrOk) return;
  if (!BackToRowOrNotice(row)) return;
  RecTable.Edit();
  RecTable.SetAsString("NOTES", dialog.Notes().toStdString());
  RecTable.Post();
  SetButtons();
}

void TMainScreen::EditAPFFax() {
  const CommandScope busy(*this);
  TFaxEditor dialog(this);
  const NotedRow row = NoteRow(true);
  Ui::TFaxEditor& f = dialog.ui();
  const std::pair<TEnterEdit*, const char*> fields[] = {{f.Recipient, "RECIPIENT"}, {f.Subject, "SUBJECT"},
                                                        {f.FaxNumber, "PHONE"},     {f.Notes, "NOTES"},
                                                        {f.Codes, "CODES"}};
  for (const auto& [edit, column] : fields) edit->setText(QString::fromStdString(FaxTable.AsString(column)));
  if (RunDialog(dialog) != mrOk) return;
  if (!BackToRowOrNotice(row)) return;
  FaxTable.Edit();
  for (const auto& [edit, column] : fields) FaxTable.SetAsString(column, edit->text().toStdString());
  FaxTable.Post();
  SetButtons();
}

// ---- Clone ----

void TMainScreen::CloneButtonClick() {
  if (NoRow(*this, true)) {
    MessageBeep();
    return;
  }
  const CommandScope busy(*this);
  const NotedRow row = NoteRow(true);
  const std::string subject = FaxTable.AsString("SUBJECT");
  const std::string recipient = FaxTable.AsString("RECIPIENT");
  const std::string phone = FaxTable.AsString("PHONE");
  const std::string& doc = row.keys[0];
  const std::string& cover = row.keys[1];
  if (!AskYesNoDefNo("Clone the current fax?\r\n(subject: \"" + subject + "\")", "Clone")) return;
  if (doc.empty() && cover.empty()) return;
  if (!BackToRowOrNotice(row)) return;
  const std::string sendDir = GetSendDir();
  CloneAPFFax(doc.empty() ? std::string() : sendDir + doc, cover.empty() ? std::string() : sendDir + cover, subject,
              recipient, phone);
}

void TMainScreen::CloneAPFFax(const std::string& docPath, const std::string& coverPath, const std::string& subject,
                              const std::string& recipient, const std::string& faxNumber) {
  const std::string sendDir = GetSendDir();
  std::vector<std::string> made;  // removed again when the clone does not come about
  std::string newDoc, newCover;
  if (!docPath.empty()) {
    if (const std::string source = ExistingFile(sendDir, LastName(docPath)); !source.empty()) {
      newDoc = CopyToNewName(source, "FAX");
      if (newDoc.empty()) {
        CopyFailed(source);
        SetButtons();
        return;
      }
      made.push_back(newDoc);
    }
  }
  if (!coverPath.empty()) {
    const std::string source = ExistingFile(sendDir, LastName(coverPath));
    const std::string data = ExistingCoverData(sendDir, LastName(coverPath));
    // A cover sheet without its cover data file is not cloned.
    if (!source.empty() && !data.empty()) {
      newCover = CopyCoverToNewName(sendDir, source, data);
      if (newCover.empty()) {
        RemoveAll(made);
        CopyFailed(source);
        SetButtons();
        return;
      }
      made.push_back(newCover);
      made.push_back(CoverDataName(newCover));
    }
  }
  try {
    FaxTable.Append();
    FaxTable.SetAsString("FAXDOC", LastName(newDoc));
    FaxTable.SetAsString("FAXCOVER", LastName(newCover));
    FaxTable.SetAsString("RECIPIENT", recipient);
    FaxTable.SetAsString("SUBJECT", "[clone]" + subject);  // cut to the column by the table
    FaxTable.SetAsString("PHONE", faxNumber);
    FaxTable.SetAsBoolean("ARCHIVED", false);
    FaxTable.Post();
  } catch (const std::exception& e) {
    if (FaxTable.Active() && FaxTable.Engine().Editing()) FaxTable.Cancel();
    RemoveAll(made);
    ShowInfo(std::string("The clone could not be added to the outgoing faxes:\r\n") + e.what());
  }
  SetButtons();
}

// ---- Delete ----

void TMainScreen::DeleteButtonClick() {
  if (CurrentTab() == 1)
    DeleteFromRec();
  else
    DeleteFromSend();
}

void TMainScreen::DeleteFromRec() {
  if (NoRow(*this, false) || ReceivingFax) {
    MessageBeep();
    return;
  }
  const CommandScope busy(*this);
  const NotedRow row = NoteRow(false);
  const std::string from = RecTable.AsString("FROM");
  if (AskYesNoDefNo("Delete the current fax?\r\n(from: \"" + from + "\")", "Delete")) {
    if (!BackToRowOrNotice(row)) return;
    RecTable.Delete();
    RecTable.Refresh();
    RemoveRowFile(GetReceiveDir(), row.keys[0], false);
  }
  SetButtons();
}

void TMainScreen::DeleteFromSend() {
  if (NoRow(*this, true)) {
    MessageBeep();
    return;
  }
  const CommandScope busy(*this);
  const NotedRow row = NoteRow(true);
  const std::string& doc = row.keys[0];
  const std::string& cover = row.keys[1];
  int choice = -1;
  if (!doc.empty() && !cover.empty()) {
    TDeleteWhat dialog(this);
    CentreForm(dialog);
    if (RunDialog(dialog) == mrOk) choice = dialog.WhatToDelete();
  } else if (AskYesNoDefNo("Delete the current fax?\r\n(subject: \"" + FaxTable.AsString("SUBJECT") + "\")",
                           "Delete")) {
    choice = 2;
  }
  if (choice < 0 || choice > 2) return;
  if (!BackToRowOrNotice(row)) return;
  const std::string sendDir = GetSendDir();
  if (choice == 0) {
    FaxTable.Edit();
    FaxTable.SetAsString("FAXCOVER", "");
    FaxTable.Post();
    RemoveRowFile(sendDir, cover, true);
  } else if (choice == 1) {
    FaxTable.Edit();
    FaxTable.SetAsString("FAXDOC", "");
    FaxTable.Post();
    RemoveRowFile(sendDir, doc, false);
  } else {
    FaxTable.Delete();
    FaxTable.Refresh();
    RemoveRowFile(sendDir, doc, false);
    RemoveRowFile(sendDir, cover, true);
  }
  SetButtons();
}

// ---- Archive ----

void TMainScreen::ArchivebuttonClick() {
  const bool outgoing = CurrentTab() == 0;
  if (NoRow(*this, outgoing) || (!outgoing && ReceivingFax)) {
    MessageBeep();
    return;
  }
  const CommandScope busy(*this);
  xbase::TTable& t = outgoing ? FaxTable : RecTable;
  const NotedRow row = NoteRow(outgoing);
  const bool archived = t.AsBoolean("ARCHIVED");
  std::string question = archived ? "UnArchive the current fax?" : "Archive the current fax?";
  question += "\r";
  if (outgoing) {
    const std::string subject = t.AsString("SUBJECT");
    question += subject.empty() ? "(no subject)" : "(subject: " + subject + ")";
  } else if (const std::string from = t.AsString("FROM"); !from.empty()) {
    question += "(from: " + from + ")";
  }
  if (AskYesNoDefNo(question, "Archive")) {
    if (!BackToRowOrNotice(row)) return;
    try {
      t.Edit();
      t.SetAsBoolean("ARCHIVED", !archived);
      t.Post();
      // A row the archive filter now hides is no longer the list's row: the next shown one is,
      // as after a delete (else the commands would act on a row nobody sees).
      if (!archived && !ArchiveFilter.empty()) {
        t.Next();
        if (t.Eof()) t.Last();
      }
    } catch (...) {
      // The row keeps its state; the list shows it as it is.
      if (t.Active() && t.Engine().Editing()) t.Cancel();
    }
  }
  SetButtons();
}

void TMainScreen::mnuArchiveClick() { ArchivebuttonClick(); }

// ---- Forward ----

void TMainScreen::ForwardButtonClick() {
  if (!HasIn()) return;
  const CommandScope busy(*this);
  const NotedRow row = NoteRow(false);
  const std::string receiveDir = GetReceiveDir();
  if (row.keys[0].empty() || ExistingFile(receiveDir, row.keys[0]).empty()) return;
  const std::string from = RecTable.AsString("FROM");
  if (!AskYesNoDefNo("Forward the current fax to be sent?\r\n(from: " + from + ")", "Forward")) return;
  TFaxEditor dialog(this);
  dialog.setWindowTitle(QString::fromStdString("Forward fax from: " + from));
  Ui::TFaxEditor& f = dialog.ui();
  for (TEnterEdit* e : {f.Recipient, f.Subject, f.FaxNumber, f.Notes, f.Codes}) e->clear();
  if (RunDialog(dialog) != mrOk) return;
  if (!BackToRowOrNotice(row)) return;
  // The received file as it is now, under the name the noted row gives.
  const std::string source = ExistingFile(receiveDir, row.keys[0]);
  const std::string copy = source.empty() ? std::string() : CopyToNewName(source, "FWD");
  if (copy.empty()) {
    CopyFailed(source.empty() ? receiveDir + row.keys[0] : source);
    SetButtons();
    return;
  }
  try {
    FaxTable.Append();
    FaxTable.SetAsString("RECIPIENT", f.Recipient->text().toStdString());
    FaxTable.SetAsString("SUBJECT", f.Subject->text().toStdString());
    FaxTable.SetAsString("PHONE", f.FaxNumber->text().toStdString());
    FaxTable.SetAsString("NOTES", f.Notes->text().toStdString());
    FaxTable.SetAsString("CODES", f.Codes->text().toStdString());
    FaxTable.SetAsString("FAXDOC", LastName(copy));
    FaxTable.SetAsBoolean("ARCHIVED", false);
    FaxTable.Post();
  } catch (const std::exception& e) {
    if (FaxTable.Active() && FaxTable.Engine().Editing()) FaxTable.Cancel();
    ::unlink(copy.c_str());
    ShowInfo(std::string("The forwarded fax could not be added to the outgoing faxes:\r\n") + e.what());
    SetButtons();
    return;
  }
  // The outgoing list with its new row.
  if (ui_->TabSet1->currentIndex() != 0)
    ui_->TabSet1->setCurrentIndex(0);  // runs TabSet1Click
  else
    TabSet1Click(0);
}

}  // namespace vel
