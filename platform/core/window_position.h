// Where a window is placed when it is shown; the values of the form settings that status
// displays and dialogs keep.
#pragma once

#include <cstdint>

namespace vel {

enum TPosition : std::uint8_t {
  poDesigned,
  poDefault,
  poDefaultPosOnly,
  poDefaultSizeOnly,
  poScreenCenter,
  poDesktopCenter,
  poMainFormCenter,
  poOwnerFormCenter,
};

// The window of a status display, as the engine side sees it: its placement, its
// three-dimensional look and whether it is shown.  The concrete display's window (a Qt window)
// implements it; the layers below the windows link no widgets.
class TVelFaxStatusForm {
 public:
  virtual ~TVelFaxStatusForm() = default;
  virtual TPosition Position() const = 0;
  virtual void SetPosition(TPosition value) = 0;
  virtual bool Ctl3D() const = 0;
  virtual void SetCtl3D(bool value) = 0;
  virtual bool Visible() const = 0;
  virtual void SetVisible(bool value) = 0;
};

// The window settings a status display keeps (Position, Ctl3D, Visible) and the window they go
// to.  A setter given the stored value does nothing; a new value is stored and, when the window
// exists, given to it.
class StatusDisplaySettings {
 public:
  TVelFaxStatusForm* Form() const noexcept { return form_; }
  void SetForm(TVelFaxStatusForm* form) noexcept { form_ = form; }

  TPosition Position() const noexcept { return position_; }
  void SetPosition(TPosition value) {
    if (value == position_) return;
    position_ = value;
    if (form_) form_->SetPosition(value);
  }
  bool Ctl3D() const noexcept { return ctl3d_; }
  void SetCtl3D(bool value) {
    if (value == ctl3d_) return;
    ctl3d_ = value;
    if (form_) form_->SetCtl3D(value);
  }
  bool Visible() const noexcept { return visible_; }
  void SetVisible(bool value) {
    if (value == visible_) return;
    visible_ = value;
    if (form_) form_->SetVisible(value);
  }

  // When the window exists: the settings := the window's own, through the setters.  All three
  // are read first: a window may change one setting when it is given another.
  void ReadFromForm() {
    if (!form_) return;
    const TPosition position = form_->Position();
    const bool ctl3d = form_->Ctl3D();
    const bool visible = form_->Visible();
    SetPosition(position);
    SetCtl3D(ctl3d);
    SetVisible(visible);
  }

 private:
  TVelFaxStatusForm* form_ = nullptr;
  // No defaults: what a display holds before it reads its window.
  TPosition position_ = poDesigned;
  bool ctl3d_ = false;
  bool visible_ = false;
};

}  // namespace vel
