/*
 * Runs the main window from construction to close. The constructor builds the controls and then
 * opens both fax tables; a failure there sets CloseRequested_ and queues a close, since the
 * constructor has not finished. Each window activation posts a deferred FormActivate: the first
 * finishes start-up, later ones take in waiting print jobs unless a command is running. Closing
 * goes through closeEvent, which asks FormCloseQuery and sets Closed_, after which queued
 * activations do nothing. The menu handlers open dialogs, and some refuse to run in receive mode.
 */
#include "app/mainwindow/main_screen.h"

#include <QApplication>
#include <QCloseEvent>
#include <QTableView>
#include <QTimer>
#include <QToolButton>

#include "app/controls/graphic_panel.h"
#include "app/covers/cover_install.h"
#include "app/settings/fax_settings.h"
#include "app/settings/folders.h"
#include "app/settings/placement.h"
#include "app/tables/fax_tables.h"
#include "app/dialogs/phone_book.h"
#include "app/dialogs/preferences.h"
#include "app/dialogs/small_dialogs.h"
#include "app/tables/rebuild_ind.h"
#include "faxsession/components/receive_fax.h"
#include "platform/comm/port.h"
#include "platform/core/program_folder.h"
#include "platform/widgets/forms.h"
#include "platform/widgets/help.h"
#include "platform/widgets/prompter.h"
#include "platform/widgets/sound.h"
#include "platform/xbase/qt/table_model.h"
#include "platform/xbase/sx.h"
#include "ui_mainscreen.h"

namespace vel {

TMainScreen* MainScreen = nullptr;

namespace {
constexpr const char* kProductsHelpFile = "ZARAVID.HLP";
}  // namespace

TMainScreen::TMainScreen(QWidget* parent) : QMainWindow(parent), ui_(std::make_unique<Ui::TMainScreen>()) {
  ui_->setupUi(this);
  MainScreen = this;
  SetUpLists();
  SetUpCommands();
  SetUpReceive();
  SetUpCoverCommands();
  SetUpRowCommands();
  // Comes last because it already reloads both list models and applies the archive filter.
  FormCreate();
}

TMainScreen::~TMainScreen() {
  // The component ends a session that still runs while its port exists.
  delete VelReceiveFax1_;
  // Qt would delete this child only in the base class destructor, after the member VelComPort1_ is
  // gone, so it is deleted by hand here.
  VelReceiveFax1_ = nullptr;
  FaxModel_.reset();
  RecModel_.reset();
  if (MainScreen == this) MainScreen = nullptr;
}

// These lookups go by object name and type, and give null when either does not match.
QWidget* TMainScreen::Control(const char* name) const { return findChild<QWidget*>(QString::fromLatin1(name)); }
QToolButton* TMainScreen::Button(const char* name) const { return findChild<QToolButton*>(QString::fromLatin1(name)); }
QAction* TMainScreen::MenuItem(const char* name) const { return findChild<QAction*>(QString::fromLatin1(name)); }
QTableView* TMainScreen::FaxGrid() const { return ui_->FaxGrid; }
QTableView* TMainScreen::RecFaxGrid() const { return ui_->RecFaxGrid; }

void TMainScreen::FormCreate() {
  FirstActivation = true;
  ArchiveFilter = ".not. archived";
  ui_->NoteBook->setCurrentIndex(0);
  const std::string appDir = GetAppDir();
  if (OpenOutFaxDBF(FaxTable, FaxXBase, appDir, ArchiveFilter)) {
    // The order is chosen before First, so that First lands on the first row of that order.
    xbase::sx_SetOrder(FaxXBase, 1);
    FaxTable.First();
  } else {
    ShowInfo("Unable to open/create the FAX datafile - closing program");
    CloseRequested_ = true;
    // The method is looked up by this string at run time, so renaming UMCloseForm still compiles
    // but the close no longer happens.
    QMetaObject::invokeMethod(this, "UMCloseForm", Qt::QueuedConnection);
  }
  if (!OpenRecFaxDBF(RecTable, RecXBase, appDir)) {
    ShowInfo("Unable to open/create the FAX RECEIVE datafile - closing program");
    CloseRequested_ = true;
    QMetaObject::invokeMethod(this, "UMCloseForm", Qt::QueuedConnection);
    return;
  }
  ApplyArchiveFilter();
  FaxModel_->Reload();
  RecModel_->Reload();
  ShowPrefsAtStart = false;
  LoadSettings();
  // With a stored port of -1, ComPort becomes 0 and the flag is set; the first activation then
  // opens the preferences, which read the flag as firstRun and clear it.
  if (FaxSettings.ComPort == -1) {
    ShowPrefsAtStart = true;
    FaxSettings.ComPort = 0;  // in memory only
  }
  ReceivingFax = false;
  ReceiveMode = false;
  MakeFaxDirs();
  InstallShippedCovers(GetCoversDir());  // a shipped template the Covers folder lacks
}

bool TMainScreen::event(QEvent* e) {
  if (e->type() == QEvent::WindowActivate && !CloseRequested_) {
    // After whatever activated the window has settled (a dialog closing, the first show).
    QTimer::singleShot(0, this, [this] { FormActivate(); });
  }
  return QMainWindow::event(e);
}

void TMainScreen::FormActivate() {
  // Tested again because the call was queued: the window may have closed since the activation.
  if (CloseRequested_ || Closed_) return;
  if (!FirstActivation) {
    if (Busy_) {
      PickupPending_ = true;  // taken in when the running command returns
      return;
    }
    if (ProcessExtraPDFaxFiles()) FaxModel_->Reload();
    SetButtons();
    return;
  }
  // Marked done as it starts: an activation during its work must not run it again.
  FirstActivation = false;
  RestorePlacement(*this);
  std::uint32_t stoodOn = 0;
  // Remembers the current record after a pick-up, because the event processing and the preferences
  // dialog below can move the table; 0 means no job was found and nothing is restored.
  if (ProcessExtraPDFaxFiles()) stoodOn = FaxTable.RecNo();
  QCoreApplication::processEvents();
  if (ShowPrefsAtStart) mnuPreferencesClick();  // no port was ever configured
  if (stoodOn > 0) xbase::sx_Go(FaxXBase, stoodOn);
  SetButtons();
  LoadGridOrders(FaxTable, *FaxGrid(), "Out");
  WriteKDXPDINI();
}

bool TMainScreen::FormCloseQuery() {
  if (ReceivingFax) {
    // Counts as a running command, so the activation when this box closes defers its pick-up.
    const CommandScope box(*this);
    if (!AskYesNo("You are recieving a fax. Close the program?", "ALERT!")) return false;
  }
  // Receive mode is left first: the session cancelled, the port closed, its notices shown.
  if (ReceiveMode) StopReceiving();
  ShowPendingNotices();
  // The layout has to be saved while the table is still open; the first activation loads it back
  // under the same name, "Out".
  if (FaxTable.Active()) SaveGridOrders(FaxTable, *FaxGrid(), "Out");
  QCoreApplication::processEvents();
  if (FaxTable.Active()) FaxTable.Close();
  QCoreApplication::processEvents();
  return true;
}

void TMainScreen::FormClose() { SavePlacement(*this); }

void TMainScreen::closeEvent(QCloseEvent* e) {
  if (Closed_) {
    e->accept();
    return;
  }
  // A window that could not set itself up closes without the close questions.
  if (!CloseRequested_ && !FormCloseQuery()) {
    e->ignore();
    return;
  }
  // A further close request is now accepted at once, without repeating the questions or saving the
  // placement again.
  Closed_ = true;
  if (!CloseRequested_) FormClose();
  e->accept();
}

void TMainScreen::UMCloseForm() { close(); }

void TMainScreen::UMFaxReceived() {
  if (FaxSettings.Wav.empty()) return;
  CurrentSoundPlayer().Play(FaxSettings.Wav);
}

void TMainScreen::ShowHelp(const std::string& file, int context) { CurrentHelpViewer().ShowHelp(file, context); }
void TMainScreen::Contents1Click() { ShowHelp(kHelpFile, 1009); }
void TMainScreen::TroubleshootingTips1Click() { ShowHelp(kHelpFile, 1032); }
void TMainScreen::ZARAvidwareProducts1Click() { ShowHelp(kProductsHelpFile, 0); }

void TMainScreen::mnuRebuildIndexesClick() {
  if (ReceiveMode) {
    MessageBeep();
    return;
  }
  FaxTable.DisableControls();
  {
    RebuildTables t{&FaxTable, &FaxXBase, &RecTable, &RecXBase, &PhoneTable, &PhoneXBase};
    TRebuildInd dialog(t, GetAppDir(), [](const std::string& text) { ShowInfo(text); }, this);
    RunDialog(dialog);
  }
  // The filter is applied again before the controls are enabled and the lists reloaded, so the
  // rows shown follow it.
  ApplyArchiveFilter();
  FaxTable.EnableControls();
  FaxModel_->Reload();
  RecModel_->Reload();
  SetButtons();
}

void TMainScreen::mnuPreferencesClick() {
  if (ReceiveMode) {
    MessageBeep();
    return;
  }
  const CommandScope busy(*this);
  const bool firstRun = ShowPrefsAtStart;
  // Cleared before the dialog opens, so only one call counts as the first run.
  ShowPrefsAtStart = false;
  EditPreferences(firstRun, this);
}

void TMainScreen::mnuPhoneBookClick() {
  const CommandScope busy(*this);
  ShowPhoneBook(this);
}

void TMainScreen::About1Click() {
  const CommandScope busy(*this);
  ShowAboutBox(this);
}

}  // namespace vel
