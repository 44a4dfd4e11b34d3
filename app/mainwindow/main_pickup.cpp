#include <QCoreApplication>
#include <dirent.h>
#include <sys/stat.h>

#include "app/mainwindow/main_screen.h"
#include "app/settings/files.h"
#include "app/settings/folders.h"
#include "app/settings/print_job.h"
#include "platform/core/program_folder.h"
#include "platform/core/text.h"
#include "platform/ini/profile.h"

namespace vel {

namespace {

constexpr std::size_t kFaxDocChars = 12;

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string BaseOf(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

}  // namespace

TMainScreen::CommandScope::CommandScope(TMainScreen& w) : w_(w) { ++w_.Busy_; }

TMainScreen::CommandScope::~CommandScope() {
  if (--w_.Busy_ == 0 && w_.PickupPending_) {
    w_.PickupPending_ = false;
    // The activations that came meanwhile take in their jobs once, now.
    QMetaObject::invokeMethod(&w_, [w = &w_] { w->FormActivate(); }, Qt::QueuedConnection);
  }
}

bool TMainScreen::ProcessExtraPDFaxFiles() {
  if (Busy_) {
    PickupPending_ = true;
    return false;
  }
  const CommandScope busy(*this);
  const std::string send = GetSendDir();
  std::vector<std::string> jobs;
  if (DIR* d = ::opendir(send.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n.size() > 4 && EqualsNoCase(std::string_view(n).substr(n.size() - 4), ".wqn")) jobs.push_back(n);
    }
    ::closedir(d);
  }
  std::sort(jobs.begin(), jobs.end());
  bool found = false;
  for (const std::string& job : jobs) {
    if (!IsRegularFile(send + job)) continue;  // a folder named x.wqn is no job
    found = true;
    // The APF beside it, in any case.
    if (const auto apf = FindEntryNoCase(send, BaseOf(job) + ".APF"); apf && IsRegularFile(send + *apf))
      ProcessPDFaxFile(send + *apf);
  }
  return found;
}

void TMainScreen::ProcessPDFaxFile(const std::string& apfName) {
  if (!IsRegularFile(apfName)) return;
  const std::string send = GetSendDir();
  std::string file = apfName.substr(apfName.rfind('/') + 1);
  const auto job = FindEntryNoCase(send, BaseOf(file) + ".WQN");
  const std::vector<std::string> lines = job ? ReadPrintJob(send + *job) : std::vector<std::string>(3);
  try {
    // A fax that is already a row's document is not taken in again; its job file goes.
    xbase::Table& t = FaxTable.Engine();
    const int faxdoc = t.FieldIndex("FAXDOC");
    const std::uint32_t here = t.RecNo();
    bool known = false;
    for (std::uint32_t r = 1; r <= t.RecCount() && !known; ++r) {
      t.Go(r);
      known = !t.Deleted() && EqualsNoCase(t.GetString(faxdoc), file);
    }
    t.Go(here);
    if (!known) {
      // A name FAXDOC cannot hold whole is renamed to the next free fax name first.
      if (file.size() > kFaxDocChars) {
        const std::string fresh = NextFreeFaxName(send, "FAX");
        if (fresh.empty() || ::rename(apfName.c_str(), fresh.c_str()) != 0) return;
        file = fresh.substr(fresh.rfind('/') + 1);
      }
      FaxTable.Append();
      FaxTable.SetAsString("FAXDOC", file);
      FaxTable.SetAsString("RECIPIENT", lines[1]);
      FaxTable.SetAsString("SUBJECT", lines[2]);
      FaxTable.SetAsString("PHONE", lines[0]);
      FaxTable.Post();
    }
    if (job) ::unlink((send + *job).c_str());
  } catch (...) {
    // The row could not be stored: the job stays and is tried again at the next activation.
    if (FaxTable.Engine().Editing()) FaxTable.Cancel();
  }
  QCoreApplication::processEvents();
}

void TMainScreen::WriteKDXPDINI() {
  ProfileFile ini(ResolveName(GetAppDir(), "QZPD.INI"));
  ini.WriteString("Location", "QZOutPath", GetSendDir());
  ini.WriteString("Location", "QZExecutable", ExecutablePath());
  ini.Save();
}

}  // namespace vel
