/*
 * Shows a caption whose backslash mark-up switches style and colour in mid-text. TranslateMarkup
 * first turns the mark-up into two-character codes; LayoutCaption then takes the text word by
 * word, fills lines up to the area's width and draws each line run by run. PaintLabel calls
 * LayoutCaption twice: without a painter to measure the block, then with one to draw it at its
 * aligned place. The font state set by the codes carries on from one line to the next. LineWidth
 * and the drawing loop must step over codes in the same way, or measured and drawn widths drift
 * apart.
 */
#include "app/controls/pz_label.h"

#include <QPainter>

namespace vel {

namespace {

constexpr QChar kCode = QChar(1);
constexpr QChar kLineFeed = QChar(10);

struct Colour {
  const char* name;
  QRgb rgb;
};
// In this order: their codes are "k" onwards.
constexpr Colour kColours[] = {
    {"Black", qRgb(0, 0, 0)},       {"Maroon", qRgb(128, 0, 0)},    {"Green", qRgb(0, 128, 0)},
    {"Olive", qRgb(128, 128, 0)},   {"Navy", qRgb(0, 0, 128)},      {"Purple", qRgb(128, 0, 128)},
    {"Teal", qRgb(0, 128, 128)},    {"Gray", qRgb(128, 128, 128)},  {"Silver", qRgb(192, 192, 192)},
    {"Red", qRgb(255, 0, 0)},       {"Lime", qRgb(0, 255, 0)},      {"Yellow", qRgb(255, 255, 0)},
    {"Blue", qRgb(0, 0, 255)},      {"Fuchsia", qRgb(255, 0, 255)}, {"Aqua", qRgb(0, 255, 255)},
    {"LtGray", qRgb(192, 192, 192)}, {"DkGray", qRgb(128, 128, 128)}, {"White", qRgb(255, 255, 255)},
};

QString Code(char letter) { return QString(kCode) + QChar(letter); }

// The next word of `text` from `pos`: up to and including the first blank or line feed.
QString TakeWord(const QString& text, int& pos) {
  // An empty result means the end of the text and ends LayoutCaption's loop; a lone blank or line
  // feed still comes back as a word of one character.
  if (pos >= text.size()) return {};
  int end = pos;
  while (end < text.size() && text[end] != ' ' && text[end] != kLineFeed) ++end;
  // The blank or line feed stays with its word: "to me" gives "to " and "me", so joined words need
  // no blank put back.
  if (end < text.size()) ++end;
  QString w = text.mid(pos, end - pos);
  pos = end;
  return w;
}

}  // namespace

TPZLabel::TPZLabel(QWidget* parent) : QWidget(parent) { resize(65, 17); }

void TPZLabel::SetCaption(const QString& c) {
  caption_ = c;
  update();
}
void TPZLabel::SetHorzAlignment(TPZHorzAlignment v) {
  if (v == horz_) return;
  horz_ = v;
  update();
}
void TPZLabel::SetVertAlignment(TPZVertAlignment v) {
  if (v == vert_) return;
  vert_ = v;
  update();
}
void TPZLabel::SetTransparent(bool v) {
  if (v == transparent_) return;
  transparent_ = v;
  update();
}
// An invalid colour stands for "none set", so passing one to SetColor goes back to the palette's
// window colour.
QColor TPZLabel::Color() const { return color_.isValid() ? color_ : palette().color(QPalette::Window); }
void TPZLabel::SetColor(const QColor& c) { color_ = c; update(); }
void TPZLabel::SetFontColor(const QColor& c) { fontColor_ = c; update(); }

QString TPZLabel::TranslateMarkup(const QString& caption) {
  QString s = caption;
  // Doubled backslashes are parked as character 0 before the other replacements and come back as
  // one backslash at the end. Otherwise the second backslash of "\\B" would join the "B" and
  // switch bold on instead of showing "\B".
  s.replace(QStringLiteral("\\\\"), QString(QChar(0)));
  s.replace(QStringLiteral("\\B"), Code('d'), Qt::CaseSensitive);
  s.replace(QStringLiteral("\\b"), Code('e'), Qt::CaseSensitive);
  s.replace(QStringLiteral("\\I"), Code('f'), Qt::CaseSensitive);
  s.replace(QStringLiteral("\\i"), Code('g'), Qt::CaseSensitive);
  s.replace(QStringLiteral("\\U"), Code('h'), Qt::CaseSensitive);
  s.replace(QStringLiteral("\\u"), Code('i'), Qt::CaseSensitive);
  s.replace(QStringLiteral("\\N"), Code('j'), Qt::CaseInsensitive);
  char letter = 'k';
  // The letters follow the table's order: 18 colours take "k" to "|". The next character, "}",
  // already means colour back, so a nineteenth colour would collide with it.
  for (const Colour& c : kColours) s.replace(QStringLiteral("\\c") + QLatin1String(c.name), Code(letter++), Qt::CaseInsensitive);
  // This must come after the colours: run earlier, it would eat the start of "\cNavy" and leave
  // "avy" as text.
  s.replace(QStringLiteral("\\cN"), Code('}'), Qt::CaseInsensitive);
  // The two-character breaks go before the lone CR, or CR LF would count as two line breaks.
  s.replace(QStringLiteral("\r\n"), QString(kLineFeed));
  s.replace(QStringLiteral("\n\r"), QString(kLineFeed));
  s.replace(QStringLiteral("\r"), QString(kLineFeed));
  s.replace(QStringLiteral("\\lb"), QString(kLineFeed), Qt::CaseInsensitive);
  s.replace(QChar(0), QChar('\\'));
  return s;
}

QString TPZLabel::Literal(const QString& text) {
  QString out;
  out.reserve(text.size() + 8);
  for (const QChar c : text) {
    // Character 1 would be read as the start of a code, and TranslateMarkup would turn character 0
    // into a backslash.
    if (c == QChar(0) || c == kCode) continue;
    if (c == '\\') out += QStringLiteral("\\\\");
    else if (c == '\r' || c == '\n') out += ' ';
    else out += c;
  }
  return out;
}

TPZLabel::FontState TPZLabel::BaseState() const {
  FontState s;
  s.bold = font().bold();
  s.italic = font().italic();
  s.underline = font().underline();
  s.colour = fontColor_;
  return s;
}

QFont TPZLabel::FontOf(const FontState& s) const {
  QFont f = font();
  f.setBold(s.bold);
  f.setItalic(s.italic);
  f.setUnderline(s.underline);
  return f;
}

void TPZLabel::ApplyCode(QChar code, FontState& s) const {
  // The base is the label's own font and colour, not the state before the last switch: codes do
  // not nest. "j" restores the style and leaves the colour; "}" does the reverse.
  const FontState base = BaseState();
  const char16_t c = code.unicode();
  switch (c) {
    case 'd': s.bold = true; break;
    case 'e': s.bold = false; break;
    case 'f': s.italic = true; break;
    case 'g': s.italic = false; break;
    case 'h': s.underline = true; break;
    case 'i': s.underline = false; break;
    case 'j': s.bold = base.bold; s.italic = base.italic; s.underline = base.underline; break;
    case '}': s.colour = base.colour; break;
    default:
      // The letter's distance from "k" is the index in kColours: "m" gives 2, Green. A letter
      // outside the table changes nothing.
      if (c >= 'k' && c < 'k' + std::size(kColours)) s.colour = QColor::fromRgb(kColours[c - 'k'].rgb);
      break;
  }
}

// Runs of `line`, measured each in the font the codes before it set, starting from `s`.
int TPZLabel::LineWidth(const QString& line, FontState s) const {
  int width = 0;
  int i = 0;
  while (i < line.size()) {
    int end = i;
    while (end < line.size() && line[end] != kCode && line[end] != kLineFeed) ++end;
    // `s` is a copy, so the codes met while measuring do not touch the caller's state.
    if (end > i) width += QFontMetrics(FontOf(s)).horizontalAdvance(line.mid(i, end - i));
    if (end < line.size() && line[end] == kCode) {
      if (end + 1 < line.size()) ApplyCode(line[end + 1], s);
      i = end + 2;
    } else {
      i = end + 1;
    }
  }
  return width;
}

QRect TPZLabel::LayoutCaption(const QString& caption, QRect area, QPainter* painter, std::vector<TPZRun>* runs) const {
  int extentRight = 0, extentBottom = 0;
  const QString text = TranslateMarkup(caption);
  FontState state = BaseState();
  // One height, from the label's own font, serves all lines, so bold or italic runs do not change
  // the spacing.
  const int h = QFontMetrics(font()).height();
  const int w = area.width();
  int left = area.left(), top = area.top();
  const int right = area.left() + area.width();

  int pos = 0;
  QString word = TakeWord(text, pos);
  while (!word.isEmpty()) {
    QString line;
    // A word too wide for a whole line is cut from its end until the front part fits; the tail
    // becomes the next word.
    if (LineWidth(word, state) > w) {
      QString part = word, rest;
      while (!part.isEmpty() && LineWidth(part, state) > w) {
        // Whole characters only: a surrogate pair, or a code with its letter, moves as one.
        int cut = part.size() - 1;
        if (cut > 0 && part[cut].isLowSurrogate() && part[cut - 1].isHighSurrogate()) --cut;
        if (cut > 0 && part[cut - 1] == kCode) --cut;
        rest.prepend(part.mid(cut));
        part.truncate(cut);
      }
      if (part.isEmpty()) {
        // Not even the first character fits, so the whole word goes on a line of its own, too
        // wide. This keeps the loop moving on in a very narrow area.
        line = word;
        word = TakeWord(text, pos);
      } else {
        line = part;
        word = rest;
      }
    } else {
      line = word;
      word = TakeWord(text, pos);
      while (!word.isEmpty() && !line.contains(kLineFeed) && LineWidth(line + word, state) <= w) {
        line += word;
        word = TakeWord(text, pos);
      }
    }
    // Measured with its trailing blank, because PaintLabel's second pass uses this extent as the
    // area: without the blank's width, the line could break earlier there than it did here.
    extentRight = std::max(extentRight, LineWidth(line, state));
    if (!line.isEmpty() && (line.back() == ' ' || line.back() == kLineFeed)) line.chop(1);
    const int lw = LineWidth(line, state);
    int x = left;
    if (horz_ == haRight) x = right - lw;
    else if (horz_ == haCenter) x = (w / 2) - (lw / 2) + left;

    int i = 0;
    while (i < line.size()) {
      int end = i;
      while (end < line.size() && line[end] != kCode && line[end] != kLineFeed) ++end;
      if (end > i) {
        const QString piece = line.mid(i, end - i);
        const QFont f = FontOf(state);
        if (painter) {
          painter->setFont(f);
          painter->setPen(state.colour);
          painter->drawText(QRect(x, top, QFontMetrics(f).horizontalAdvance(piece), h),
                            Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, piece);
        }
        if (runs) runs->push_back({piece, x, top, state.bold, state.italic, state.underline, state.colour});
        x += QFontMetrics(f).horizontalAdvance(piece);
      }
      if (end < line.size() && line[end] == kCode) {
        // This changes the layout's own state, which the following words and lines are measured
        // and drawn with.
        if (end + 1 < line.size()) ApplyCode(line[end + 1], state);
        i = end + 2;
      } else {
        i = end + 1;
      }
    }
    top += h;
    extentBottom += h;
  }
  return QRect(0, 0, extentRight, extentBottom);
}

void TPZLabel::PaintLabel(QPainter& p, std::vector<TPZRun>* runs) const {
  const QRect r(0, 0, width(), height());
  if (!transparent_) p.fillRect(r, Color());
  const QRect e = LayoutCaption(caption_, r, nullptr);
  const int rRight = r.width(), rBottom = r.height();
  int dx = 0, dy = 0;
  if (horz_ == haRight) dx = rRight - e.width();
  else if (horz_ == haCenter) dx = rRight / 2 - e.width() / 2;
  if (vert_ == vaBottom) dy = rBottom - e.height();
  else if (vert_ == vaCenter) dy = rBottom / 2 - e.height() / 2;
  // The block is as wide as its widest line; LayoutCaption aligns the shorter lines inside it. A
  // block taller than the label gets a negative dy when centred or at the bottom, so its first
  // lines start above the label.
  LayoutCaption(caption_, e.translated(dx, dy), &p, runs);
}

void TPZLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  PaintLabel(p);
}

}  // namespace vel
