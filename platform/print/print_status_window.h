// The print status window: a small non-modal window that shows which file is being printed and
// how far the job is ("Converting 2 of 5"), with an Abort button.  It knows nothing of faxes:
// the fax printer's status display fills its two lines and hears the button.
#pragma once

#include <QWidget>
#include <functional>

#include "platform/core/window_position.h"

class QLabel;
class QPushButton;

namespace vel {

// Shows a small top-level window where `position` puts it (centred on the screen for
// poScreenCenter and poDesktopCenter, on its parent's window for the form positions, left
// where it is otherwise) and raises it.  The status windows share it.
void ShowWindowPlaced(QWidget& window, TPosition position);

class PrintStatusWindow : public QWidget {
 public:
  explicit PrintStatusWindow(QWidget* parent = nullptr);

  // Plain text, shown as written.
  void SetFileText(const QString& text);
  void SetStateText(const QString& text);
  QString FileText() const;
  QString StateText() const;

  TPosition Position() const noexcept { return position_; }
  void SetPosition(TPosition p) noexcept { position_ = p; }
  bool Ctl3D() const noexcept { return ctl3d_; }
  void SetCtl3D(bool on);

  // Shows the window where Position puts it (centred on the screen for poScreenCenter and
  // poDesktopCenter, on the parent window for the form positions).
  void ShowPlaced();

  // Heard when Abort is pressed.
  std::function<void()> onAbort;

  QPushButton* AbortButton() const noexcept { return abort_; }

 private:
  QLabel* file_;
  QLabel* state_;
  QPushButton* abort_;
  TPosition position_ = poScreenCenter;
  bool ctl3d_ = true;
};

}  // namespace vel
