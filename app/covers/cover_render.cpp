#include "app/covers/cover_render.h"

#include <QFontMetrics>
#include <algorithm>
#include <set>

#include "faxformat/components/fax_converter.h"
#include "platform/core/errors.h"
#include "platform/core/program_folder.h"

namespace vel {

namespace {

// What a page can show: positions and sizes within a few pages' reach, fonts and pens no
// larger than the page, so a hostile template can never ask for absurd work.
constexpr std::int32_t kMaxCoord = 4 * kCoverHeight;
constexpr std::int32_t kMaxFontPoints = 1000;
constexpr std::int32_t kMaxPen = 200;

std::int32_t Clamp(std::int64_t v, std::int32_t lo, std::int32_t hi) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, lo, hi));
}

QString Text(const std::string& utf8) { return QString::fromUtf8(utf8.data(), static_cast<int>(utf8.size())); }

// The text of a value field: the field its number selects, else the item's own text.
const std::string& FieldText(const CoverItem& it, const TCoverValues& v) {
  switch (it.FieldIndex & 0xFF) {
    case 0: return v.DateText;
    case 1: return v.TimeText;
    case 2: return v.SubjectText;
    case 3: return v.ToName;
    case 4: return v.ToFaxNumber;
    case 5: return v.FromName;
    case 6: return v.FromCompany;
    case 7: return v.FromFax;
    case 8: return v.FromVoice;
    default: return it.Text;
  }
}

// A text with its top left corner at (x, y).
void DrawTextAt(QPainter& canvas, int x, int y, const QString& text) {
  const QFontMetrics m(canvas.font(), canvas.device());
  canvas.drawText(QPoint(x, y + m.ascent()), text);
}

}  // namespace

QImage NewCoverBitmap() {
  QImage page(kCoverWidth, kCoverHeight, QImage::Format_RGB32);
  page.fill(Qt::white);
  page.setDotsPerMeterX(3780);  // 96 pixels per inch
  page.setDotsPerMeterY(3780);
  return page;
}

QFont CoverFont(const std::string& name, int points, bool bold, bool italic, bool underline) {
  QFont f(Text(name));
  // Points as pixels at 96 per inch, rounded as the system rounds a point size.
  f.setPixelSize(std::max(1, (points * 96 + 36) / 72));
  f.setBold(bold);
  f.setItalic(italic);
  f.setUnderline(underline);
  f.setStyleStrategy(QFont::NoAntialias);
  f.setHintingPreference(QFont::PreferFullHinting);
  return f;
}

void PrepareCoverPainter(QPainter& canvas) {
  canvas.setRenderHint(QPainter::Antialiasing, false);
  canvas.setRenderHint(QPainter::TextAntialiasing, false);
  canvas.setRenderHint(QPainter::SmoothPixmapTransform, false);
  canvas.setPen(QPen(Qt::black, 1));
  canvas.setBrush(Qt::NoBrush);
  canvas.setFont(CoverFont("Arial", 20, false, false, false));
}

int CoverCornerSize(std::int32_t w, std::int32_t h, std::int32_t roundPct) {
  // Extended precision, as the corner sizes of the templates were always computed.
  const long double c = static_cast<long double>(std::max(w, h)) * (static_cast<long double>(roundPct) * 0.01L);
  if (!(c > 0)) return 0;
  return static_cast<int>(std::min<long double>(c, 1e9L));
}

void DrawCoverItems(QPainter& canvas, const std::vector<CoverItem>& items, const TCoverValues& values,
                    const QString& message, int scale) {
  if (scale < 1) scale = 1;
  for (const CoverItem& raw : items) {
    const std::int32_t X = Clamp(raw.X / scale, -kMaxCoord, kMaxCoord), Y = Clamp(raw.Y / scale, -kMaxCoord, kMaxCoord);
    const std::int32_t W = Clamp(raw.W / scale, -kMaxCoord, kMaxCoord), H = Clamp(raw.H / scale, -kMaxCoord, kMaxCoord);
    const int points = Clamp(raw.FontSize / scale, 1, kMaxFontPoints);
    const int pen = Clamp(raw.PenWidth / scale, 0, kMaxPen);
    const int L = X + kCoverOffset, T = Y + kCoverOffset, R = X + W + kCoverOffset, B = Y + H + kCoverOffset;
    const auto setFont = [&] { canvas.setFont(CoverFont(raw.FontName, points, raw.Bold, raw.Italic, raw.Underline)); };
    switch (raw.Kind) {
      case 0:
      case 1:
      case 5:
        setFont();
        canvas.setBackgroundMode(Qt::TransparentMode);
        DrawTextAt(canvas, L, T, Text(raw.Kind == 5 ? FieldText(raw, values) : raw.Text));
        break;
      case 4: {
        const bool flags[] = {values.IsUrgent, values.IsForReview, values.IsPleaseComment, values.IsPleaseReply,
                              values.IsPleaseRecycle};
        if (std::none_of(std::begin(flags), std::end(flags), [](bool b) { return b; })) break;
        setFont();
        canvas.setBackgroundMode(Qt::TransparentMode);
        const QString line = QString::fromLatin1(kCoverFlagLine);
        DrawTextAt(canvas, L, T, line);
        const QFontMetrics m(canvas.font(), canvas.device());
        int bracket = -1;
        for (bool set : flags) {
          bracket = line.indexOf('[', bracket + 1);
          if (set) DrawTextAt(canvas, L + m.horizontalAdvance(line.left(bracket + 1)), T, QStringLiteral("X"));
        }
        break;
      }
      case 6: {
        setFont();
        canvas.setBackgroundMode(Qt::TransparentMode);
        // Word-wrapped from the top left, cut at the box; an "&" is drawn as typed.
        const QRect box(QPoint(std::min(L, R), std::min(T, B)), QPoint(std::max(L, R) - 1, std::max(T, B) - 1));
        canvas.save();
        canvas.setClipRect(box);
        canvas.drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, message);
        canvas.restore();
        break;
      }
      case 2: {
        canvas.setPen(QPen(Qt::black, pen, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
        canvas.setCompositionMode(QPainter::CompositionMode_SourceOver);
        if (raw.Fill == 0) canvas.setBrush(Qt::NoBrush);
        if (raw.Fill == 1) canvas.setBrush(Qt::white);
        if (raw.Fill == 2) canvas.setBrush(Qt::black);
        // The box's right and bottom edges are outside it, as in the template's own geometry: a
        // one-pixel outline runs along L and T and along R - 1 and B - 1.
        const QRect box(std::min(L, R), std::min(T, B), std::abs(R - L) - 1, std::abs(B - T) - 1);
        if (raw.Shape == 0 || raw.Shape == 1) {
          canvas.drawRect(box);
        } else if (raw.Shape == 2 || raw.Shape == 3) {
          const int c = CoverCornerSize(W, H, raw.RoundPct);
          canvas.drawRoundedRect(box, c / 2.0, c / 2.0, Qt::AbsoluteSize);
        } else if (raw.Shape == 4 || raw.Shape == 5) {
          canvas.drawEllipse(box);
        }
        break;
      }
      case 3:
        canvas.setPen(QPen(Qt::black, pen, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
        switch (raw.LineDir) {
          case 0: canvas.drawLine(L, T, R, T); break;
          case 1: canvas.drawLine(L, T, L, B); break;
          case 2: canvas.drawLine(L, B, R, T); break;
          case 3: canvas.drawLine(L, T, R, B); break;
          default: break;
        }
        break;
      default:
        break;  // read, not drawn
    }
  }
}

void DrawCoverTemplate(QPainter& canvas, const std::string& path, const TCoverValues& values, const QString& message,
                       int scale) {
  DrawCoverItems(canvas, ReadCoverTemplate(path), values, message, scale);
}

std::string NextCoverFaxName(const std::string& sendDir) {
  // A name is taken in any case, by its picture or by its data file.
  const std::set<std::string> taken = FolderNamesUpper(sendDir.empty() ? "." : sendDir);
  char digits[8];
  for (int n = 0; n <= 99999; ++n) {
    std::snprintf(digits, sizeof digits, "%05d", n);
    const std::string base = std::string("COV") + digits;
    if (taken.count(base + ".APF") || taken.count(base + ".FCD")) continue;
    return sendDir + base + ".APF";
  }
  return {};
}

void SaveCoverAPF(const std::string& output, QImage& page, std::string& result, const std::string& sendDir) {
  TVelFaxConverter converter;
  converter.SetOptions(coYield);
  converter.SetResolution(frHigh);
  // The page is already a whole fax line wide: the converter's default margin of 50 would push
  // its right 50 pixels off the line.
  converter.SetLeftMargin(0);
  const std::string name = output.empty() ? NextCoverFaxName(sendDir) : output;
  if (name.empty()) RaiseForCode(-6010);  // every cover name is taken
  converter.SetOutFileName(name);
  page.setPixel(kCoverWidth - 1, kCoverHeight - 1, qRgb(0, 0, 0));
  // The page as the converter takes it: one bit a pixel, ink where the drawing is dark.
  QImage mono = page.convertToFormat(QImage::Format_Grayscale8).convertToFormat(QImage::Format_Mono, Qt::ThresholdDither);
  converter.ConvertBitmapToAPF(mono);
  result = converter.OutFileName();
}

void RenderCoverSheet(const std::string& output, const std::string& templatePath, const TCoverValues& values,
                      const QString& message, std::string& result, const std::string& sendDir) {
  QImage page = NewCoverBitmap();
  {
    QPainter canvas(&page);
    PrepareCoverPainter(canvas);
    DrawCoverTemplate(canvas, templatePath, values, message, 1);
  }
  SaveCoverAPF(output, page, result, sendDir);
}

}  // namespace vel
