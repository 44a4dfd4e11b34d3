// The two companions a fax component links: a status display, told of every status report
// of a session, and a fax log, told of every log event.  This header holds what the fax
// component relies on: the link back to the fax component (`Fax`), the operation it calls,
// and the notice each companion gives the fax components beside it when it is created or
// destroyed (so that a fax component created first links one placed on the form later).
//
// Both are QObjects owned by the form (their parent), like the fax component; everything here
// runs on the user-interface thread.
#pragma once

#include <QObject>
#include <QPointer>
#include <string>

#include "faxsession/session.h"

namespace vel {

class TVelCustomAbstractFax;

// What a component hears of its siblings (see TVelCustomAbstractFax::Notification).
enum class TOperation : std::uint8_t { opInsert, opRemove };

// Tells every fax component among the siblings of `component` (the other children of its
// parent) that `component` was inserted or is being removed.
void NotifyFaxSiblings(QObject* component, TOperation operation);

// The base of every status display.  A concrete display supplies UpdateDisplay and shows the
// session's state, read from Fax() (status text, remote ID, pages and bytes).
class TVelAbstractFaxStatus : public QObject {
 public:
  explicit TVelAbstractFaxStatus(QObject* owner = nullptr);
  ~TVelAbstractFaxStatus() override;
  TVelAbstractFaxStatus(const TVelAbstractFaxStatus&) = delete;
  TVelAbstractFaxStatus& operator=(const TVelAbstractFaxStatus&) = delete;

  TVelCustomAbstractFax* Fax() const noexcept;
  void SetFax(TVelCustomAbstractFax* fax) noexcept;

  // Called by the fax component for every status report, before its own status event;
  // First for the first report of a session, Last for its last one.
  virtual void UpdateDisplay(bool First, bool Last) = 0;

 private:
  QPointer<TVelCustomAbstractFax> Fax_;
};

// The fax history log.  The fax component calls WriteHistoryEntry from its log event,
// before its own log handler; an exception it throws ends that event (the handler does not
// run) but not the session.
class TVelFaxLog : public QObject {
 public:
  explicit TVelFaxLog(QObject* owner = nullptr);
  ~TVelFaxLog() override;
  TVelFaxLog(const TVelFaxLog&) = delete;
  TVelFaxLog& operator=(const TVelFaxLog&) = delete;

  TVelCustomAbstractFax* Fax() const noexcept;
  void SetFax(TVelCustomAbstractFax* fax) noexcept;

  // The history file; empty: nothing is written.
  const std::string& FaxHistoryName() const noexcept { return FaxHistoryName_; }
  void SetFaxHistoryName(const std::string& name) { FaxHistoryName_ = name; }

  // Appends the entry of one log event.
  virtual void WriteHistoryEntry(TFaxLogCode LogCode) = 0;

 private:
  QPointer<TVelCustomAbstractFax> Fax_;
  std::string FaxHistoryName_ = "FAXHIST.HIS";
};

}  // namespace vel
