// A label that word-wraps its caption inside its area, places it as a block, and switches
// bold, italic, underline and the colour in mid-text through backslash mark-up:
//   \\ a backslash   \B \b bold on/off   \I \i italic   \U \u underline (exact case)
//   \N style back    \c<colour> colour   \cN colour back (any case)
//   CR LF, LF CR, CR, LF, \lb  line break ("\lb" any case)
// Text from outside goes through Literal() first, so it shows as written.
#pragma once

#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>
#include <QWidget>
#include <vector>

namespace vel {

enum TPZHorzAlignment { haLeft, haRight, haCenter };
enum TPZVertAlignment { vaTop, vaBottom, vaCenter };

// One piece of text as the layout draws it.
struct TPZRun {
  QString text;
  int x = 0;
  int y = 0;       // top of its line
  bool bold = false;
  bool italic = false;
  bool underline = false;
  QColor colour;
};

class TPZLabel : public QWidget {
 public:
  explicit TPZLabel(QWidget* parent = nullptr);

  const QString& Caption() const noexcept { return caption_; }
  void SetCaption(const QString& c);
  TPZHorzAlignment HorzAlignment() const noexcept { return horz_; }
  void SetHorzAlignment(TPZHorzAlignment v);
  TPZVertAlignment VertAlignment() const noexcept { return vert_; }
  void SetVertAlignment(TPZVertAlignment v);
  bool Transparent() const noexcept { return transparent_; }
  void SetTransparent(bool v);
  // The fill when not transparent, and the font's colour.
  QColor Color() const;
  void SetColor(const QColor& c);
  QColor FontColor() const noexcept { return fontColor_; }
  void SetFontColor(const QColor& c);

  // The caption's mark-up as two-character codes (character 1 and a letter), every line
  // break a line feed.
  static QString TranslateMarkup(const QString& caption);
  // Outside text that shows as written: backslashes doubled, characters 0 and 1 dropped,
  // line breaks (CR, LF) as blanks.
  static QString Literal(const QString& text);

  // Lays the caption out in `area`; draws into `painter` unless it is null; `runs` (when
  // given) receives each piece drawn.  The extent: (0, 0, widest line, lines x line height).
  QRect LayoutCaption(const QString& text, QRect area, QPainter* painter, std::vector<TPZRun>* runs = nullptr) const;
  // The whole paint: fill, measure, place the block, draw.  `runs` as above.
  void PaintLabel(QPainter& p, std::vector<TPZRun>* runs = nullptr) const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  struct FontState {
    bool bold = false, italic = false, underline = false;
    QColor colour;
  };
  FontState BaseState() const;
  QFont FontOf(const FontState& s) const;
  void ApplyCode(QChar code, FontState& s) const;
  int LineWidth(const QString& line, FontState s) const;

  QString caption_;
  TPZHorzAlignment horz_ = haLeft;
  TPZVertAlignment vert_ = vaTop;
  bool transparent_ = true;
  QColor color_;
  QColor fontColor_ = Qt::black;
};

}  // namespace vel
