// TMainScreen: the program's one main window.  It owns the outgoing and incoming tables (and
// the phone book's, for index rebuilding), shows them as two lists on two tabs under a toolbar
// and a menu bar, and runs every command of the program from there; every other window is a
// modal dialog opened from it.
//
// The class is split by concern: main_screen.cpp holds its life cycle (creation, activations,
// closing, the private messages, the Help and File-menu dialogs); main_lists.cpp the lists,
// toolbar and menus with SetButtons, the sort orders, the archive filter and the grid layout
// files; main_pickup.cpp the print-driver hand-off; main_view.cpp viewing and printing a row
// (the temporary fax a row stands for, the titles); main_receive.cpp receive mode;
// main_covers.cpp the cover commands; main_rows.cpp the row commands.
#pragma once

#include <QMainWindow>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "faxsession/session.h"
#include "platform/xbase/dataset.h"

class QTableView;
class QToolButton;
class QAction;
class QMenu;

namespace Ui {
class TMainScreen;
}

namespace vel {

namespace xbase {
class XbaseTableModel;
}
class SerialPort;
class TVelReceiveFax;
class TGraphicPanel;

// The main window's private messages.
inline constexpr unsigned UM_CLOSEFORM = 0x42A;
inline constexpr unsigned UM_FAXRECEIVED = 0x42B;

class TMainScreen : public QMainWindow {
  Q_OBJECT

 public:
  explicit TMainScreen(QWidget* parent = nullptr);
  ~TMainScreen() override;

  // State that several commands test or set.
  bool FirstActivation = true;
  bool ShowPrefsAtStart = false;
  bool ReceiveMode = false;
  bool ReceivingFax = false;
  std::int32_t LastFaxError = 0;
  std::int32_t PagesReceived = 0;
  // The window could not set itself up (a table failed): it closes as soon as it can.
  bool Closing() const noexcept { return CloseRequested_; }

  // ---- life cycle (main_screen.cpp) ----
  void FormCreate();
  void FormActivate();
  // The close request: false when the user keeps the program open.
  bool FormCloseQuery();
  void FormClose();
  Q_INVOKABLE void UMCloseForm();
  Q_INVOKABLE void UMFaxReceived();
  void Contents1Click();
  void TroubleshootingTips1Click();
  void ZARAvidwareProducts1Click();
  void mnuRebuildIndexesClick();
  void mnuPreferencesClick();
  void mnuPhoneBookClick();
  void About1Click();

  // ---- print-driver hand-off (main_pickup.cpp) ----
  // Takes in every pending job of the SEND folder: true when a job file was found.
  bool ProcessExtraPDFaxFiles();
  void ProcessPDFaxFile(const std::string& apfName);
  void WriteKDXPDINI();
  // A main-window command (a dialog, a box, normalising) runs: an activation meanwhile defers
  // its pick-up to the end of the command.
  class CommandScope {
   public:
    explicit CommandScope(TMainScreen& w);
    ~CommandScope();
    CommandScope(const CommandScope&) = delete;
    CommandScope& operator=(const CommandScope&) = delete;

   private:
    TMainScreen& w_;
  };

  // ---- sending a row (main_send.cpp) ----
  void SendButtonClick();

  // ---- viewing and printing a row (main_view.cpp) ----
  void mnuViewPrintClick();
  // The title of an outgoing row and of an incoming one, taken as plain text everywhere.
  static std::string OutgoingTitle(const std::string& recipient, const std::string& subject);
  static std::string IncomingTitle(const std::string& from, const std::string& notes);
  // A temporary fax file of the program folder: its name taken by this command alone, the
  // file removed when the object goes, whatever ended the command.
  class TempFax {
   public:
    TempFax() = default;
    ~TempFax() { Remove(); }
    TempFax(const TempFax&) = delete;
    TempFax& operator=(const TempFax&) = delete;
    // Makes the file by `make`(name), which must create it without replacing anything (false:
    // no file); a name another program took meanwhile is passed over.  True when made.
    bool Make(const std::function<bool(const std::string&)>& make);
    void Remove() noexcept;
    const std::string& Path() const noexcept { return path_; }
    explicit operator bool() const noexcept { return !path_.empty(); }
    // Hands the file over to `other` (which removes it then).
    void MoveTo(TempFax& other) noexcept;

   private:
    std::string path_;
  };
  // The row's cover followed by its redrawn document into `result` (empty: nothing to show).
  // A document that is named but missing or cannot be redrawn gives `missingDoc`; a file the
  // page tools cannot read raises.
  void BuildOutgoingFile(TempFax& result, bool& missingDoc);

  // ---- receive mode (main_receive.cpp) ----
  void ReceiveButtonClick();
  void VelReceiveFax1FaxAccept(QObject* CP, bool& Accept);
  void VelReceiveFax1FaxError(QObject* CP, int ErrorCode);
  void VelReceiveFax1FaxStatus(QObject* CP, bool First, bool Last);
  void VelReceiveFax1FaxLog(QObject* CP, TFaxLogCode LogCode);
  void UpdateValues();
  // A notice for the user that a receive event must not wait for: shown once the event has
  // returned (and by Stop and close, before they end).
  void PostNotice(const std::string& text);
  Q_INVOKABLE void ShowPendingNotices();
  SerialPort& VelComPort1() noexcept { return *VelComPort1_; }
  TVelReceiveFax& VelReceiveFax1() noexcept { return *VelReceiveFax1_; }
  TGraphicPanel* Status() const;

  // ---- lists (main_lists.cpp) ----
  void SetButtons();
  void SetArchiveCaptions();
  void SaveGridOrders(xbase::TTable& table, QTableView& grid, const std::string& name);
  void LoadGridOrders(xbase::TTable& table, QTableView& grid, const std::string& name);
  void TabSet1Click(int tab);
  void mnuDateSentClick();
  void mnuSubjectClick();
  void mnuRecipientClick();
  void mnuSortDateReceivedClick();
  void mnuSortFromClick();
  void mnuShowArchivesClick();
  void FaxDataSourceDataChange();
  // True when the list has a current row (the record number is not count + 1).
  bool HasOut() const;
  bool HasIn() const;

  // The tables and their engine objects.
  xbase::TTable FaxTable, RecTable, PhoneTable;
  xbase::TXBase FaxXBase{FaxTable}, RecXBase{RecTable}, PhoneXBase{PhoneTable};

  // The controls, as the form names them.
  QWidget* Control(const char* name) const;
  QToolButton* Button(const char* name) const;
  QAction* MenuItem(const char* name) const;
  QTableView* FaxGrid() const;
  QTableView* RecFaxGrid() const;
  xbase::XbaseTableModel* FaxModel() const noexcept { return FaxModel_.get(); }
  xbase::XbaseTableModel* RecModel() const noexcept { return RecModel_.get(); }
  int CurrentTab() const;

  // ---- cover sheets (main_covers.cpp) ----
  void NewbuttonClick();
  void AddCoverButtonClick();
  // The cover command: a new stand-alone cover sheet (New), or the current outgoing row's
  // cover sheet made or edited.
  void EditAddQuickFax(bool New);
  void SetUpCoverCommands();

  // ---- row commands (main_rows.cpp) ----
  void EditButtonClick();
  void CloneButtonClick();
  void DeleteButtonClick();
  void ArchivebuttonClick();
  void mnuArchiveClick();
  void ForwardButtonClick();
  void FaxGridDblClick();
  void EditReceivedFax();
  void EditAPFFax();
  // A new outgoing row with copies of the document and of the cover sheet with its data file
  // (paths empty or in SEND); no row when a copy fails.
  void CloneAPFFax(const std::string& docPath, const std::string& coverPath, const std::string& subject,
                   const std::string& recipient, const std::string& faxNumber);
  void DeleteFromRec();
  void DeleteFromSend();
  void SetUpRowCommands();

 protected:
  bool event(QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  void SetUpLists();
  void SetUpCommands();
  void ConnectGrid(QTableView* grid, xbase::TTable& table, xbase::XbaseTableModel* model, bool outgoing);
  void SetOrderByTag(xbase::TXBase& x, const char* tag);
  void CheckOnly(QMenu* menu, QAction* chosen);
  void ApplyArchiveFilter();
  void ShowHelp(const std::string& file, int context);
  void SetUpReceive();
  void SetReceiveCaptions(bool receiving);
  void StartReceiving();
  void StopReceiving();
  // The row a command acts on: its list, record number and the file names that tell it from
  // any other row, noted before the command's first question.
  struct NotedRow {
    bool outgoing = true;
    std::uint32_t recno = 0;
    std::vector<std::string> keys;  // FAXDOC, FAXCOVER or FAXFILE
  };
  NotedRow NoteRow(bool outgoing);
  // Makes the noted row current again: false when it is gone (deleted, or its number now
  // another row's).  The OrNotice form tells the user and refreshes the commands.
  bool BackToRow(const NotedRow& row);
  bool BackToRowOrNotice(const NotedRow& row);

  std::unique_ptr<Ui::TMainScreen> ui_;
  std::unique_ptr<xbase::XbaseTableModel> FaxModel_, RecModel_;
  QMenu* FaxSortMenu_ = nullptr;
  QMenu* RecSortMenu_ = nullptr;
  bool CloseRequested_ = false;
  int Busy_ = 0;               // commands running (CommandScope)
  bool PickupPending_ = false; // an activation came while busy
  bool Closed_ = false;
  std::unique_ptr<SerialPort> VelComPort1_;
  TVelReceiveFax* VelReceiveFax1_ = nullptr;  // a child of the window, deleted before the port
  std::deque<std::string> Notices_;
  bool ShowingNotices_ = false;
};

// The program's main window while it exists.
extern TMainScreen* MainScreen;

}  // namespace vel
