/*
 * Exercises the unpacker component on small APF files that the fixture builds and writes to a
 * temporary folder anew for each test. Line content is generated as fax code with at most one
 * black pixel per line, so the position of that pixel in a rendered image shows what scaling did
 * to it. The tests set properties, run an operation and then look at the result, at the error code
 * or at the flags of the engine the operation left in place. That engine is the shared state to
 * watch: later option changes write into it, and a new render replaces it.
 */
#include "faxformat/components/fax_unpacker.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/core/errors.h"
#include "tests/faxformat/unpack_fixtures.h"

namespace vel {
namespace {

using test::BitStream;
using test::Bytes;

// Raw page data of `lines` lines, line y inked at pixel `inkAt` (none when negative).
Bytes PageData(int lines, int inkAt = 1727) {
  BitStream s;
  for (int y = 0; y < lines; ++y) {
    s.Eol();
    if (inkAt >= 0) {
      // The runs alternate white, black, white and must add up to 1728 pixels. The default 1727
      // gives 1727 white, 1 black and 0 white, which inks the last column; `inkAt` may be 0 to
      // 1727.
      s.Runs({inkAt, 1, 1727 - inkAt});
    } else {
      s.Runs({1728});
    }
  }
  s.Rtc();
  return s.bytes();
}

int ErrorCode(const std::function<void()>& f) {
  try {
    f();
  } catch (...) {
    // The code is taken inside the catch block because the current exception exists only there.
    // Tests that care about the exception's type need a separate EXPECT_THROW, as this keeps the
    // number alone.
    return CodeFromCurrentException();
  }
  return 0;
}

class FaxUnpackerTest : public ::testing::Test {
 protected:
  // Must stay declared before the strings below: members are initialised in declaration order, and
  // their initialisers write files through it.
  test::TempDir dir;
  std::string threePages = dir.Write(
      "three.apf", test::MakeAPF({{5, PageData(3)}, {0, PageData(1100)}, {pgHighResolution | pgWide, PageData(1)}}));
  std::string normalPage = dir.Write("normal.apf", test::MakeAPF({{0, PageData(1100)}}));
  std::string notAPF = dir.Write("text.apf", Bytes(100, 'x'));
};

TEST_F(FaxUnpackerTest, DefaultsAndPropertyWriters) {
  TVelFaxUnpacker u;
  EXPECT_EQ(u.Options(), uoYield);
  EXPECT_EQ(u.HorizMult(), 1u);
  EXPECT_EQ(u.HorizDiv(), 1u);
  EXPECT_EQ(u.VertMult(), 1u);
  EXPECT_EQ(u.VertDiv(), 1u);
  EXPECT_EQ(u.AutoScaleMode(), asDoubleHeight);
  EXPECT_FALSE(u.WhitespaceCompression());
  EXPECT_FALSE(u.Scaling());
  EXPECT_EQ(u.Engine(), nullptr);
  // The divisor was already 1, so this shows only that zero never gets stored, not whether it is
  // ignored or replaced by 1.
  u.SetHorizDiv(0);
  EXPECT_EQ(u.HorizDiv(), 1u);
  u.SetVertMult(3);
  EXPECT_EQ(u.VertMult(), 3u);

  // The output name is the input name without its last extension: "a.tar.gz" loses only ".gz", and
  // the dot in the folder "/fax.d" does not count as one.
  struct Case {
    std::string set, in, out;
  } names[] = {
      {"/fax/DOC.APF", "/fax/DOC.APF", "/fax/DOC"},
      {"/fax/doc.apf", "/fax/doc.apf", "/fax/doc"},  // another name on Linux: taken
      {"/fax.d/doc", "/fax.d/doc", "/fax.d/doc"},
      {"/fax/a.tar.gz", "/fax/a.tar.gz", "/fax/a.tar"},
  };
  for (const auto& c : names) {
    u.SetInFileName(c.set);
    EXPECT_EQ(u.InFileName(), c.in);
    EXPECT_EQ(u.OutFileName(), c.out);
  }
  // Relies on the last row above having left "/fax/a.tar.gz" as the input name. A setter that
  // derived the output name again would overwrite "kept".
  u.SetOutFileName("kept");
  u.SetInFileName("/fax/a.tar.gz");  // the same name: nothing changes
  EXPECT_EQ(u.OutFileName(), "kept");
  const std::string longName = "/" + std::string(600, 'n') + ".apf";
  u.SetInFileName(longName);
  EXPECT_EQ(u.InFileName(), longName);  // never cut
}

TEST_F(FaxUnpackerTest, HeaderQuestions) {
  TVelFaxUnpacker u;
  u.SetInFileName(threePages);
  EXPECT_EQ(u.ReadPageCount(), 3);
  EXPECT_EQ(u.ReadFirstPageResolution(), frHigh);  // flags 5
  EXPECT_EQ(u.ReadFirstPageWidth(), fwNormal);
  // The engine remains after a header question, which lets other tests inspect its flags.
  EXPECT_NE(u.Engine(), nullptr);
  u.SetInFileName(dir.Write("wide.apf", test::MakeAPF({{pgWide, PageData(1)}})));
  EXPECT_EQ(u.ReadFirstPageWidth(), fwWide);
  EXPECT_EQ(u.ReadFirstPageResolution(), frNormal);

  u.SetInFileName(notAPF);
  EXPECT_THROW(u.ReadPageCount(), VelFaxFormatError);
  EXPECT_EQ(ErrorCode([&] { u.ReadPageCount(); }), -8001);
  u.SetInFileName(dir.File("missing.apf"));
  EXPECT_THROW(u.ReadPageCount(), VelIOError);
  EXPECT_EQ(ErrorCode([&] { u.ReadFirstPageWidth(); }), -2);
  u.SetInFileName("");
  EXPECT_EQ(ErrorCode([&] { u.ReadPageCount(); }), -2);
  // The input name is still empty here, the case that just gave -2; with loading on, the same call
  // returns 0.
  u.SetLoading(true);
  EXPECT_EQ(u.ReadPageCount(), 0);  // nothing is raised while loading
}

TEST_F(FaxUnpackerTest, RenderPageBitmap) {
  TVelFaxUnpacker u;
  u.SetInFileName(normalPage);
  bool lineEvent = false;
  u.OnOutputLine = [&](QObject*, bool, bool, const std::uint8_t*, int, int) { lineEvent = true; };
  const QImage img = u.RenderPageBitmap(1);
  ASSERT_FALSE(img.isNull());
  // The default asDoubleHeight doubles the 1100 lines of a normal resolution page.
  EXPECT_EQ(img.height(), 2200);
  EXPECT_EQ(img.width(), 1728);
  EXPECT_EQ(img.format(), QImage::Format_Mono);
  EXPECT_EQ(qGray(img.pixel(1727, 0)), 0);  // ink is black
  EXPECT_EQ(qGray(img.pixel(1726, 0)), 255);
  EXPECT_FALSE(lineEvent);
  for (TAutoScaleMode m : {asNone, asHalfWidth}) {
    u.SetAutoScaleMode(m);
    const QImage half = u.RenderPageBitmap(1);
    // Height stays at 1100 and width is halved, so pixels 1726 and 1727 merge into column 863. One
    // black pixel of the pair is enough to make the result black.
    EXPECT_EQ(half.height(), 1100);
    EXPECT_LE(half.width(), 864);
    EXPECT_EQ(qGray(half.pixel(863, 5)), 0);
  }
  u.SetAutoScaleMode(asDoubleHeight);
  u.SetScaling(true);
  u.SetHorizDiv(2);
  u.SetVertDiv(4);
  const QImage small = u.RenderPageBitmap(1);
  // Both steps apply: 1728 / 2 = 864 across, and 1100 doubled to 2200, then / 4 = 550 down.
  EXPECT_EQ(small.width(), 864);
  EXPECT_EQ(small.height(), 550);
  EXPECT_EQ(qGray(small.pixel(863, 0)), 0);

  u.SetInFileName(threePages);
  // Pages count from 1, so with three pages both 4 and 0 are out of range.
  EXPECT_EQ(ErrorCode([&] { u.RenderPageBitmap(4); }), -8001);
  EXPECT_EQ(ErrorCode([&] { u.RenderPageBitmap(0); }), -8001);
  u.SetInFileName(dir.Write("empty.apf", test::MakeAPF({{pgHighResolution, {}}})));
  EXPECT_TRUE(u.RenderPageBitmap(1).isNull());  // a page without lines
}

// Options reach the engine of the last operation; factors and compression settings apply
// only while their switch is on.
TEST_F(FaxUnpackerTest, SettingsReachTheEngineOnlyWhenSwitchedOn) {
  TVelFaxUnpacker u;
  u.SetInFileName(normalPage);
  EXPECT_EQ(u.ReadPageCount(), 1);
  ASSERT_NE(u.Engine(), nullptr);
  EXPECT_TRUE(u.Engine()->Flags & unpYield);
  // No operation runs between these setters and the checks, so each setter has to update the
  // existing engine directly.
  u.SetOptions(0);
  EXPECT_FALSE(u.Engine()->Flags & unpYield);
  u.SetOptions(uoAbort);
  EXPECT_TRUE(u.Engine()->Flags & unpAbort);
  u.SetOptions(uoYield);
  EXPECT_TRUE(u.Engine()->Flags & unpYield);
  EXPECT_TRUE(u.Engine()->Flags & unpAbort);  // never cleared in that engine

  // Scaling and compression are both off here. Were the factors applied, the image would be 864 by
  // 550 instead of the full size checked below.
  u.SetHorizDiv(2);
  u.SetVertDiv(4);
  u.SetWhitespaceFrom(2);
  u.SetWhitespaceTo(5);  // would be refused if compression were on
  const QImage img = u.RenderPageBitmap(1);
  EXPECT_EQ(img.width(), 1728);
  EXPECT_EQ(img.height(), 2200);
  EXPECT_FALSE(u.Engine()->Flags & unpAbort);  // a fresh engine
}

TEST_F(FaxUnpackerTest, BadCompressionSettingsFailEveryOperation) {
  TVelFaxUnpacker u;
  u.SetInFileName(threePages);
  u.SetWhitespaceCompression(true);
  u.SetWhitespaceFrom(2);
  u.SetWhitespaceTo(5);
  // Even questions that only read headers fail, since the settings are checked for every
  // operation. The pair 2 and 5 is refused, while 2 and 1 below is accepted.
  EXPECT_EQ(ErrorCode([&] { u.ReadPageCount(); }), -1002);
  EXPECT_EQ(ErrorCode([&] { u.ReadFirstPageResolution(); }), -1002);
  EXPECT_EQ(ErrorCode([&] { u.ReadFirstPageWidth(); }), -1002);
  EXPECT_EQ(ErrorCode([&] { u.RenderPageBitmap(1); }), -1002);
  u.SetWhitespaceTo(1);
  EXPECT_EQ(u.ReadPageCount(), 3);
}

// uoAbort put into Options from OnStatus ends the render with the partial page; an
// operation started from a handler is refused; a handler's exception reaches the caller.
TEST_F(FaxUnpackerTest, StatusHandlerAbortReentryAndExceptions) {
  TVelFaxUnpacker u;
  u.SetInFileName(normalPage);
  int calls = 0, innerCode = 0;
  u.OnStatus = [&](QObject* sender, const std::string& name, int page, int done, int total) {
    EXPECT_EQ(sender, &u);
    EXPECT_EQ(name, normalPage);
    EXPECT_EQ(page, 1);
    EXPECT_LE(done, total);
    // The page must produce at least 2000 status calls for this branch to run; otherwise
    // `innerCode` stays 0 and the check after the render fails.
    if (++calls == 2000) {
      innerCode = ErrorCode([&] { u.RenderPageBitmap(1); });
      // Set after the nested attempt, which shows that the refusal comes from the running render
      // and not from the abort.
      u.SetOptions(uoYield | uoAbort);
    }
  };
  const QImage partial = u.RenderPageBitmap(1);
  EXPECT_EQ(innerCode, -1002);
  ASSERT_FALSE(partial.isNull());
  EXPECT_GT(partial.height(), 0);
  EXPECT_LT(partial.height(), 2200);
  EXPECT_EQ(u.Options(), uoYield | uoAbort);

  // uoAbort is not carried into the next engine.
  u.OnStatus = nullptr;
  EXPECT_EQ(u.RenderPageBitmap(1).height(), 2200);

  u.OnStatus = [&](QObject*, const std::string&, int, int, int) { throw std::runtime_error("stop"); };
  EXPECT_THROW(u.RenderPageBitmap(1), std::runtime_error);
  u.OnStatus = nullptr;
  // A busy state left set by the exception would make this render fail with -1002, like the nested
  // one above.
  EXPECT_EQ(u.RenderPageBitmap(1).height(), 2200);  // usable afterwards
}

}  // namespace
}  // namespace vel
