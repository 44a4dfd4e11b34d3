// TVelFaxViewer: the control that puts a fax viewer on a form.  Its child window is a
// TViewerWindow ("velViewer"); the control keeps the viewer's settings as properties, pushes
// them with VWM_ messages when a property changes, turns the engine's two notifications into
// events (it sets itself as the window's default procedure) and throws the exception of the
// shared family (platform/core/errors.h) for every negative result it looks at, except while
// loading from saved settings.
//
// Dropped files: the control takes over the name of a dropped file that replaced the fax
// shown (FileName, PageRotation 0, factors 1) and then raises OnDropFile with it; a drop that
// fails with -2 or -8001 (the fax shown stays) changes nothing.  AcceptDragged False refuses
// drops.
#pragma once

#include <QColor>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>

#include "faxformat/components/fax_unpacker.h"  // TAutoScaleMode
#include "faxview/viewer_core/viewer_messages.h"
#include "faxview/viewer_window.h"

namespace vel {

enum TBorderStyle : std::uint8_t { bsNone, bsSingle };

// Cursor numbers of the BusyCursor property.
using TCursor = int;
inline constexpr TCursor crDefault = 0;
inline constexpr TCursor crArrow = -2;
inline constexpr TCursor crCross = -3;
inline constexpr TCursor crIBeam = -4;
inline constexpr TCursor crHourGlass = -11;
inline constexpr TCursor crNo = -18;
inline constexpr TCursor crAppStart = -19;
inline constexpr TCursor crHandPoint = -21;
// The Qt cursor shape shown for a cursor number (the arrow for unknown numbers).
Qt::CursorShape CursorShapeOf(TCursor cursor);

class TVelCustomFaxViewer;
using TViewerFileDropEvent = std::function<void(TVelCustomFaxViewer* Sender, const std::string& FileName)>;
using TNotifyEvent = std::function<void(TVelCustomFaxViewer* Sender)>;
using TViewerErrorEvent = std::function<void(TVelCustomFaxViewer* Sender, int ErrorCode)>;

class TVelCustomFaxViewer : public QWidget {
 public:
  explicit TVelCustomFaxViewer(QWidget* parent = nullptr);
  ~TVelCustomFaxViewer() override;

  // ---- properties ----
  TBorderStyle BorderStyle() const noexcept { return BorderStyle_; }
  void SetBorderStyle(TBorderStyle v);
  QColor FGColor() const noexcept { return FGColor_; }
  void SetFGColor(const QColor& v);
  QColor BGColor() const noexcept { return BGColor_; }
  void SetBGColor(const QColor& v);
  bool Scaling() const noexcept { return Scaling_; }
  void SetScaling(bool v);
  std::uint32_t HorizMult() const noexcept { return HorizMult_; }
  std::uint32_t HorizDiv() const noexcept { return HorizDiv_; }
  std::uint32_t VertMult() const noexcept { return VertMult_; }
  std::uint32_t VertDiv() const noexcept { return VertDiv_; }
  // A factor of 0 is ignored.
  void SetHorizMult(std::uint32_t v) { SetFactor(HorizMult_, v); }
  void SetHorizDiv(std::uint32_t v) { SetFactor(HorizDiv_, v); }
  void SetVertMult(std::uint32_t v) { SetFactor(VertMult_, v); }
  void SetVertDiv(std::uint32_t v) { SetFactor(VertDiv_, v); }
  TAutoScaleMode AutoScaleMode() const noexcept { return AutoScaleMode_; }
  void SetAutoScaleMode(TAutoScaleMode v);
  bool WhitespaceCompression() const noexcept { return WhitespaceCompression_; }
  void SetWhitespaceCompression(bool v);
  std::uint32_t WhitespaceFrom() const noexcept { return WhitespaceFrom_; }
  void SetWhitespaceFrom(std::uint32_t v);
  std::uint32_t WhitespaceTo() const noexcept { return WhitespaceTo_; }
  void SetWhitespaceTo(std::uint32_t v);
  std::uint32_t HorizScroll() const noexcept { return HorizScroll_; }
  void SetHorizScroll(std::uint32_t v);
  std::uint32_t VertScroll() const noexcept { return VertScroll_; }
  void SetVertScroll(std::uint32_t v);
  const std::string& FileName() const noexcept { return FileName_; }
  void SetFileName(const std::string& v);
  bool AcceptDragged() const noexcept { return AcceptDragged_; }
  void SetAcceptDragged(bool v);
  bool LoadWholeFax() const noexcept { return LoadWholeFax_; }
  void SetLoadWholeFax(bool v);
  std::uint8_t PageRotation() const noexcept { return PageRotation_; }
  void SetPageRotation(std::uint8_t v);
  TCursor BusyCursor() const noexcept { return BusyCursor_; }
  void SetBusyCursor(TCursor v);

  TViewerFileDropEvent OnDropFile;
  TNotifyEvent OnPageChange;
  TViewerErrorEvent OnViewerError;

  // ---- reading properties and methods ----
  int PageCount() const;
  int CurrentPage() const;
  void SetCurrentPage(int n);
  int PageImageWidth() const;
  void StartViewUpdate();
  void EndViewUpdate();
  void GoFirstPage();
  void GoLastPage();
  void GoNextPage();
  void GoPreviousPage();
  void GetViewScale(TViewScale& scale) const;
  virtual void DispatchFileDrop();

  // Loading from saved settings: failures do not throw while it is set.
  void SetLoading(bool loading) noexcept { Loading_ = loading; }
  bool Loading() const noexcept { return Loading_; }

  TViewerWindow* Window() const noexcept { return Window_; }

 private:
  std::intptr_t Send(std::uint32_t message, std::uintptr_t wParam = 0, std::intptr_t lParam = 0) const;
  void Raise(std::intptr_t code) const;
  void SetFactor(std::uint32_t& field, std::uint32_t v);
  void SendScale();
  void SendWhitespace();
  std::uint32_t AutoScaleFlags() const noexcept;
  // The window's default procedure: the two notifications become events.
  std::intptr_t HandleMessage(WindowHandle h, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);
  void HandleFileDropped(const std::string& name, int result);

  TBorderStyle BorderStyle_ = bsSingle;
  QColor FGColor_ = Qt::black;
  QColor BGColor_ = Qt::white;
  bool Scaling_ = false;
  std::uint32_t HorizMult_ = 1, HorizDiv_ = 1, VertMult_ = 1, VertDiv_ = 1;
  TAutoScaleMode AutoScaleMode_ = asDoubleHeight;
  bool WhitespaceCompression_ = false;
  std::uint32_t WhitespaceFrom_ = 0, WhitespaceTo_ = 0;
  std::uint32_t HorizScroll_ = 8, VertScroll_ = 8;
  std::string FileName_;
  bool AcceptDragged_ = true;
  bool LoadWholeFax_ = false;
  std::uint8_t PageRotation_ = 0;
  TCursor BusyCursor_ = crDefault;
  bool Loading_ = false;
  TViewerWindow* Window_ = nullptr;
  WindowProc proc_;
};

// The published face; it adds nothing.
class TVelFaxViewer : public TVelCustomFaxViewer {
 public:
  using TVelCustomFaxViewer::TVelCustomFaxViewer;
};

}  // namespace vel
