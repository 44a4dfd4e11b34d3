/*
 * Builds three cover-sheet designs as lists of positioned items and turns a design into the bytes
 * of its files. The design functions append the results of small item builders to a CoverDesign,
 * and CoverDesigns keeps the finished list for the life of the program. GenerateCoverFiles hands
 * one item list to both EncodeCoverTemplate, which serialises it through Encoder, and
 * CoverPreviewBmp, which draws it, so template and picture come from the same data. Nothing here
 * writes to disk; the caller gets names and bytes.
 */
#include "tools/covergen/cover_designs.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>

#include "app/covers/cover_render.h"
#include "platform/core/text.h"

namespace vel::covergen {

namespace {

// Item builders in page coordinates measured from the offset point (98, 98).
CoverItem Text(int x, int y, const std::string& text, const std::string& font, int size, bool bold = false,
               bool italic = false, bool underline = false) {
  CoverItem it;
  it.Kind = 0;
  it.X = x, it.Y = y, it.W = 0, it.H = 0;
  it.Text = text;
  it.FontName = font;
  it.FontSize = size;
  it.Bold = bold, it.Italic = italic, it.Underline = underline;
  return it;
}
// The text stays empty because the item names a value by index, one of the field numbers below,
// instead of carrying its own words.
CoverItem Field(int x, int y, int index, const std::string& font, int size, bool bold = false) {
  CoverItem it = Text(x, y, "", font, size, bold);
  it.Kind = 5;
  it.FieldIndex = index;
  return it;
}
CoverItem Shape(int x, int y, int w, int h, int shape, int fill, int pen, int round = 0) {
  CoverItem it;
  it.Kind = 2;
  it.X = x, it.Y = y, it.W = w, it.H = h;
  // A shape has no lettering, but the encoder writes a font name and size for every item, so both
  // get fixed values here.
  it.FontName = "Arial";
  it.FontSize = 20;
  it.Shape = shape, it.Fill = fill, it.PenWidth = pen, it.RoundPct = round;
  return it;
}
// A zero height with dir 0 makes the horizontal rules of the designs, a zero width with dir 1 the
// vertical one in Memo.
CoverItem Line(int x, int y, int w, int h, int dir, int pen) {
  CoverItem it;
  it.Kind = 3;
  it.X = x, it.Y = y, it.W = w, it.H = h;
  it.FontName = "Arial";
  it.FontSize = 20;
  it.PenWidth = pen, it.LineDir = dir;
  return it;
}
CoverItem Flags(int x, int y, const std::string& font, int size) {
  CoverItem it = Text(x, y, "", font, size);
  it.Kind = 4;
  return it;
}
// Unlike the other text kinds this one needs a real box, since the message is wrapped to its
// width.
CoverItem Message(int x, int y, int w, int h, const std::string& font, int size) {
  CoverItem it = Text(x, y, "", font, size);
  it.Kind = 6;
  it.W = w, it.H = h;
  return it;
}

// Field numbers of the values.
enum { kDate = 0, kTime = 1, kSubject = 2, kToName = 3, kToFax = 4, kFromName = 5, kFromCompany = 6, kFromFax = 7, kFromVoice = 8 };

// The page inside the offset: 1532 wide, 1960 high.
constexpr int kWidth = 1532;
// With the offset of 98 on both sides the area fills the page: 1532 + 2 * 98 = 1728 and 1960 + 2 *
// 98 = 2156, twice the preview's 864 x 1078.
constexpr int kHeight = 1960;

// Classic: a large title over a rule, the addresses as labelled rows, flags, the message.
CoverDesign Classic() {
  CoverDesign d{"qz0001", "Classic: large FAX title, labelled address rows, flags and message", {}};
  auto& v = d.items;
  const std::string f = "Arial";
  v.push_back(Text(0, 0, "FAX", f, 96, true));
  v.push_back(Field(kWidth - 560, 30, kDate, f, 24));
  v.push_back(Field(kWidth - 560, 75, kTime, f, 24));
  v.push_back(Line(0, 150, kWidth, 0, 0, 6));
  struct Row { const char* label; int field; };
  const Row rows[] = {{"To:", kToName}, {"Fax:", kToFax}, {"From:", kFromName}, {"Company:", kFromCompany},
                      {"Fax:", kFromFax}, {"Voice:", kFromVoice}, {"Regarding:", kSubject}};
  int y = 200;
  for (const Row& r : rows) {
    v.push_back(Text(0, y, r.label, f, 28, true));
    v.push_back(Field(300, y, r.field, f, 28));
    y += r.field == kToFax ? 90 : 60;  // a gap between recipient and sender
  }
  v.push_back(Line(0, y + 20, kWidth, 0, 0, 3));
  v.push_back(Flags(0, y + 50, f, 22));
  v.push_back(Line(0, y + 110, kWidth, 0, 0, 3));
  // The message takes the height that is left. Six steps of 60 and one of 90 bring y from 200 to
  // 650, so the box starts at 800 and is 1160 high. Another row above shrinks it without further
  // changes.
  v.push_back(Message(0, y + 150, kWidth, kHeight - (y + 150), "Times New Roman", 28));
  return d;
}

// Banner: a black bar with the title beside it, the addresses in two framed rounded boxes.
CoverDesign Banner() {
  CoverDesign d{"qz0002", "Banner: black bar, recipient and sender in framed boxes", {}};
  auto& v = d.items;
  const std::string f = "Arial";
  v.push_back(Shape(0, 0, kWidth, 60, 0, 2, 1));
  v.push_back(Text(0, 90, "Facsimile", "Times New Roman", 72, true, true));
  v.push_back(Field(kWidth - 560, 110, kDate, f, 24));
  v.push_back(Field(kWidth - 560, 150, kTime, f, 24));
  // The boxes share the width around a gap of 40: (1532 - 40) / 2 = 746, so the second starts at
  // 786 and ends exactly at 1532.
  const int top = 260, boxW = (kWidth - 40) / 2, boxH = 330;
  v.push_back(Shape(0, top, boxW, boxH, 2, 0, 4, 10));
  v.push_back(Shape(boxW + 40, top, boxW, boxH, 2, 0, 4, 10));
  v.push_back(Text(30, top + 25, "To", f, 30, true, false, true));
  v.push_back(Field(30, top + 95, kToName, f, 28));
  v.push_back(Text(30, top + 165, "Fax number", f, 20, true));
  v.push_back(Field(30, top + 200, kToFax, f, 28));
  // The same inner margin of 30 as in the left box: 746 + 40 + 30 = 816.
  const int sx = boxW + 70;
  v.push_back(Text(sx, top + 25, "From", f, 30, true, false, true));
  v.push_back(Field(sx, top + 80, kFromName, f, 26));
  v.push_back(Field(sx, top + 130, kFromCompany, f, 26));
  v.push_back(Text(sx, top + 190, "Fax", f, 20, true));
  v.push_back(Field(sx + 110, top + 185, kFromFax, f, 26));
  v.push_back(Text(sx, top + 245, "Voice", f, 20, true));
  v.push_back(Field(sx + 110, top + 240, kFromVoice, f, 26));
  const int sub = top + boxH + 50;
  v.push_back(Text(0, sub, "Regarding:", f, 28, true));
  v.push_back(Field(220, sub, kSubject, f, 28));
  v.push_back(Flags(0, sub + 70, f, 22));
  v.push_back(Shape(0, sub + 130, kWidth, kHeight - (sub + 130), 0, 0, 2));
  v.push_back(Message(25, sub + 155, kWidth - 50, kHeight - (sub + 180), "Times New Roman", 28));
  v.push_back(Shape(0, kHeight - 60, kWidth, 60, 0, 2, 1));
  return d;
}

// Memo: typewriter lettering, a rule down the left, an ellipse seal with the date.
CoverDesign Memo() {
  CoverDesign d{"qz0003", "Memo: typewriter lettering, a rule down the left and a seal", {}};
  auto& v = d.items;
  const std::string f = "Courier New";
  v.push_back(Line(0, 0, 0, kHeight, 1, 8));
  v.push_back(Text(40, 0, "MEMORANDUM BY FAX", f, 48, true));
  v.push_back(Shape(kWidth - 380, 0, 380, 200, 4, 0, 4));
  v.push_back(Field(kWidth - 320, 65, kDate, "Arial", 18));
  v.push_back(Field(kWidth - 260, 110, kTime, "Arial", 18));
  struct Row { const char* label; int field; };
  const Row rows[] = {{"TO:", kToName}, {"FAX:", kToFax}, {"FROM:", kFromName}, {"FIRM:", kFromCompany},
                      {"FAX:", kFromFax}, {"PHONE:", kFromVoice}, {"RE:", kSubject}};
  int y = 260;
  for (const Row& r : rows) {
    v.push_back(Text(40, y, r.label, f, 26, true));
    v.push_back(Field(260, y, r.field, f, 26));
    y += 55;
  }
  // Items right of the vertical rule start at 40, so widths are cut by 40 to keep the right edge
  // at kWidth.
  v.push_back(Line(40, y + 20, kWidth - 40, 0, 0, 2));
  v.push_back(Flags(40, y + 45, f, 18));
  v.push_back(Line(40, y + 100, kWidth - 40, 0, 0, 2));
  v.push_back(Message(40, y + 140, kWidth - 40, kHeight - (y + 140), f, 24));
  return d;
}

// Appends tagged values to one byte string: a tag byte, then for numbers and texts a payload whose
// size the tag fixes or announces. Take moves the buffer out, so use a new Encoder for the next
// template.
class Encoder {
 public:
  void Tag(int t) { bytes_.push_back(static_cast<char>(t)); }
  // The ranges are signed: 98 becomes 02 62, but 200 no longer fits a signed byte and becomes 03
  // C8 00.
  void Int(std::int32_t v) {
    if (v >= -128 && v <= 127) {
      Tag(2);
      Raw(v, 1);
    } else if (v >= -32768 && v <= 32767) {
      Tag(3);
      Raw(v, 2);
    } else {
      Tag(4);
      Raw(v, 4);
    }
  }
  void Text(const std::string& utf8) {
    // Convert before measuring, because the length prefix counts the bytes written: an e with an
    // acute accent is two bytes in UTF-8 and one in Windows-1252.
    const std::string s = Utf8ToCp1252(utf8);
    if (s.size() <= 255) {
      Tag(6);
      Raw(static_cast<std::int32_t>(s.size()), 1);
    } else {
      Tag(12);
      Raw(static_cast<std::int32_t>(s.size()), 4);
    }
    bytes_ += s;
  }
  void Bool(bool b) { Tag(b ? 9 : 8); }
  std::string Take() { return std::move(bytes_); }

 private:
  // Writes the low n bytes, lowest first, so 1532 in two bytes is FC 05. Higher bytes are dropped
  // without a check; the caller picks an n that holds the value. Going through unsigned keeps the
  // bit pattern of negatives, so -2 in one byte is FE.
  void Raw(std::int32_t v, int n) {
    const auto u = static_cast<std::uint32_t>(v);
    for (int i = 0; i < n; ++i) bytes_.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
  }
  std::string bytes_;
};

}  // namespace

const std::vector<CoverDesign>& CoverDesigns() {
  static const std::vector<CoverDesign> designs{Classic(), Banner(), Memo()};
  return designs;
}

std::string EncodeCoverTemplate(const std::vector<CoverItem>& items) {
  Encoder e;
  for (const CoverItem& it : items) {
    // Tags 1 and 0 bracket an item. The values between carry no names, so their order is the
    // format and must not change. There is no count in front, and an empty list gives an empty
    // string.
    e.Tag(1);
    for (std::int32_t v : {it.Kind, it.X, it.Y, it.W, it.H}) e.Int(v);
    e.Text(it.Text);
    e.Text(it.FontName);
    e.Int(it.FontSize);
    e.Bool(it.Bold);
    e.Bool(it.Italic);
    e.Bool(it.Underline);
    for (std::int32_t v : {it.Shape, it.Fill, it.PenWidth, it.LineDir, it.RoundPct, it.FieldIndex}) e.Int(v);
    e.Tag(0);
  }
  return e.Take();
}

std::string CoverPreviewBmp(const std::vector<CoverItem>& items) {
  TCoverValues values;
  values.DateText = "Monday, 4 January 2027";
  values.TimeText = "10:30";
  values.SubjectText = "Subject of the fax";
  values.ToName = "Recipient's name";
  values.ToFaxNumber = "Recipient's fax number";
  values.FromName = "Your name";
  values.FromCompany = "Your company";
  values.FromFax = "Your fax number";
  values.FromVoice = "Your voice number";
  // Both flags are set so that the preview has them to show.
  values.IsUrgent = true;
  values.IsPleaseReply = true;
  const QString message = QStringLiteral(
      "The message typed in the cover sheet editor is printed here, wrapped to the width of its box.");
  QImage page(kCoverWidth / 2, kCoverHeight / 2, QImage::Format_RGB32);
  page.fill(Qt::white);
  // 3780 dots per metre is about 96 per inch (3780 * 0.0254). It is set before the painter opens,
  // so that the painter starts with this resolution and not the platform's default.
  page.setDotsPerMeterX(3780);
  page.setDotsPerMeterY(3780);
  {
    // The inner scope ends the painter before the page is converted. The final argument, 2,
    // matches the halved page size.
    QPainter canvas(&page);
    PrepareCoverPainter(canvas);
    DrawCoverItems(canvas, items, values, message, 2);
  }
  // A plain threshold turns grey edge pixels fully black or white; a dither pattern would break up
  // small lettering.
  const QImage mono = page.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither | Qt::MonoOnly);
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  mono.save(&buffer, "BMP");
  return std::string(out.constData(), static_cast<std::size_t>(out.size()));
}

std::string CoverDescriptionText(const CoverDesign& design) { return Utf8ToCp1252(design.description) + "\r\n"; }

std::vector<GeneratedFile> GenerateCoverFiles(const CoverDesign& design) {
  return {{design.name + ".fct", EncodeCoverTemplate(design.items)},
          {design.name + ".bmp", CoverPreviewBmp(design.items)},
          {design.name + ".DES", CoverDescriptionText(design)}};
}

}  // namespace vel::covergen
