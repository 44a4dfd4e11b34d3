/*
 * Supports the fax printer with margin text, a print log and the base of a progress display.
 * Margin captions are expanded and their fonts reduced to whole points by free functions that keep
 * no state. Log and display objects find printers through their common Qt parent: they announce
 * themselves to sibling printers when made and destroyed, while the Locate functions search the
 * other way, down from an owner. Log entries take their time from one process-wide clock that can
 * be replaced. A concrete display must bracket its life with InitDisplay and DoneDisplay.
 */
#include "faxview/printer_companions.h"

#include <algorithm>
#include <cmath>

#include "faxview/printer.h"
#include "platform/core/errors.h"
#include "platform/core/io_result.h"
#include "platform/core/text.h"

namespace vel {

namespace {

// Tells the printers among the siblings of `component` that it was made or is going.
void NotifyPrinterSiblings(QObject* component, bool inserted) {
  // The link runs through the common parent, so a component made without an owner reaches no
  // printer.
  QObject* owner = component ? component->parent() : nullptr;
  if (!owner) return;
  const QObjectList siblings = owner->children();  // a copy: a notification may change them
  for (QObject* child : siblings)
    if (auto* printer = dynamic_cast<TVelCustomFaxPrinter*>(child); printer && child != component)
      printer->Notification(component, inserted);
}

// Searches below `c` and never tests `c` itself. A child is tested before its own children, and
// its whole subtree before the next sibling, so a deep match under the first child wins over a
// direct second child.
template <class T>
T* LocateFirst(QObject* c) {
  if (!c) return nullptr;
  for (QObject* child : c->children()) {
    if (auto* found = dynamic_cast<T*>(child)) return found;
    if (T* deeper = LocateFirst<T>(child)) return deeper;
  }
  return nullptr;
}

// The function-local static is built on first use, so the clock can be set or read during static
// initialisation of other units.
std::function<std::time_t()>& ClockSlot() {
  static std::function<std::time_t()> clock;
  return clock;
}

std::string Formatted(std::time_t t, const char* format) {
  std::tm local{};
  ::localtime_r(&t, &local);
  char buf[64];
  // strftime returns 0 when the text does not fit the buffer. The length n then gives an empty
  // string instead of undefined buffer contents.
  const std::size_t n = std::strftime(buf, sizeof buf, format, &local);
  return std::string(buf, n);
}

}  // namespace

// ---- clock ------------------------------------------------------------------------------------

void SetFaxPrinterClock(std::function<std::time_t()> clock) { ClockSlot() = std::move(clock); }
std::time_t FaxPrinterNow() { return ClockSlot() ? ClockSlot()() : std::time(nullptr); }
std::string FaxPrinterDateText(std::time_t t) { return Formatted(t, "%x"); }
std::string FaxPrinterTimeText(std::time_t t) { return Formatted(t, "%X"); }

// ---- margins ----------------------------------------------------------------------------------

TVelCustomFaxPrinterMargin::TVelCustomFaxPrinterMargin() = default;

QFont MarginFontForSheet(const QFont& font, bool halved) {
  QFont f(font);
  double points = font.pointSizeF();
  // pointSizeF is not positive for a font sized in pixels. 16 pixels give 16 * 72 / 96 = 12
  // points; a font with neither size gets 10.
  if (points <= 0) points = font.pixelSize() > 0 ? font.pixelSize() * 72.0 / 96.0 : 10.0;
  // Whole points, as a font dialog gives them; halving is integer division.
  int whole = std::max(1, static_cast<int>(std::lround(points)));
  // 11 points become 5, and 1 point stays 1 because a point size of 0 is not valid.
  if (halved) whole = std::max(1, whole / 2);
  f.setPointSize(whole);
  return f;
}

std::string ExpandMarginTags(const std::string& text, unsigned page, const TMarginTagValues& values) {
  std::string out;
  out.reserve(text.size() + 32);
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '$') {
      out += text[i++];
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '$') {  // the one escape
      out += '$';
      i += 2;
      continue;
    }
    std::size_t end = text.find(' ', i);
    // The blank is not part of the tag and is copied by the next round, but everything before it
    // is swallowed: "$P/$N" on page 2 gives just "2", while "$P / $N" with 5 pages gives "2 / 5".
    if (end == std::string::npos) end = text.size();
    const char letter = i + 1 < end ? text[i + 1] : '\0';
    switch (letter) {
      case 'D': case 'd': out += values.Date; break;
      case 'F': case 'f': out += values.FileName; break;
      case 'N': case 'n': out += std::to_string(values.PageCount); break;
      case 'P': case 'p': out += std::to_string(page); break;
      case 'T': case 't': out += values.Time; break;
      default: break;  // unknown tags and a lone "$" vanish
    }
    i = end;
  }
  return out;
}

// ---- print log --------------------------------------------------------------------------------

TVelCustomFaxPrinterLog::TVelCustomFaxPrinterLog(QObject* owner) : QObject(owner) {}
TVelCustomFaxPrinterLog::~TVelCustomFaxPrinterLog() = default;

TVelFaxPrinterLog::TVelFaxPrinterLog(QObject* owner) : TVelCustomFaxPrinterLog(owner) {
  NotifyPrinterSiblings(this, true);
}
TVelFaxPrinterLog::~TVelFaxPrinterLog() { NotifyPrinterSiblings(this, false); }

TVelCustomFaxPrinter* TVelCustomFaxPrinterLog::OwnerPrinter() const noexcept { return OwnerPrinter_.data(); }
void TVelCustomFaxPrinterLog::SetOwnerPrinter(TVelCustomFaxPrinter* printer) noexcept { OwnerPrinter_ = printer; }

std::string TVelCustomFaxPrinterLog::PrintLogEntry(TFaxPLCode Code) const {
  const char* verb = nullptr;
  switch (Code) {
    case plcStarted: verb = " started at "; break;
    case plcFinished: verb = " finished at "; break;
    case plcAborted: verb = " aborted at "; break;
    case plcFailed: verb = " failed at "; break;
    default: return {};
  }
  // Read once, so that the date and the time of an entry belong to the same moment even around
  // midnight.
  const std::time_t now = FaxPrinterNow();
  const std::string file = OwnerPrinter_ ? LogLineText(OwnerPrinter_->FileName()) : std::string();
  std::string e = "Printing " + file + verb + LogLineText(FaxPrinterDateText(now) + " " + FaxPrinterTimeText(now));
  // A job's last entry is followed by an empty line.
  e += Code == plcStarted ? "\r\n" : "\r\n\r\n";
  return e;
}

void TVelCustomFaxPrinterLog::AppendPrintLogEntry(TFaxPLCode Code) {
  if (LogFileName.empty()) return;
  if (const int r = AppendTextEntry(LogFileName, PrintLogEntry(Code)); r != ioOk) throw VelIOError(r);
}

// ---- status display base ----------------------------------------------------------------------

TVelAbstractFaxPrinterStatus::TVelAbstractFaxPrinterStatus(QObject* owner) : QObject(owner) {
  // Only the base part exists here: a printer notified now may keep the pointer but must not call
  // UpdateDisplay, which is still pure virtual.
  NotifyPrinterSiblings(this, true);
}

TVelAbstractFaxPrinterStatus::~TVelAbstractFaxPrinterStatus() {
  Settings_.SetForm(nullptr);  // the concrete display freed it in DoneDisplay
  NotifyPrinterSiblings(this, false);
}

TVelCustomFaxPrinter* TVelAbstractFaxPrinterStatus::OwnerPrinter() const noexcept { return OwnerPrinter_.data(); }
void TVelAbstractFaxPrinterStatus::SetOwnerPrinter(TVelCustomFaxPrinter* printer) noexcept {
  OwnerPrinter_ = printer;
}

void TVelAbstractFaxPrinterStatus::InitDisplay() {
  CreateDisplay();
  // Set only after CreateDisplay has returned, so DoneDisplay never frees a window that was not
  // made.
  DisplayMade_ = true;
  Settings_.ReadFromForm();
}

void TVelAbstractFaxPrinterStatus::DoneDisplay() {
  if (!DisplayMade_) return;
  // Cleared before the window goes, so a second call returns at once.
  DisplayMade_ = false;
  DestroyDisplay();
  Settings_.SetForm(nullptr);
}

TVelAbstractFaxPrinterStatus* LocateStatusComponent(QObject* C) { return LocateFirst<TVelAbstractFaxPrinterStatus>(C); }
TVelFaxPrinterLog* LocateLogComponent(QObject* C) { return LocateFirst<TVelFaxPrinterLog>(C); }

}  // namespace vel
