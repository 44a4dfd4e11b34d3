// A panel that paints bevels, a border and a one-line caption centred in its height: the
// status line of the main window and of the send and preferences dialogs.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

namespace vel {

enum TAlignment { taLeftJustify, taRightJustify, taCenter };
enum TPanelBevel { bvNone, bvLowered, bvRaised };
enum TBorderStyle { bsNone, bsSingle };

class TGraphicPanel : public QWidget {
 public:
  explicit TGraphicPanel(QWidget* parent = nullptr);

  TAlignment Alignment() const noexcept { return alignment_; }
  void SetAlignment(TAlignment v);
  TPanelBevel BevelOuter() const noexcept { return bevelOuter_; }
  void SetBevelOuter(TPanelBevel v);
  TPanelBevel BevelInner() const noexcept { return bevelInner_; }
  void SetBevelInner(TPanelBevel v);
  int BevelWidth() const noexcept { return bevelWidth_; }
  void SetBevelWidth(int v);
  int BorderWidth() const noexcept { return borderWidth_; }
  void SetBorderWidth(int v);
  TBorderStyle BorderStyle() const noexcept { return borderStyle_; }
  void SetBorderStyle(TBorderStyle v);
  // The fill; the palette's button colour until one is set.
  QColor Color() const;
  void SetColor(const QColor& c);
  // Drawn as written: "&" is a character, not a mnemonic.
  const QString& Caption() const noexcept { return caption_; }
  void SetCaption(const QString& c);

  // Paints the panel into `p` on the rectangle (0, 0, width, height).
  void PaintPanel(QPainter& p) const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  TAlignment alignment_ = taCenter;
  TPanelBevel bevelOuter_ = bvRaised;
  TPanelBevel bevelInner_ = bvNone;
  int bevelWidth_ = 1;
  int borderWidth_ = 0;
  TBorderStyle borderStyle_ = bsNone;
  QColor color_;  // invalid: the palette's button colour
  QString caption_;
};

}  // namespace vel
