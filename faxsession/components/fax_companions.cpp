/*
 * Lets fax components, status displays and fax logs under one parent learn of each other, and
 * writes the history text. The companions' base constructors announce an insertion through
 * NotifyFaxSiblings and their destructors a removal; a sibling hears it in Notification, where a
 * display or log drops its link when the fax it points to goes. A display's window lives between
 * InitDisplay and DoneDisplay. A log turns an event code and the linked fax's state into an entry
 * and appends it to the file.
 */
#include "faxsession/components/fax_companions.h"

#include <stdexcept>

#include "faxsession/components/abstract_fax.h"
#include "faxsession/engine_util.h"
#include "platform/core/errors.h"
#include "platform/core/io_result.h"
#include "platform/core/text.h"

namespace vel {

// Does nothing for a null component or one without a parent, so a companion created without an
// owner has to be linked through SetFax.
void NotifyFaxSiblings(QObject* component, TOperation operation) {
  QObject* owner = component ? component->parent() : nullptr;
  if (!owner) return;
  // A copy: a notification may add or remove children.  While the owner deletes its children
  // the ones already gone are null here.
  const QObjectList siblings = owner->children();
  for (QObject* child : siblings) {
    if (!child || child == component) continue;
    // The casts are tried in turn, so a child gets at most one notice; children of other types are
    // passed over.
    if (auto* fax = dynamic_cast<TVelCustomAbstractFax*>(child))
      fax->Notification(component, operation);
    else if (auto* display = dynamic_cast<TVelAbstractFaxStatus*>(child))
      display->Notification(component, operation);
    else if (auto* log = dynamic_cast<TVelFaxLog*>(child))
      log->Notification(component, operation);
  }
}

// ---- status display ---------------------------------------------------------------------------

TVelAbstractFaxStatus::TVelAbstractFaxStatus(QObject* owner) : QObject(owner) {
  // The concrete display is not built yet: a sibling may keep the pointer it gets here but must
  // not call UpdateDisplay, which is still pure at this point.
  NotifyFaxSiblings(this, TOperation::opInsert);
}

TVelAbstractFaxStatus::~TVelAbstractFaxStatus() {
  // The window belongs to the concrete display, which freed it in DoneDisplay.
  Settings_.SetForm(nullptr);
  // QObject's destructor has not run yet, so the parent link still stands and the siblings can be
  // reached.
  NotifyFaxSiblings(this, TOperation::opRemove);
}

TVelCustomAbstractFax* TVelAbstractFaxStatus::Fax() const noexcept { return Fax_.data(); }
void TVelAbstractFaxStatus::SetFax(TVelCustomAbstractFax* fax) noexcept { Fax_ = fax; }

void TVelAbstractFaxStatus::Notification(QObject* AComponent, TOperation Operation) {
  // Only the address is compared, because the component being removed may already be partly
  // destroyed. The QPointer would clear itself only in QObject's destructor; the notice drops the
  // link earlier.
  if (Operation == TOperation::opRemove && AComponent && AComponent == Fax_.data()) SetFax(nullptr);
}

void TVelAbstractFaxStatus::CreateDisplay() { throw std::logic_error("Abstract Error"); }
void TVelAbstractFaxStatus::DestroyDisplay() { throw std::logic_error("Abstract Error"); }

void TVelAbstractFaxStatus::InitDisplay() {
  CreateDisplay();
  // Set only once CreateDisplay has returned; if that throws, DoneDisplay finds nothing to
  // destroy.
  DisplayMade_ = true;
  ReadDisplaySettings();
}

void TVelAbstractFaxStatus::DoneDisplay() {
  if (!DisplayMade_) return;
  // Cleared before DestroyDisplay runs, so a second call does not free the window twice. The form
  // pointer goes last, which keeps DisplayForm usable inside DestroyDisplay.
  DisplayMade_ = false;
  DestroyDisplay();
  Settings_.SetForm(nullptr);
}

// ---- fax log ----------------------------------------------------------------------------------

namespace {

constexpr std::size_t kHistoryNameChars = 255;
constexpr const char* kLineEnd = "\r\n";

// The current date and time as the history file shows them.
std::string HistoryNow() {
  // Read once, so that date and time describe the same instant even if midnight passes between the
  // two conversions.
  const std::tm now = FaxLocalNow();
  return HistoryText(FaxDateText(now) + " " + FaxTimeText(now));
}

}  // namespace

TVelFaxLog::TVelFaxLog(QObject* owner) : QObject(owner) { NotifyFaxSiblings(this, TOperation::opInsert); }

TVelFaxLog::~TVelFaxLog() { NotifyFaxSiblings(this, TOperation::opRemove); }

TVelCustomAbstractFax* TVelFaxLog::Fax() const noexcept { return Fax_.data(); }
void TVelFaxLog::SetFax(TVelCustomAbstractFax* fax) noexcept { Fax_ = fax; }

void TVelFaxLog::SetFaxHistoryName(std::string_view name) {
  FaxHistoryName_ = std::string(CutTo(name, kHistoryNameChars));
}

void TVelFaxLog::Notification(QObject* AComponent, TOperation Operation) {
  if (Operation == TOperation::opRemove && AComponent && AComponent == Fax_.data()) SetFax(nullptr);
}

// Kind 1 pairs with the send codes and kind 2 with the receive codes; the range tests need each
// group to stay contiguous in TFaxLogCode. A mismatch, such as a receive code from a sender, gives
// an empty string before the switch is reached.
std::string TVelFaxLog::HistoryEntry(TFaxLogCode LogCode) const {
  const TVelCustomAbstractFax* fax = Fax_.data();
  if (!fax) return {};
  const bool send = fax->Kind() == 1 && LogCode >= lcSendStarted && LogCode <= lcSendFailed;
  const bool receive = fax->Kind() == 2 && LogCode >= lcReceiveStarted && LogCode <= lcReceiveFailed;
  if (!send && !receive) return {};

  const std::string prefix = send ? "Transmit " : "Receive ";
  const std::string dt = HistoryNow();
  const auto hangup = [fax] { return std::to_string(fax->HangupReason()); };
  const auto error = [fax] { return HistoryText(ErrorText(fax->ErrorCode())); };
  std::string e = prefix;
  switch (LogCode) {
    case lcSendStarted: {
      // A cross-cast to an interface the base fax class does not declare. For file a.apf and
      // number 555 the entry reads "Transmit a.apf to 555 started at" plus the date and time.
      const auto* phone = dynamic_cast<const TVelFaxLogPhoneSource*>(fax);
      e += HistoryText(fax->FaxFile()) + " to " + HistoryText(phone ? phone->LoggedPhoneNumber() : std::string()) +
           " started at " + dt;
      break;
    }
    case lcSendFinished:
      e += "to " + HistoryText(fax->RemoteStationID()) + " finished OK at " + dt + " " + hangup() + kLineEnd;
      break;
    case lcSendFailed:
      e += "failed at " + dt + kLineEnd + "  (" + error() + ") " + hangup() + kLineEnd;
      break;
    case lcReceiveStarted:
      e += HistoryText(fax->FaxFile()) + " from " + HistoryText(fax->RemoteStationID()) + " started at " + dt;
      break;
    case lcReceiveFinished:
      e += "finished OK at " + dt + kLineEnd;
      break;
    case lcReceiveSkipped:
      e += "skipped at " + dt + kLineEnd;
      break;
    case lcReceiveFailed:
      e += "failed at " + dt + kLineEnd + "  (" + error() + ")" + kLineEnd;
      break;
  }
  // A started entry gets its only line end here. The other entries already end with one, so this
  // second one leaves an empty line after the call's outcome.
  return e + kLineEnd;
}

void TVelFaxLog::WriteHistoryEntry(TFaxLogCode LogCode) {
  // Tested first, so without a file name the entry is not even built.
  if (FaxHistoryName_.empty()) return;
  if (const int r = AppendTextEntry(FaxHistoryName_, HistoryEntry(LogCode)); r != ioOk) throw VelIOError(r);
}

}  // namespace vel
