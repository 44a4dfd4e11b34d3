// The two companions a fax component links: a status display, told of every status report
// of a session, and a fax log, which appends one text entry per log event to the history
// file.  This header holds what the fax component relies on: the link back to the fax
// component (`Fax`), the operation it calls, and the notice each companion gives the
// components beside it when it is created or destroyed (so that a fax component created first
// links one placed on the form later, and a companion forgets a fax component that goes).
//
// Both are QObjects owned by the form (their parent), like the fax component; everything here
// runs on the user-interface thread.
#pragma once

#include <QObject>
#include <QPointer>
#include <cstdint>
#include <string>
#include <string_view>

#include "faxsession/session.h"
#include "platform/core/text.h"
#include "platform/core/window_position.h"

namespace vel {

class TVelCustomAbstractFax;

// What a component hears of its siblings (see TVelCustomAbstractFax::Notification).
enum class TOperation : std::uint8_t { opInsert, opRemove };

// Tells every fax component, status display and fax log among the siblings of `component`
// (the other children of its parent) that `component` was inserted or is being removed.
void NotifyFaxSiblings(QObject* component, TOperation operation);

// ---- status display ---------------------------------------------------------------------------


// The base of every status display.  It keeps the window settings (Position, Ctl3D,
// Visible) and hands each one to the window when it changes.  A concrete display supplies
// UpdateDisplay, which shows the session's state read from Fax() (status text, remote ID,
// pages and bytes), and CreateDisplay / DestroyDisplay, which make and free its window.
//
// A virtual cannot reach the concrete display from the base's own constructor and
// destructor, so the concrete display's constructor ends with InitDisplay (CreateDisplay,
// then ReadDisplaySettings) and its destructor starts with DoneDisplay (DestroyDisplay).
class TVelAbstractFaxStatus : public QObject {
 public:
  explicit TVelAbstractFaxStatus(QObject* owner = nullptr);
  ~TVelAbstractFaxStatus() override;
  TVelAbstractFaxStatus(const TVelAbstractFaxStatus&) = delete;
  TVelAbstractFaxStatus& operator=(const TVelAbstractFaxStatus&) = delete;

  TVelCustomAbstractFax* Fax() const noexcept;
  void SetFax(TVelCustomAbstractFax* fax) noexcept;

  // The display's window, made by CreateDisplay; none before it and after DestroyDisplay.
  TVelFaxStatusForm* DisplayForm() const noexcept { return Settings_.Form(); }

  // The window settings.  A setter given the stored value does nothing; a new value is stored
  // and, when the window exists, given to it.
  TPosition Position() const noexcept { return Settings_.Position(); }
  void SetPosition(TPosition value) { Settings_.SetPosition(value); }
  bool Ctl3D() const noexcept { return Settings_.Ctl3D(); }
  void SetCtl3D(bool value) { Settings_.SetCtl3D(value); }
  bool Visible() const noexcept { return Settings_.Visible(); }
  void SetVisible(bool value) { Settings_.SetVisible(value); }

  // When the window exists: the settings := the window's own, through the setters above.
  void ReadDisplaySettings() { Settings_.ReadFromForm(); }

  // Called by the fax component for every status report, before its own status event;
  // First for the first report of a session, Last for its last one.
  virtual void UpdateDisplay(bool First, bool Last) = 0;

  // A sibling was inserted or is being removed: a removed Fax is forgotten.
  virtual void Notification(QObject* AComponent, TOperation Operation);

 protected:
  // Make and free the window (SetDisplayForm).  A display that does not supply one and still
  // calls InitDisplay or DoneDisplay gets std::logic_error ("Abstract Error").
  virtual void CreateDisplay();
  virtual void DestroyDisplay();
  // The window CreateDisplay made (the concrete display keeps ownership); nullptr after
  // DestroyDisplay.
  void SetDisplayForm(TVelFaxStatusForm* form) noexcept { Settings_.SetForm(form); }

  // The end of the concrete display's constructor: CreateDisplay, ReadDisplaySettings.
  void InitDisplay();
  // The start of its destructor: DestroyDisplay once (after InitDisplay), then no window.
  void DoneDisplay();

 private:
  QPointer<TVelCustomAbstractFax> Fax_;
  StatusDisplaySettings Settings_;
  bool DisplayMade_ = false;
};

// ---- fax log ----------------------------------------------------------------------------------

// The history file's name when none is set.
inline constexpr const char* kFaxHistoryName = "FAXHIST.HIS";

// What the send component offers the history log beyond the base: the number it dials for
// the fax being sent (its PhoneNumber).  A send fax component implements it; the log writes
// no number for one that does not.
class TVelFaxLogPhoneSource {
 public:
  virtual std::string LoggedPhoneNumber() const = 0;

 protected:
  ~TVelFaxLogPhoneSource() = default;
};

// The fax history log: one text entry per log event appended to FaxHistoryName.
//
// The file is opened for appending (created when missing), written with one write per entry
// and closed again for every entry, so that entries of other writers are never overwritten.
// Text is UTF-8 with CR LF line ends.  Outside text in an entry (file name, number, remote ID)
// is data: control characters in it become "?", so it can never start a line of its own.
// Dates and times are the engine's clock (FaxNow) in the process locale (FaxDateText and
// FaxTimeText: short date, blank, time).
//
// The fax component calls WriteHistoryEntry from its log event, before its own log handler;
// an exception it throws (VelIOError) ends that event (the handler does not run) but not the
// session.
class TVelFaxLog : public QObject {
 public:
  explicit TVelFaxLog(QObject* owner = nullptr);
  ~TVelFaxLog() override;
  TVelFaxLog(const TVelFaxLog&) = delete;
  TVelFaxLog& operator=(const TVelFaxLog&) = delete;

  TVelCustomAbstractFax* Fax() const noexcept;
  void SetFax(TVelCustomAbstractFax* fax) noexcept;

  // The history file (at most 255 characters); empty: nothing is written.
  const std::string& FaxHistoryName() const noexcept { return FaxHistoryName_; }
  void SetFaxHistoryName(std::string_view name);

  // Appends the entry of one log event: a send component's codes 1 to 3, a receive
  // component's codes 4 to 7; any other code (or no Fax) writes nothing, though the file is
  // still opened and closed.  Throws VelIOError with the I/O result when the file cannot be
  // opened (3: its folder is missing), written or closed.
  virtual void WriteHistoryEntry(TFaxLogCode LogCode);

  // The text of one entry (line ends included); empty for a combination that writes nothing.
  std::string HistoryEntry(TFaxLogCode LogCode) const;

  // A sibling was inserted or is being removed: a removed Fax is forgotten.
  virtual void Notification(QObject* AComponent, TOperation Operation);

 private:
  QPointer<TVelCustomAbstractFax> Fax_;
  std::string FaxHistoryName_ = kFaxHistoryName;
};

// Outside text as the history file holds it (LogLineText).
inline std::string HistoryText(std::string_view text) { return LogLineText(text); }

}  // namespace vel
