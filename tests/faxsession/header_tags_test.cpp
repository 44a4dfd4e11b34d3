// The header line of sent pages: one table over the tags, with a fixed clock and the C locale
// (short date %x = mm/dd/yy, time %X = hh:mm:ss).
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "faxsession/engine_util.h"
#include "faxsession/session.h"

namespace vel {
namespace {

std::time_t FixedNow() {
  std::tm tm{};
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 11;
  tm.tm_mday = 31;
  tm.tm_hour = 23;
  tm.tm_min = 59;
  tm.tm_sec = 58;
  return timegm(&tm);
}

struct Values {
  int currentPage = 2;
  int pageCount = 3;
  int coverPages = 0;
  int sendingCover = 0;
  const char* station = "+1 555 0100";
  const char* title = "Quarterly report";
  const char* recipient = "Ada";
  const char* sender = "Bob";
};

struct Case {
  const char* line;
  Values v;
  std::string expected;
};

class HeaderTagsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    std::setlocale(LC_TIME, "C");
    SetFaxWallClock(&FixedNow);
    ASSERT_EQ(CreateFaxSession(engine_.Session, "", 0, 0), 0);
  }
  void TearDown() override {
    SetFaxWallClock(nullptr);
    FreeFaxSession(engine_.Session);
  }
  std::string Expand(const char* line, const Values& v) {
    TFaxSession& s = *engine_.Session;
    s.CurrentPage = v.currentPage;
    s.PageCount = v.pageCount;
    s.CoverPageCount = v.coverPages;
    s.SendingCover = static_cast<std::uint8_t>(v.sendingCover);
    s.StationID = v.station;
    s.HeaderTitle = v.title;
    s.HeaderRecipient = v.recipient;
    s.HeaderSender = v.sender;
    return ExpandHeaderTags(&engine_, line);
  }
  TFaxEngine engine_;
};

Values Cover(int sending, int current) {
  Values v;
  v.coverPages = 1;
  v.sendingCover = sending;
  v.currentPage = current;
  return v;
}

Values Station(const char* id) {
  Values v;
  v.station = id;
  return v;
}

Values Title(const char* t) {
  Values v;
  v.title = t;
  return v;
}

TEST_F(HeaderTagsTest, Table) {
  const std::string longTitle(250, 'T');
  Values longValues;
  longValues.title = longTitle.c_str();
  const Case cases[] = {
      {"No tags at all", {}, "No tags at all"},
      {"", {}, ""},
      {"Page $P of $N", {}, "Page 2 of 3"},
      {"Page $P of $N", Cover(1, 0), "Page 1 of 4"},       // the cover is page 1
      {"Page $P of $N", Cover(0, 2), "Page 3 of 4"},       // the file's second page
      {"$D $d $Date", {}, "12/31/26 12/31/26 12/31/26"},   // case and trailing characters
      {"$T", {}, "23:59:58"},
      {"$t|", {}, "23:59:58"},                             // a tag runs to the next blank
      {"From $F to $R : $S", {}, "From Bob to Ada : Quarterly report"},
      {"To $R: $S", {}, "To Ada Quarterly report"},        // the colon belongs to the tag
      {"ID $I", {}, "ID +1 555 0100"},
      {"a $X b", {}, "a  b"},                              // unknown tag vanishes, blank stays
      {"a $ b", {}, "a  b"},                               // a lone "$"
      {"end $", {}, "end "},
      {"$$ $", {}, " "},
      {"$P$N", {}, "2"},                                   // one tag: "$N" is its tail
      {"$I", Station("$I again"), "$I again"},             // a value is text, never expanded
      {"$S $N", Title("$P of $S"), "$P of $S 3"},
      {"$S|$S", longValues, longTitle.substr(0, 250)},    // one tag "$S|$S"
      {"$S $S", longValues, (longTitle + " " + longTitle).substr(0, 255)},  // cut at 255
  };
  for (const auto& c : cases) EXPECT_EQ(Expand(c.line, c.v), c.expected) << c.line;
}

TEST_F(HeaderTagsTest, ValuesAreReadAtExpansion) {
  Values v;
  EXPECT_EQ(Expand("$P of $N", v), "2 of 3");
  v.currentPage = 3;
  EXPECT_EQ(Expand("$P of $N", v), "3 of 3");
  v.pageCount = 0;
  v.currentPage = 0;
  EXPECT_EQ(Expand("$P of $N", v), "0 of 0");
}

}  // namespace
}  // namespace vel
