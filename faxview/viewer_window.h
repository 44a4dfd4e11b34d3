// The viewer window ("velViewer"): a QAbstractScrollArea that owns a TViewer engine and a
// message window, and turns Qt's events into the engine's input.
//
// Every VWM_ command goes to Handle() as a window message (platform/msg), with the numbers,
// parameters and results of the message table; messages the viewer does not handle, and the
// two notifications VWM_PAGECHANGED and VWM_ERROR that the engine sends to its own window,
// reach the procedure set with VWM_SETWNDPROC (lParam: a pointer to a WindowProc; null puts
// the plain default back, which answers 0).
//
// Qt in place of the system calls: scroll-bar actions are the SB_ requests (a held slider is
// tracking, its release SB_ENDSCROLL), a 50 ms QTimer drives the auto-scroll, the viewport
// scrolls with QWidget::scroll, drops come from QMimeData::urls() (local files only), the
// copy goes to QClipboard::setImage as Format_Mono.
#pragma once

#include <QAbstractScrollArea>
#include <QPoint>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>

#include "faxview/viewer_core/viewer_engine.h"
#include "platform/msg/message.h"

namespace vel {

class TViewerWindow : public QAbstractScrollArea {
 public:
  // `acceptDrops`: the window loads files dropped onto it.
  explicit TViewerWindow(QWidget* parent = nullptr, bool acceptDrops = true);
  ~TViewerWindow() override;

  WindowHandle Handle() const noexcept;
  // Sends a message to the window (a direct call on its thread) and gives the answer.
  std::intptr_t Send(std::uint32_t message, std::uintptr_t wParam = 0, std::intptr_t lParam = 0) const;

  // The engine, for the control and for tests.
  TViewer& Engine() noexcept;
  const TViewer& Engine() const noexcept;

  // After a drop: the first dropped file and its load result.
  std::function<void(const std::string& FileName, int Result)> OnFileDropped;

  // Switches loading dropped files on or off.
  void SetAcceptDroppedFiles(bool on);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  class Host;
  struct State;

  void BarAction(bool vertical, int action);
  void BarReleased(bool vertical);

  std::unique_ptr<Host> host_;
  std::shared_ptr<State> st_;
  std::unique_ptr<MessageWindow> msg_;
  QTimer autoScroll_;
  QPoint pointer_;  // last pointer position in viewport coordinates
  bool settingBars_ = false;
  bool sizePending_ = false;
};

// Colour of a COLORREF-style value (0x00BBGGRR) as the VWM_SETFG / VWM_SETBG messages carry it.
std::uint32_t ColorRefFromRgb(int r, int g, int b);

}  // namespace vel
