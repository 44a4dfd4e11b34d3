// The "Fax Status" window: a small non-modal window that shows how a fax call goes (its
// status, the remote station, the file, the page and dial lines, a meter of the page's bytes)
// with a Cancel button.  It knows nothing of faxes: the fax status display fills its lines and
// hears the button.
//
// Every line is plain text, shown as written (a remote station ID or a file name is outside
// text).  Setting a line only schedules a repaint: nothing here handles pending events, so a
// status report can never run another event (a second report, the Cancel click) inside itself.
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>

#include "platform/core/window_position.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace vel {

class FaxStatusWindow : public QWidget {
 public:
  explicit FaxStatusWindow(QWidget* parent = nullptr);

  void SetStatusText(const QString& text);
  void SetRemoteText(const QString& text);
  void SetFileText(const QString& text);
  void SetPageText(const QString& text);
  void SetDialText(const QString& text);
  // The meter: `done` of `total` bytes of the page; a total of 0 empties it.
  void SetMeter(std::int64_t done, std::int64_t total);

  QString StatusText() const;
  QString RemoteText() const;
  QString FileText() const;
  QString PageText() const;
  QString DialText() const;
  int MeterPercent() const;

  TPosition Position() const noexcept { return position_; }
  void SetPosition(TPosition p) noexcept { position_ = p; }
  bool Ctl3D() const noexcept { return ctl3d_; }
  void SetCtl3D(bool on);

  // Shows the window where Position puts it (centred on the screen for poScreenCenter and
  // poDesktopCenter, on the parent's window for the form positions, left where it is
  // otherwise) and raises it.
  void ShowPlaced();

  // Heard when Cancel is pressed.
  std::function<void()> onCancel;

  QPushButton* CancelButton() const noexcept { return cancel_; }

 private:
  QLabel* status_;
  QLabel* remote_;
  QLabel* file_;
  QLabel* page_;
  QLabel* dial_;
  QProgressBar* meter_;
  QPushButton* cancel_;
  TPosition position_ = poScreenCenter;
  bool ctl3d_ = true;
};

}  // namespace vel
