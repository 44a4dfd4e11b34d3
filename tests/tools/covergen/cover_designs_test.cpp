// The committed cover designs are what the generator makes, and they read back as designed.
#include "tools/covergen/cover_designs.h"

#include <gtest/gtest.h>

#include <QImage>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/covers/cover_template.h"
#include "platform/widgets/testing/qt_app.h"

namespace vel::covergen {
namespace {

std::string Committed(const std::string& name) {
  const char* src = std::getenv("VEL_SOURCE_DIR");
  std::ifstream in(std::string(src ? src : ".") + "/resources/covers/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(CoverDesigns, CommittedFilesAreWhatTheGeneratorMakes) {
  vel::testing::EnsureQApplication();
  ASSERT_FALSE(CoverDesigns().empty());
  EXPECT_EQ(CoverDesigns().front().name, "qz0001");
  for (const CoverDesign& d : CoverDesigns()) {
    for (const GeneratedFile& f : GenerateCoverFiles(d)) {
      SCOPED_TRACE(f.name);
      // A difference means a design changed: run covergen resources/covers and commit.
      EXPECT_TRUE(Committed(f.name) == f.bytes) << "resources/covers/" << f.name << " is out of date";
    }
  }
}

bool SameItem(const CoverItem& a, const CoverItem& b) {
  return a.Kind == b.Kind && a.X == b.X && a.Y == b.Y && a.W == b.W && a.H == b.H && a.Text == b.Text &&
         a.FontName == b.FontName && a.FontSize == b.FontSize && a.Bold == b.Bold && a.Italic == b.Italic &&
         a.Underline == b.Underline && a.Shape == b.Shape && a.Fill == b.Fill && a.PenWidth == b.PenWidth &&
         a.LineDir == b.LineDir && a.RoundPct == b.RoundPct && a.FieldIndex == b.FieldIndex;
}

TEST(CoverDesigns, TemplatesReadBackItemForItemWithEveryKindDrawn) {
  for (const CoverDesign& d : CoverDesigns()) {
    SCOPED_TRACE(d.name);
    const std::vector<CoverItem> back = ParseCoverTemplate(EncodeCoverTemplate(d.items));
    ASSERT_EQ(back.size(), d.items.size());
    bool kinds[7] = {};
    for (std::size_t i = 0; i < back.size(); ++i) {
      EXPECT_TRUE(SameItem(back[i], d.items[i])) << "item " << i;
      if (back[i].Kind >= 0 && back[i].Kind < 7) kinds[back[i].Kind] = true;
    }
    // Every design shows text, a value field, the flags and the message.
    EXPECT_TRUE(kinds[0] && kinds[4] && kinds[5] && kinds[6]);
  }
}

TEST(CoverDesigns, EncoderPicksEachTagWidthAndLongTexts) {
  CoverItem it;
  it.Kind = 0;
  it.X = -128, it.Y = 128, it.W = -32768, it.H = 32768, it.FieldIndex = -2147483647 - 1;
  it.Text = std::string(300, 'a') + "é€";
  it.FontName = "Arial";
  it.Bold = true;
  const std::string bytes = EncodeCoverTemplate({it});
  // Kind 0 in one byte, X -128 in one, Y 128 in two, W -32768 in two, H 32768 in four.
  EXPECT_EQ(bytes.substr(0, 14), std::string("\x01\x02\x00\x02\x80\x03\x80\x00\x03\x00\x80\x04\x00\x80", 14));
  EXPECT_EQ(bytes.substr(16, 6), std::string("\x0C\x2E\x01\x00\x00" "a", 6));  // 302 Windows-1252 bytes
  const auto back = ParseCoverTemplate(bytes);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_TRUE(SameItem(back[0], it));
}

TEST(CoverDesigns, PreviewIsAHalfPageMonochromeBitmapWithInk) {
  vel::testing::EnsureQApplication();
  const std::string bmp = CoverPreviewBmp(CoverDesigns().front().items);
  QImage img;
  ASSERT_TRUE(img.loadFromData(reinterpret_cast<const uchar*>(bmp.data()), static_cast<int>(bmp.size()), "BMP"));
  EXPECT_EQ(img.width(), 864);
  EXPECT_EQ(img.height(), 1078);
  EXPECT_EQ(img.depth(), 1);
  // The title's rule runs across the page at 98 + 150 / 2 = 173.
  EXPECT_EQ(QColor(img.pixel(400, 173)), QColor(Qt::black));
  EXPECT_EQ(QColor(img.pixel(20, 20)), QColor(Qt::white));
}

}  // namespace
}  // namespace vel::covergen
