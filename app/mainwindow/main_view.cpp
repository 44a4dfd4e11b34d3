// Viewing and printing a row: the temporary fax it stands for (an outgoing row's cover sheet
// followed by its document redrawn onto standard pages, an incoming row's received file
// redrawn), handed to the viewer window, removed afterwards whatever happened.
#include <QCoreApplication>
#include <sys/stat.h>
#include <unistd.h>

#include "app/mainwindow/main_screen.h"
#include "app/pagetools/page_tools.h"
#include "app/settings/files.h"
#include "app/settings/folders.h"
#include "app/viewerwindow/fax_viewer_form.h"
#include "platform/core/errors.h"
#include "platform/core/program_folder.h"
#include "platform/widgets/forms.h"
#include "platform/widgets/prompter.h"

namespace vel {

namespace {

bool IsFile(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The file `name` of `folder` in whatever letter case it has; empty when there is none.
std::string ExistingIn(const std::string& folder, const std::string& name) {
  if (name.empty()) return {};
  const std::string path = ResolveName(folder, name);
  return IsFile(path) ? path : std::string();
}

// The page tools' own failure, as the program shows an error that ended a command.
void ShowCommandError(int code) {
  AppMessageBox(ErrorText(code), QCoreApplication::applicationName().toStdString(), MB_OK | MB_ICONHAND);
}

}  // namespace

std::string TMainScreen::OutgoingTitle(const std::string& recipient, const std::string& subject) {
  std::string t;
  if (!recipient.empty()) t = "To: " + recipient + " ";
  if (!subject.empty()) t = t.empty() ? "Subject: " + subject : t + ",   Subject: " + subject;
  return t;
}

std::string TMainScreen::IncomingTitle(const std::string& from, const std::string& notes) {
  return notes.empty() ? from : from + " - " + notes;
}

bool TMainScreen::TempFax::Make(const std::function<bool(const std::string&)>& make) {
  Remove();
  // The makers link the finished file in without replacing anything, so a name is ours only
  // when the maker succeeded; one taken between the search and the link is passed over.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::string name = NextTempFaxName("FAX");
    if (name.empty()) return false;
    if (make(name)) {
      path_ = name;
      return true;
    }
    if (::access(name.c_str(), F_OK) != 0) return false;  // the maker failed, not the name
  }
  return false;
}

void TMainScreen::TempFax::Remove() noexcept {
  if (path_.empty()) return;
  ::unlink(path_.c_str());
  path_.clear();
}

void TMainScreen::TempFax::MoveTo(TempFax& other) noexcept {
  if (&other == this) return;
  other.Remove();
  other.path_ = std::move(path_);
  path_.clear();
}

void TMainScreen::BuildOutgoingFile(TempFax& result, bool& missingDoc) {
  missingDoc = false;
  const std::string send = GetSendDir(), app = GetAppDir();
  const std::string docName = FaxTable.AsString("FAXDOC"), coverName = FaxTable.AsString("FAXCOVER");
  TempFax doc, cover;
  if (!docName.empty()) {
    const std::string source = ExistingIn(send, docName);
    if (!source.empty())
      doc.Make([&](const std::string& name) {
        NormaliseAPF(source, name, app);
        return IsFile(name);
      });
    missingDoc = !doc;  // missing, or a page that could not be redrawn
  }
  if (const std::string source = ExistingIn(send, coverName); !source.empty())
    cover.Make([&](const std::string& name) { return DuplicateFile(source, name); });
  if (cover && doc) {
    AppendAPF(cover.Path(), doc.Path());
    doc.Remove();
  }
  (cover ? cover : doc).MoveTo(result);
}

void TMainScreen::mnuViewPrintClick() {
  const bool outgoing = CurrentTab() == 0;
  if (!(outgoing ? HasOut() : HasIn())) {
    MessageBeep();
    return;
  }
  const CommandScope command(*this);
  TempFax file;
  std::string title;
  try {
    if (outgoing) {
      title = OutgoingTitle(FaxTable.AsString("RECIPIENT"), FaxTable.AsString("SUBJECT"));
      bool missingDoc = false;
      BuildOutgoingFile(file, missingDoc);
      if (missingDoc) ShowInfo("Unable to read the fax document:\r\r" + FaxTable.AsString("FAXDOC"));
    } else {
      title = IncomingTitle(RecTable.AsString("FROM"), RecTable.AsString("NOTES"));
      if (const std::string received = ExistingIn(GetReceiveDir(), RecTable.AsString("FAXFILE")); !received.empty())
        file.Make([&](const std::string& name) {
          NormaliseAPF(received, name, GetAppDir());
          return IsFile(name);
        });
    }
  } catch (...) {
    // A file the page tools cannot read: the command ends before any window opens.
    ShowCommandError(CodeFromCurrentException());
    return;
  }
  if (title.empty()) title = "Fax printout";
  {
    TFaxViewer viewer(this);
    viewer.FaxFileName = file.Path();
    viewer.SetFaxTitle(title);
    RunDialog(viewer);
  }
  // `file` goes with the command, also when the viewer raised.
}

}  // namespace vel
