// What the fax printer draws and links beside the pages: its header and footer lines
// (TVelFaxPrinterMargin, with the $-tags of their captions), the print log that appends one
// entry per job event (TVelFaxPrinterLog), and the base of a print progress display
// (TVelAbstractFaxPrinterStatus), with the searches by which a printer finds a display and a
// log among its owner's objects.
//
// Displays and logs are QObjects owned by the form (their parent); everything runs on the
// user-interface thread.
#pragma once

#include <QFont>
#include <QObject>
#include <QPointer>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include "platform/core/window_position.h"

namespace vel {

class TVelCustomFaxPrinter;

// The fax printer's progress states and log codes.
enum TFaxPrintProgress : std::uint8_t { prgIdle, prgComposing, prgRendering, prgSubmitting, prgConverting };
enum TFaxPLCode : std::uint8_t { plcStarted, plcFinished, plcAborted, plcFailed };

// ---- margins ----------------------------------------------------------------------------------

// One printed margin line: a caption with $-tags, a font and an enabled flag.
class TVelCustomFaxPrinterMargin {
 public:
  TVelCustomFaxPrinterMargin();
  virtual ~TVelCustomFaxPrinterMargin() = default;

  std::string Caption;
  bool Enabled = false;
  const QFont& Font() const noexcept { return Font_; }
  // Takes the given font's attributes; the margin keeps its own font.
  void SetFont(const QFont& font) { Font_ = font; }
  // Text height of the line when it was last drawn, in the sheet's device pixels.
  std::uint16_t LineHeight = 0;

 private:
  QFont Font_;
};

class TVelFaxPrinterMargin : public TVelCustomFaxPrinterMargin {};

// The margin font as the sheet gets it: in points (a size given in pixels counts at 96 per inch,
// so a line keeps its size whatever the sheet's resolution), halved for several pages to a
// sheet, at least 1 point.
QFont MarginFontForSheet(const QFont& font, bool halved);

// What the $-tags of a margin caption stand for.
struct TMarginTagValues {
  std::string FileName;     // $F
  unsigned PageCount = 0;   // $N
  std::string Date;         // $D
  std::string Time;         // $T
};

// Expands the tags of `text` for page `page` in one pass from left to right: a tag runs from
// "$" to the next blank (or the end) and is replaced by what its second letter, in either
// case, names (D, F, N, P, T); any other tag, a lone "$" included, vanishes.  "$$" is a
// literal "$".  Inserted text is never expanded again.
std::string ExpandMarginTags(const std::string& text, unsigned page, const TMarginTagValues& values);

// ---- print log --------------------------------------------------------------------------------

inline constexpr const char* kFaxPrintLogName = "FAXPRINT.LOG";

// Appends one entry per start, finish, abort and failure of a job to LogFileName (UTF-8, CR
// LF, one write per entry, the file created when missing).  The file name in an entry has its
// control characters as "?".
class TVelCustomFaxPrinterLog : public QObject {
 public:
  explicit TVelCustomFaxPrinterLog(QObject* owner = nullptr);
  ~TVelCustomFaxPrinterLog() override;

  TVelCustomFaxPrinter* OwnerPrinter() const noexcept;
  void SetOwnerPrinter(TVelCustomFaxPrinter* printer) noexcept;

  // Empty: nothing is logged.
  std::string LogFileName = kFaxPrintLogName;

  // Throws VelIOError when the file cannot be opened (3: its folder is missing), written or
  // closed.
  void AppendPrintLogEntry(TFaxPLCode Code);
  // The entry's text (line ends included); empty for an unknown code.
  std::string PrintLogEntry(TFaxPLCode Code) const;

 private:
  QPointer<TVelCustomFaxPrinter> OwnerPrinter_;
};

// The published log; it announces itself to the printers beside it when made and removed.
class TVelFaxPrinterLog : public TVelCustomFaxPrinterLog {
 public:
  explicit TVelFaxPrinterLog(QObject* owner = nullptr);
  ~TVelFaxPrinterLog() override;
};

// ---- status display base ----------------------------------------------------------------------

// The base of a print progress display.  A concrete display makes its window in CreateDisplay
// and frees it in DestroyDisplay; since a base constructor cannot reach them, its constructor
// ends with InitDisplay and its destructor starts with DoneDisplay.
class TVelAbstractFaxPrinterStatus : public QObject {
 public:
  explicit TVelAbstractFaxPrinterStatus(QObject* owner = nullptr);
  ~TVelAbstractFaxPrinterStatus() override;

  TVelFaxStatusForm* DisplayForm() const noexcept { return Settings_.Form(); }
  TVelCustomFaxPrinter* OwnerPrinter() const noexcept;
  void SetOwnerPrinter(TVelCustomFaxPrinter* printer) noexcept;

  // A setter given the stored value does nothing; a new value is stored and, when the window
  // exists, given to it.
  TPosition Position() const noexcept { return Settings_.Position(); }
  void SetPosition(TPosition value) { Settings_.SetPosition(value); }
  bool Ctl3D() const noexcept { return Settings_.Ctl3D(); }
  void SetCtl3D(bool value) { Settings_.SetCtl3D(value); }
  bool Visible() const noexcept { return Settings_.Visible(); }
  void SetVisible(bool value) { Settings_.SetVisible(value); }

  // (True, False) when a job starts: show and fill; (False, True) when it ends or is aborted:
  // hide; (False, False) on each state change while the window is shown: refresh.
  virtual void UpdateDisplay(bool First, bool Last) = 0;

 protected:
  virtual void CreateDisplay() = 0;
  virtual void DestroyDisplay() = 0;
  void SetDisplayForm(TVelFaxStatusForm* form) noexcept { Settings_.SetForm(form); }
  // The end of the concrete display's constructor: CreateDisplay, then the settings read from
  // the new window.
  void InitDisplay();
  // The start of its destructor: DestroyDisplay once (after InitDisplay), then no window.
  void DoneDisplay();

 private:
  StatusDisplaySettings Settings_;
  QPointer<TVelCustomFaxPrinter> OwnerPrinter_;
  bool DisplayMade_ = false;
};

// The first display (log) among the objects `C` owns and, depth first, the objects they own;
// null for a null `C` or when there is none.
TVelAbstractFaxPrinterStatus* LocateStatusComponent(QObject* C);
TVelFaxPrinterLog* LocateLogComponent(QObject* C);

// The clock of the printer's dates and times (the log's entries, the $D and $T tags); tests
// fix it.  Null restores the system clock.
void SetFaxPrinterClock(std::function<std::time_t()> clock);
std::time_t FaxPrinterNow();
// Short date and time in the process locale.
std::string FaxPrinterDateText(std::time_t t);
std::string FaxPrinterTimeText(std::time_t t);

}  // namespace vel
