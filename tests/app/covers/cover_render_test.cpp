// Cover templates written by the test's own encoder of the template format, read and drawn;
// the page's pixels checked at known places and against texts drawn on their own; the APF file
// decoded by libtiff.
#include "app/covers/cover_render.h"

#include <gtest/gtest.h>

#include <QFontInfo>
#include "platform/widgets/testing/qt_app.h"
#include <filesystem>

#include "tests/faxformat/tiff_oracle.h"
#include "tests/faxformat/unpack_fixtures.h"

namespace vel::test {
namespace {

// The QApplication every widget test shares, made when the tests run (not when they are listed).
class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { testing::EnsureQApplication(); }
};
// Registered while the program's globals are set up, before the tests run. GoogleTest takes
// ownership of the environment, so nothing here deletes it.
const auto* const kQt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// ---- the template format, written out by hand ------------------------------------------------

struct Enc {
  // The encoded template so far. The methods append to it and return the encoder, so that calls
  // can be chained in file order.
  std::string bytes;
  Enc& Tag(int t) {
    bytes += static_cast<char>(t);
    return *this;
  }
  // Writes a tag for the width, then the value with its low byte first. Width 0 picks the shortest
  // form that holds the value with its sign: -5 becomes 02 FB and 1000 becomes 03 E8 03.
  Enc& Int(std::int32_t v, int width = 0) {
    if (!width) width = (v >= -128 && v <= 127) ? 1 : (v >= -32768 && v <= 32767) ? 2 : 4;
    Tag(width == 1 ? 2 : width == 2 ? 3 : 4);
    for (int i = 0; i < width; ++i) bytes += static_cast<char>((static_cast<std::uint32_t>(v) >> (8 * i)) & 0xFF);
    return *this;
  }
  // Up to 255 bytes the length fits in one byte after tag 6, so "Hello" becomes 06 05 and its five
  // letters. Longer texts, or `longForm`, use tag 12 and a length of four bytes, low byte first.
  Enc& Text(const std::string& s, bool longForm = false) {
    if (longForm || s.size() > 255) {
      Tag(12);
      for (int i = 0; i < 4; ++i) bytes += static_cast<char>((s.size() >> (8 * i)) & 0xFF);
    } else {
      Tag(6);
      bytes += static_cast<char>(s.size());
    }
    bytes += s;
    return *this;
  }
  // True is tag 9. False can be written with different tags, so that the reader can be tried with
  // each.
  Enc& Bool(bool b, int falseTag = 8) { return Tag(b ? 9 : falseTag); }
  // The fields carry no names, so their order here is the format: tag 1 opens the item, the values
  // follow in a fixed order and tag 0 closes it.
  Enc& Item(const CoverItem& it, int falseTag = 8) {
    Tag(1).Int(it.Kind).Int(it.X).Int(it.Y).Int(it.W).Int(it.H).Text(it.Text).Text(it.FontName).Int(it.FontSize);
    Bool(it.Bold, falseTag).Bool(it.Italic, falseTag).Bool(it.Underline, falseTag);
    return Int(it.Shape).Int(it.Fill).Int(it.PenWidth).Int(it.LineDir).Int(it.RoundPct).Int(it.FieldIndex).Tag(0);
  }
};

CoverItem Item(int kind, int x, int y, int w, int h) {
  CoverItem it;
  it.Kind = kind, it.X = x, it.Y = y, it.W = w, it.H = h;
  it.FontName = "Arial", it.FontSize = 12, it.PenWidth = 1;
  return it;
}

// Draws the items at scale 1 on a fresh page. The painter is ended before the page is returned,
// because an image must not be handed on while a painter is still active on it.
QImage Draw(const std::vector<CoverItem>& items, const TCoverValues& values = {}, const QString& message = {}) {
  QImage page = NewCoverBitmap();
  QPainter p(&page);
  PrepareCoverPainter(p);
  DrawCoverItems(p, items, values, message, 1);
  p.end();
  return page;
}

// Counts a pixel as ink when it is darker than middle grey. The position must lie on the page;
// InkIn clips its rectangle for that reason.
bool Ink(const QImage& page, int x, int y) { return qGray(page.pixel(x, y)) < 128; }

// Clipping to the page lets callers pass rectangles that run past its edges, such as everything
// below a box. QRect's right and bottom are the last pixels inside, hence the <= in both loops.
int InkIn(const QImage& page, const QRect& r) {
  int n = 0;
  for (int y = std::max(0, r.top()); y <= std::min(page.height() - 1, r.bottom()); ++y)
    for (int x = std::max(0, r.left()); x <= std::min(page.width() - 1, r.right()); ++x) n += Ink(page, x, y);
  return n;
}

// `text` drawn alone with the item's font with its top left at (x, y), as the reference.
QImage TextAlone(const std::string& text, int x, int y, int points = 12) {
  QImage page = NewCoverBitmap();
  QPainter p(&page);
  PrepareCoverPainter(p);
  p.setFont(CoverFont("Arial", points, false, false, false));
  // drawText takes the baseline at a point, so the font's ascent is added to put the top of the
  // text at y. The metrics come from the page as device, to match the resolution drawn with.
  p.drawText(QPoint(x, y + QFontMetrics(p.font(), p.device()).ascent()), QString::fromStdString(text));
  p.end();
  return page;
}

// ---- reading ----------------------------------------------------------------------------------

TEST(CoverTemplate, ReadingAsATable) {
  CoverItem a = Item(0, 10, 20, 300, 40);
  a.Text = "Hello";
  // Bold is set on `a` and not on `b`, so the list of flags in each case tells both how many items
  // were read and which ones.
  a.Bold = true;
  CoverItem b = Item(2, -5, 1000, 400, 100);
  b.Italic = true;
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<bool> bold;  // per item read
  } cases[] = {
      {"two items", Enc().Item(a).Item(b).bytes, {true, false}},
      {"false stored as 8, 7 and 0", [&] { Enc e; e.Item(b, 8).Item(b, 7).Item(b, 0); return e.bytes; }(), {false, false, false}},
      {"integer tag 5 ends the template there", [&] {
         // A good item follows the broken one and must not turn up: reading stops at the unknown
         // tag and does not look for the next item.
         Enc e;
         e.Item(a);
         e.Tag(1).Tag(5).bytes += "\x01\x02\x03\x04\x05";
         e.Item(a);
         return e.bytes;
       }(), {true}},
      {"an item cut off", [&] { std::string s = Enc().Item(a).Item(b).bytes; s.resize(s.size() - 3); return s; }(), {true}},
      {"a text longer than the file", [&] {
         // The five integers fill Kind, X, Y, W and H, so the bad length falls on the item's text.
         // It claims 4294967295 bytes where three follow, and the item begun is dropped while the
         // one before it stays.
         Enc e;
         e.Item(a);
         e.Tag(1).Int(0).Int(0).Int(0).Int(0).Int(0).Tag(12).bytes += std::string("\xFF\xFF\xFF\xFF", 4) + "abc";
         return e.bytes;
       }(), {true}},
      {"no end tag", [&] { std::string s = Enc().Item(a).bytes; s.back() = 7; return s; }(), {}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<CoverItem> items = ParseCoverTemplate(c.bytes);
    // Stops here on a wrong count, since the loop below indexes both lists by the same number.
    ASSERT_EQ(items.size(), c.bold.size());
    for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i].Bold, c.bold[i]);
  }
  const auto items = ParseCoverTemplate(Enc().Item(a).Item(b).bytes);
  EXPECT_EQ(items[0].Text, "Hello");
  EXPECT_EQ(items[1].X, -5);
  EXPECT_EQ(items[1].Y, 1000);
  EXPECT_TRUE(items[1].Italic);
  // Windows-1252 text arrives as UTF-8.
  CoverItem m = a;
  // Byte FC is u with diaeresis and 80 is the euro sign in Windows-1252; in UTF-8 they take two
  // and three bytes.
  m.Text = "M\xFCller \x80";
  EXPECT_EQ(ParseCoverTemplate(Enc().Item(m).bytes)[0].Text, "M\xC3\xBCller \xE2\x82\xAC");
}

TEST(CoverTemplate, TheLiberationFontsStandIn) {
  // QFontInfo tells the font really used, not the one asked for, so this test needs the Liberation
  // fonts on the machine.
  EXPECT_EQ(QFontInfo(CoverFont("Arial", 12, false, false, false)).family(), "Liberation Sans");
  EXPECT_EQ(QFontInfo(CoverFont("Times New Roman", 12, false, false, false)).family(), "Liberation Serif");
  EXPECT_EQ(QFontInfo(CoverFont("Courier New", 12, false, false, false)).family(), "Liberation Mono");
}

// ---- drawing ----------------------------------------------------------------------------------

TEST(CoverRender, ShapesAndLinesAtTheirPlaces) {
  // The corner goes by the width and not the height: 25 % of 400 is 100 and 33 % is 132. At 10 %
  // the expected value is 39, not 40, and a negative percentage gives 0.
  EXPECT_EQ(CoverCornerSize(400, 100, 10), 39);
  EXPECT_EQ(CoverCornerSize(400, 100, 25), 100);
  EXPECT_EQ(CoverCornerSize(400, 100, 33), 132);
  EXPECT_EQ(CoverCornerSize(400, 100, -5), 0);

  // Item position (0, 0) lies at page pixel (98, 98), so every expected place below is the item's
  // own plus 98. Direction 2 runs from the bottom left, (98, 148), to the top right, (198, 98).
  CoverItem line = Item(3, 0, 0, 100, 50);
  line.LineDir = 2;
  QImage page = Draw({line});
  EXPECT_TRUE(Ink(page, 98, 148));
  EXPECT_TRUE(Ink(page, 198, 98));
  EXPECT_TRUE(Ink(page, 148, 123));
  EXPECT_FALSE(Ink(page, 98, 98));
  // Both ends are drawn: columns 98 to 198 make 101 pixels for a width of 100.
  EXPECT_EQ(InkIn(page, page.rect()), 101);  // one pixel per column

  for (int dir = 0; dir <= 4; ++dir) {
    // Starts at page pixel (108, 108). Direction 0 is the top edge with 50 + 1 pixels, 1 the left
    // edge with 30 + 1, and 3 the diagonal downwards; 2 was checked above.
    CoverItem l = Item(3, 10, 10, 50, 30);
    l.LineDir = dir;
    const QImage p = Draw({l});
    const int ink = InkIn(p, p.rect());
    switch (dir) {
      case 0: EXPECT_EQ(ink, 51); EXPECT_TRUE(Ink(p, 108, 108) && Ink(p, 158, 108)); break;
      case 1: EXPECT_EQ(ink, 31); EXPECT_TRUE(Ink(p, 108, 108) && Ink(p, 108, 138)); break;
      case 3: EXPECT_TRUE(Ink(p, 108, 108) && Ink(p, 158, 138)); break;
      case 4: EXPECT_EQ(ink, 0); break;  // no such direction
      default: break;
    }
  }

  // A rectangle: its outline on the box's left and top edge, inside its right and bottom edge.
  CoverItem rect = Item(2, 0, 0, 100, 50);
  rect.Shape = 0, rect.Fill = 0;
  page = Draw({rect});
  EXPECT_TRUE(Ink(page, 98, 98) && Ink(page, 197, 98) && Ink(page, 98, 147) && Ink(page, 197, 147));
  // The outline ends at column 197, which is 98 + 100 - 1, whereas a line of the same width
  // reaches 198.
  EXPECT_FALSE(Ink(page, 198, 98));
  EXPECT_FALSE(Ink(page, 130, 120));
  rect.Fill = 2;
  page = Draw({rect});
  EXPECT_TRUE(Ink(page, 130, 120));
  // Fill 7 keeps the fill of the item before it (black here); Fill 1 paints white over ink.
  CoverItem after = Item(2, 200, 0, 100, 50);
  after.Fill = 7;
  // The order in the list matters here, because the second box takes over the fill that the first
  // one left set.
  page = Draw({rect, after});
  EXPECT_TRUE(Ink(page, 330, 120));
  CoverItem black = Item(2, 0, 0, 300, 300), white = Item(2, 50, 50, 100, 100);
  black.Fill = 2, white.Fill = 1, white.Shape = 4;
  page = Draw({black, white});
  EXPECT_FALSE(Ink(page, 98 + 100, 98 + 100));  // the ellipse's centre
  EXPECT_TRUE(Ink(page, 98 + 52, 98 + 52));     // its box's corner stays black

  // A rounded rectangle of corner 100 (400 x 100 at 25 %): the box's corner is free of ink,
  // the middle of its top edge is inked.
  CoverItem round = Item(2, 0, 0, 400, 100);
  round.Shape = 2, round.RoundPct = 25;
  page = Draw({round});
  EXPECT_FALSE(Ink(page, 98, 98));
  // Still outside the curve: the arc has a radius of 50 around (148, 148), and this point is about
  // 57 away from that centre.
  EXPECT_FALSE(Ink(page, 98 + 10, 98 + 10));
  EXPECT_TRUE(Ink(page, 98 + 200, 98));
  EXPECT_TRUE(Ink(page, 98, 98 + 50));
  // Shape 6 draws nothing; Kind 7 is read and not drawn.
  round.Shape = 6;
  EXPECT_EQ(InkIn(Draw({round}), QRect(0, 0, 1728, 2156)), 0);
  CoverItem seven = Item(7, 0, 0, 100, 100);
  seven.Text = "nothing";
  EXPECT_EQ(InkIn(Draw({seven}), QRect(0, 0, 1728, 2156)), 0);
}

TEST(CoverRender, TextsAndValueFieldsAsDrawnAlone) {
  TCoverValues v;
  v.DateText = "March 5, 1998";
  v.ToFaxNumber = "555-0100";
  struct Case {
    int kind;
    std::int32_t field;
    std::string own, want;
  } cases[] = {
      {0, 0, "Hello there", "Hello there"}, {5, 4, "own", "555-0100"}, {5, 9, "own text", "own text"},
      {5, 300, "three hundred", "three hundred"}, {5, 256, "own", "March 5, 1998"},
  };
  // Index 4 gives the fax number and 256 the date, while 9 and 300 have no value and fall back on
  // the item's own text. A Kind 0 item draws its own text.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    CoverItem it = Item(c.kind, 100, 200, 600, 40);
    it.Text = c.own;
    it.FieldIndex = c.field;
    // The item at (100, 200) lands at (198, 298) on the page. Comparing whole pages also catches
    // stray ink elsewhere.
    const QImage page = Draw({it}, v), ref = TextAlone(c.want, 198, 298);
    // Without this, two blank pages would pass as equal.
    EXPECT_GT(InkIn(page, page.rect()), 0);
    EXPECT_EQ(page, ref);
  }
}

TEST(CoverRender, FlagsMarkOnlyTheSetOnes) {
  CoverItem it = Item(4, 0, 500, 1500, 40);
  TCoverValues none;
  // With no flag set even the line of brackets is left out.
  EXPECT_EQ(InkIn(Draw({it}, none), QRect(0, 0, 1728, 2156)), 0);
  TCoverValues v;
  v.IsPleaseReply = true;
  const QImage page = Draw({it}, v);
  const QImage line = TextAlone(kCoverFlagLine, 98, 598);
  const QFont f = CoverFont("Arial", 12, false, false, false);
  // QFontMetrics wants a non-const device and only reads its resolution, so the cast does not
  // change the page.
  const QFontMetrics m(f, &const_cast<QImage&>(page));
  const QString text = QString::fromLatin1(kCoverFlagLine);
  // Between each pair of brackets: ink of the X only for Please Reply (the fourth pair).
  int from = 0;
  for (int pair = 0; pair < 5; ++pair) {
    const int open = text.indexOf('[', from), close = text.indexOf(']', open);
    from = close;
    // The space between the brackets starts after the width of the text up to and including "["
    // and ends one pixel before "]".
    const int x0 = 98 + m.horizontalAdvance(text.left(open + 1)), x1 = 98 + m.horizontalAdvance(text.left(close)) - 1;
    const QRect between(x0, 598, x1 - x0, m.height());
    // Taking away the ink of the bare line leaves only what the mark added, so an unset pair must
    // come out at exactly 0.
    const int extra = InkIn(page, between) - InkIn(line, between);
    if (pair == 3)
      EXPECT_GT(extra, 10) << "no X in the fourth pair";
    else
      EXPECT_EQ(extra, 0) << "pair " << pair;
  }
}

TEST(CoverRender, MessageWrappedCutAtItsBoxWithAmpersandKept) {
  // The box covers columns 98 to 397 and rows 98 to 157 of the page. The checks below look for ink
  // from row 158 down and from column 398 on.
  CoverItem it = Item(6, 0, 0, 300, 60);
  const QString message = QStringLiteral("Tom & Jerry\r\nsecond line of a message that goes on and on past the box");
  const QImage page = Draw({it}, {}, message);
  EXPECT_GT(InkIn(page, QRect(98, 98, 300, 60)), 0);
  EXPECT_EQ(InkIn(page, QRect(0, 98 + 60, 1728, 2156)), 0) << "drawn below the box";
  EXPECT_EQ(InkIn(page, QRect(98 + 300, 0, 1728, 2156)), 0) << "drawn right of the box";
  // The "&" is drawn: the first line equals the words drawn alone.
  const QImage ref = TextAlone("Tom & Jerry", 98, 98);
  const QFontMetrics m(CoverFont("Arial", 12, false, false, false), &const_cast<QImage&>(page));
  // Only the rows above the baseline are compared, which keeps ink of the wrapped second line out
  // of the picture.
  const QRect first(98, 98, 300, m.height() - m.descent());
  EXPECT_EQ(page.copy(first), ref.copy(first));
}

TEST(CoverRender, HostileItemsAreClamped) {
  // X + W is 4000000000, more than a 32-bit int can hold, so the right edge cannot be worked out
  // from the raw values in that type.
  CoverItem huge = Item(2, 2000000000, -2000000000, 2000000000, 2000000000);
  huge.PenWidth = 1000000, huge.Fill = 2;
  CoverItem font = Item(0, 0, 0, 10, 10);
  font.FontSize = 2000000000;
  font.Text = "big";
  EXPECT_NO_THROW(Draw({huge, font}));
  TCoverValues v;
  QImage page = NewCoverBitmap();
  QPainter p(&page);
  PrepareCoverPainter(p);
  EXPECT_NO_THROW(DrawCoverItems(p, {Item(3, 0, 0, 100, 100)}, v, {}, 0));  // scale 0 counts as 1
}

TEST(CoverRender, SavedPageDecodesToTheFullPage) {
  TempDir dir;
  CoverItem rect = Item(2, 0, 0, 200, 100);
  rect.Fill = 2;
  const std::string fct = dir.Write("t.fct", [&] {
    const std::string b = Enc().Item(rect).bytes;
    return Bytes(b.begin(), b.end());
  }());
  std::string result;
  // The path written comes back in `result`, which the checks below then open.
  RenderCoverSheet(dir.File("c.apf"), fct, {}, {}, result, dir.File(""));
  EXPECT_EQ(result, dir.File("c.apf"));
  const APFPageDecoded d = DecodeAPFPageWithLibtiff(result, 1);
  ASSERT_TRUE(d.image.ok) << d.image.messages;
  EXPECT_EQ(d.width, 1728);
  EXPECT_EQ(d.lines, 2156);
  // Eight pixels share a byte with the leftmost in the highest bit, and a set bit is ink. For x =
  // 198 that is byte 24, shifted right by 1.
  const auto ink = [&](int x, int y) { return bool((d.image.row(y)[x >> 3] >> (7 - (x & 7))) & 1); };
  // The last pixel of the last row is black although no item reaches it; the renderer sets it on a
  // blank page too.
  EXPECT_TRUE(ink(1727, 2155));
  EXPECT_TRUE(ink(98 + 100, 98 + 50));
  // The box ends at column 297, so column 348 is outside it.
  EXPECT_FALSE(ink(98 + 250, 98 + 50));
  // A missing template gives a blank page with only that pixel.
  RenderCoverSheet(dir.File("blank.apf"), dir.File("none.fct"), {}, {}, result, dir.File(""));
  const APFPageDecoded b = DecodeAPFPageWithLibtiff(result, 1);
  int n = 0;
  for (int y = 0; y < b.lines; ++y)
    for (int x = 0; x < b.width; ++x) n += (b.image.row(y)[x >> 3] >> (7 - (x & 7))) & 1;
  EXPECT_EQ(n, 1);
}

TEST(CoverRender, NextCoverNameSkipsEitherFileInAnyCase) {
  TempDir dir;
  // A number is taken when either of its two files exists: 0 and 2 by a page file, 1 by the .fcd
  // alone, which leaves 3.
  dir.Write("COV00000.APF", {});
  dir.Write("cov00001.fcd", {});
  dir.Write("Cov00002.Apf", {});
  EXPECT_EQ(NextCoverFaxName(dir.File("")), dir.File("COV00003.APF"));
  std::string result;
  // With an empty output name the renderer picks the next free one itself. It is 3 again, because
  // asking for the name above created no file.
  RenderCoverSheet("", dir.File("none.fct"), {}, {}, result, dir.File(""));
  EXPECT_EQ(result, dir.File("COV00003.APF"));
  EXPECT_TRUE(std::filesystem::exists(result));
}

}  // namespace
}  // namespace vel::test
