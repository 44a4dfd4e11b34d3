// TPZLabel: the mark-up, the line layout as tables of runs (Liberation Sans metrics), the
// placement of the block, one pixel check per style, and the literal form of outside text.
#include "app/controls/pz_label.h"

#include <gtest/gtest.h>

#include <QFontInfo>
#include <QImage>
#include <QPainter>

#include "platform/widgets/testing/qt_app.h"

namespace vel {
namespace {

// Paints a label into an off-screen image and compares the runs that PaintLabel reports with
// tables of expected ones. A table row gives a run's text, line and style but no position:
// ExpectRuns works out x and y from the font's own metrics and the two placement functions it is
// given. A test first sets size, alignment and caption on the shared label_, then ExpectRuns
// paints through Layout and compares. Some tests read the painted pixels instead, for the
// background and the drawn styles.
struct WantRun {
  QString text;
  int line;          // 0-based line
  bool bold = false;
  bool italic = false;
  bool underline = false;
  QRgb colour = qRgb(0, 0, 0);
};

class PZLabelTest : public ::testing::Test {
 protected:
  // Declared before font_ and label_ because members are built in that order: Qt needs the
  // application object before fonts and widgets. SetUp would be too late for this, as it runs
  // after the members exist.
  struct AppFirst {
    AppFirst() { testing::EnsureQApplication(); }
  } appFirst_;

  void SetUp() override {
    font_ = QFont("Liberation Sans");
    font_.setPixelSize(11);
    // QFont takes any family name and quietly substitutes another; QFontInfo names the family
    // really matched. The skip leaves SetUp and keeps the test body from running.
    if (QFontInfo(font_).family() != "Liberation Sans") GTEST_SKIP() << "Liberation Sans is not installed";
    label_.setFont(font_);
    label_.resize(200, 60);
  }

  // Measures with a copy of font_ in the run's own weight and slant, since bold text is usually
  // wider and moves the runs after it. Underline needs no parameter because it does not change the
  // advance.
  int Width(const QString& s, bool bold = false, bool italic = false) const {
    QFont f = font_;
    f.setBold(bold);
    f.setItalic(italic);
    return QFontMetrics(f).horizontalAdvance(s);
  }
  int LineHeight() const { return QFontMetrics(font_).height(); }

  // The image is only there to give the painter a device, so it is not filled and its pixels are
  // not read. Caption, size and alignment must be set before the call.
  std::vector<TPZRun> Layout() const {
    std::vector<TPZRun> runs;
    QImage img(label_.size(), QImage::Format_RGB32);
    QPainter p(&img);
    label_.PaintLabel(p, &runs);
    return runs;
  }

  // Checks the runs' texts, lines and styles; x follows from the widths of the runs before
  // on the same line, starting at `lineStart(line)`.
  void ExpectRuns(const std::vector<WantRun>& want, const std::function<int(int line, int width)>& lineStart,
                  const std::function<int(int lines)>& blockTop = [](int) { return 0; }) const {
    const std::vector<TPZRun> got = Layout();
    // Guards the indexing of got below. An ASSERT returns from this helper only, so the calling
    // test goes on to its next row.
    ASSERT_EQ(want.size(), got.size()) << Dump(got);
    const int lines = want.empty() ? 0 : want.back().line + 1;
    for (std::size_t i = 0; i < want.size(); ++i) {
      int lineWidth = 0, before = 0;
      // Adds up the whole line for the alignment and, apart from it, the runs before run i. For
      // "one ", bold "two ", "three", the last run has before = Width("one ") + Width("two ",
      // true).
      for (std::size_t j = 0; j < want.size(); ++j) {
        if (want[j].line != want[i].line) continue;
        const int w = Width(want[j].text, want[j].bold, want[j].italic);
        if (j < i) before += w;
        lineWidth += w;
      }
      EXPECT_EQ(want[i].text, got[i].text) << "run " << i << Dump(got);
      EXPECT_EQ(want[i].bold, got[i].bold) << "run " << i;
      EXPECT_EQ(want[i].italic, got[i].italic) << "run " << i;
      EXPECT_EQ(want[i].underline, got[i].underline) << "run " << i;
      EXPECT_EQ(want[i].colour, got[i].colour.rgb()) << "run " << i;
      EXPECT_EQ(lineStart(want[i].line, lineWidth) + before, got[i].x) << "run " << i << Dump(got);
      // Each line is expected to take the height of the plain font, whatever styles are on it.
      EXPECT_EQ(blockTop(lines) + want[i].line * LineHeight(), got[i].y) << "run " << i;
    }
  }

  // Text for failure messages; the brackets make leading and trailing blanks visible.
  static std::string Dump(const std::vector<TPZRun>& runs) {
    std::string s;
    for (const TPZRun& r : runs) s += "\n  [" + r.text.toStdString() + "] x=" + std::to_string(r.x) + " y=" + std::to_string(r.y);
    return s;
  }

  QFont font_;
  TPZLabel label_;
};

auto AtLeft = [](int, int) { return 0; };

TEST_F(PZLabelTest, StyleCodesAndEscapedBackslashes) {
  struct Case { QString caption; std::vector<WantRun> runs; };
  // An upper-case code switches a style on, its lower-case form switches it off, and \N resets
  // all. Colour names match in any case, and the name wins over the short reset: \cnavy gives
  // navy, not \cn followed by "avy". A blank after a code belongs to the text, so "\cRED r" draws
  // " r". An unknown code such as \x stays visible.
  const Case cases[] = {
      {"one \\Btwo \\bthree", {{"one ", 0}, {"two ", 0, true}, {"three", 0}}},
      {"\\\\B stays", {{"\\B stays", 0}}},
      {"\\Ia\\i\\Ub\\u", {{"a", 0, false, true}, {"b", 0, false, false, true}}},
      {"\\B\\I\\Uall\\N plain", {{"all", 0, true, true, true}, {" plain", 0}}},
      {"\\Bx\\ny", {{"x", 0, true}, {"y", 0}}},  // backslash n is the style reset, no break
      {"\\cRED r\\cn k \\cnavy n\\cN", {{" r", 0, false, false, false, qRgb(255, 0, 0)}, {" k ", 0}, {" n", 0, false, false, false, qRgb(0, 0, 128)}}},
      {"\\cLtGray g\\cDkGray d", {{" g", 0, false, false, false, qRgb(192, 192, 192)}, {" d", 0, false, false, false, qRgb(128, 128, 128)}}},
      {"\\b\\x", {{"\\x", 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption.toStdString());
    label_.SetCaption(c.caption);
    ExpectRuns(c.runs, AtLeft);
  }
}

TEST_F(PZLabelTest, LineBreaksAndWrapping) {
  label_.resize(80, 60);
  struct Case { QString caption; std::vector<WantRun> runs; };
  const Case cases[] = {
      {"one\\lbtwo", {{"one", 0}, {"two", 1}}},
      {"one\\LBtwo", {{"one", 0}, {"two", 1}}},
      {"one\r\ntwo", {{"one", 0}, {"two", 1}}},
      {"one\n\rtwo", {{"one", 0}, {"two", 1}}},
      {"one\rtwo\nthree", {{"one", 0}, {"two", 1}, {"three", 2}}},
      {"a\r\n\r\nb", {{"a", 0}, {"b", 2}}},
      // Wrapped at the blank after the last word that fits (80 pixels).
      {"Page 3 of 12 received", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption.toStdString());
    label_.SetCaption(c.caption);
    // A row without runs is the one whose split depends on the font, so it is computed below.
    if (!c.runs.empty()) {
      ExpectRuns(c.runs, AtLeft);
      continue;
    }
    // The expected split, from the words' widths: greedy, a trailing blank counts.
    const QStringList words = {"Page ", "3 ", "of ", "12 ", "received"};
    std::vector<WantRun> want;
    QString line;
    int n = 0;
    for (const QString& w : words) {
      // A line of exactly 80 pixels still fits. The isEmpty test keeps a first word that is too
      // wide from producing an empty line before it.
      if (!line.isEmpty() && Width(line + w) > 80) {
        // The blank at the break is not drawn: a line gathered as "Page 3 of " is expected as
        // "Page 3 of".
        want.push_back({line.endsWith(' ') ? line.chopped(1) : line, n++});
        line.clear();
      }
      line += w;
    }
    want.push_back({line, n});
    // With narrower metrics the caption could fit on one line, and the row would then pass without
    // testing any wrap.
    ASSERT_GE(want.size(), 2u) << "the caption is meant to wrap";
    ExpectRuns(want, AtLeft);
  }
}

TEST_F(PZLabelTest, AWordWiderThanTheControlBreaksBetweenWholeCharacters) {
  label_.resize(40, 80);
  const QString word = "abcdefghijklmnop";
  label_.SetCaption(word);
  std::vector<WantRun> want;
  QString rest = word;
  int line = 0;
  while (!rest.isEmpty()) {
    // Starts from the whole rest and shortens it until it fits in 40 pixels. At least one
    // character is always taken, so the outer loop ends.
    int n = rest.size();
    while (n > 1 && Width(rest.left(n)) > 40) --n;
    want.push_back({rest.left(n), line++});
    rest = rest.mid(n);
  }
  ASSERT_GE(want.size(), 2u);
  ExpectRuns(want, AtLeft);

  // Not even the first character fits: the word is drawn whole on its own line.
  label_.resize(3, 40);
  // The blank between the words goes with the break, so the second run is "no" and not " no".
  label_.SetCaption("Wide no");
  ExpectRuns({{"Wide", 0}, {"no", 1}}, AtLeft);

  // Characters outside the basic plane are never split.
  label_.resize(30, 200);
  // Each four-byte UTF-8 sequence becomes a surrogate pair, which is two QChars, so a cut counted
  // in QChars could land inside a character.
  label_.SetCaption(QString::fromUtf8("\xF0\x9F\x93\xA0\xF0\x9F\x93\xA0\xF0\x9F\x93\xA0\xF0\x9F\x93\xA0\xF0\x9F\x93\xA0"));
  for (const TPZRun& r : Layout()) {
    ASSERT_FALSE(r.text.isEmpty());
    EXPECT_FALSE(r.text.front().isLowSurrogate()) << "a run starts inside a character";
    EXPECT_FALSE(r.text.back().isHighSurrogate()) << "a run ends inside a character";
  }

  // A style code at the cut moves as a whole with the rest of the word: the cut falls
  // right at the code, and the letters after it are bold, none of them shown as the code.
  label_.resize(Width("abcdefg"), 80);
  label_.SetCaption("abcdefg\\Bhijklmnop");
  QString all;
  // The bold rest may wrap again, so the check does not count runs: the run starting with "a" is
  // plain, each other one is bold, and the joined text shows that no letter is lost and no code is
  // drawn.
  for (const TPZRun& r : Layout()) {
    all += r.text;
    EXPECT_EQ(r.text.startsWith("a"), !r.bold) << r.text.toStdString();
  }
  EXPECT_EQ("abcdefghijklmnop", all);
}

TEST_F(PZLabelTest, CentredBlockAndCentredLines) {
  label_.resize(200, 60);
  label_.SetHorzAlignment(haCenter);
  label_.SetVertAlignment(vaCenter);
  label_.SetCaption("Loading\\lbpage 2 of 5");
  const int widest = std::max(Width("Loading"), Width("page 2 of 5"));
  // The block, as wide as its widest line, is centred first and each line is then centred inside
  // it, with every half rounded down by itself. With widest 61 and a line of 41, dx is 100 - 30 =
  // 70 and the line starts at 70 + 30 - 20 = 80, where (200 - 41) / 2 would give 79.
  const int dx = 200 / 2 - widest / 2;
  ExpectRuns({{"Loading", 0}, {"page 2 of 5", 1}},
             [&](int, int lineWidth) { return dx + widest / 2 - lineWidth / 2; },
             [&](int lines) { return 60 / 2 - (lines * LineHeight()) / 2; });

  label_.SetHorzAlignment(haRight);
  label_.SetVertAlignment(vaBottom);
  // The block starts at 200 - widest and the line is pushed right inside it by widest - lineWidth,
  // so a line of 40 pixels starts at 160 whatever the widest is.
  ExpectRuns({{"Loading", 0}, {"page 2 of 5", 1}},
             [&](int, int lineWidth) { return 200 - widest + widest - lineWidth; },
             [&](int lines) { return 60 - lines * LineHeight(); });
}

TEST_F(PZLabelTest, EmptyCaptionDrawsNothingButAnOpaqueLabelFills) {
  label_.SetCaption("");
  EXPECT_TRUE(Layout().empty());
  QImage img(label_.size(), QImage::Format_RGB32);
  img.fill(Qt::white);
  {
    // The inner scope ends the painter before the image is read and before a second painter opens
    // on it.
    QPainter p(&img);
    label_.PaintLabel(p);
  }
  EXPECT_EQ(qRgb(255, 255, 255), img.pixel(10, 10)) << "transparent: the background shows";
  label_.SetTransparent(false);
  label_.SetColor(QColor(0, 128, 0));
  {
    QPainter p(&img);
    label_.PaintLabel(p);
  }
  EXPECT_EQ(qRgb(0, 128, 0), img.pixel(10, 10));
  // The last pixel of the 200 by 60 label: the fill reaches the far corner.
  EXPECT_EQ(qRgb(0, 128, 0), img.pixel(199, 59));
}

TEST_F(PZLabelTest, EachStyleDrawsAsQtDrawsThatFont) {
  struct Case { QString caption; bool bold, italic, underline; QColor colour; };
  // In "\cBlueFax" the code ends with the colour name although letters follow directly, leaving
  // "Fax" as the text.
  const Case cases[] = {
      {"\\BFax", true, false, false, Qt::black},
      {"\\IFax", false, true, false, Qt::black},
      {"\\UFax", false, false, true, Qt::black},
      {"\\cBlueFax", false, false, false, QColor(0, 0, 255)},
      {"Fax", false, false, false, Qt::black},
  };
  QImage plain;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption.toStdString());
    label_.SetCaption(c.caption);
    QImage ours(label_.size(), QImage::Format_RGB32);
    ours.fill(Qt::white);
    {
      QPainter p(&ours);
      label_.PaintLabel(p);
    }
    QImage ref(label_.size(), QImage::Format_RGB32);
    ref.fill(Qt::white);
    {
      QPainter p(&ref);
      QFont f = font_;
      f.setBold(c.bold);
      f.setItalic(c.italic);
      f.setUnderline(c.underline);
      p.setFont(f);
      p.setPen(c.colour);
      // The reference is drawn at the origin, where a left and top aligned label puts its first
      // run. Size, format and background match too, so the images can be compared whole.
      p.drawText(QRect(0, 0, QFontMetrics(f).horizontalAdvance("Fax"), LineHeight()), Qt::AlignLeft | Qt::AlignTop, "Fax");
    }
    EXPECT_EQ(ref, ours);
    if (c.caption == "Fax") plain = ours;
  }
  // The styles really differ from the plain text.
  label_.SetCaption("\\BFax");
  QImage bold(label_.size(), QImage::Format_RGB32);
  bold.fill(Qt::white);
  {
    QPainter p(&bold);
    label_.PaintLabel(p);
  }
  // If bold fell back to the regular face, label and reference would still agree above; this
  // comparison would fail.
  EXPECT_NE(plain, bold);
}

TEST_F(PZLabelTest, LiteralFormShowsOutsideTextAsWritten) {
  // The control characters are added as QChars: a NUL would end the C string, and "\x01" directly
  // before "d" would be read as one longer hex escape.
  const QString outside = QString("C:\\fax\\Bold\\lb\r\nx") + QChar(1) + "d" + QChar(0) + "\\cRed";
  const QString literal = TPZLabel::Literal(outside);
  // Backslashes are doubled, CR and LF become one blank each, and the characters 1 and 0 are
  // dropped, which joins "x" and "d".
  EXPECT_EQ(QString("C:\\\\fax\\\\Bold\\\\lb  xd\\\\cRed"), literal);
  label_.resize(400, 40);
  label_.SetCaption(literal);
  ExpectRuns({{"C:\\fax\\Bold\\lb  xd\\cRed", 0}}, AtLeft);
}

TEST_F(PZLabelTest, NewLabelDefaults) {
  // A label of its own, since SetUp has already resized the one in the fixture.
  TPZLabel fresh;
  EXPECT_EQ(QSize(65, 17), fresh.size());
  EXPECT_TRUE(fresh.Transparent());
  EXPECT_EQ(haLeft, fresh.HorzAlignment());
  EXPECT_EQ(vaTop, fresh.VertAlignment());
}

}  // namespace
}  // namespace vel
