/*
 * Checks the text, bit, clock and message helpers of the fax engine, mostly with tables of inputs
 * and expected results. The response tests follow modem text: characters are appended to a bounded
 * line, matched one by one against a pattern, and stripped of a prefix. Where a helper takes both
 * TResponseLine and std::string, both forms get the same input and must agree. The clock and yield
 * tests install hooks that must be taken out again before the next test.
 */
#include "faxsession/engine_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/core/yield.h"

namespace vel {
namespace {

TEST(EngineUtil, TrimLineAndRemoteID) {
  struct Case { const char* in; const char* trimmed; const char* remote; };
  // TrimLine removes characters up to the blank (32) from both ends; TrimRemoteID also takes
  // quotes, points, dashes and 127 off. The literal before ABC is split because a hex escape
  // swallows every hex digit that follows, and A, B and C are hex digits.
  const Case cases[] = {
      {"", "", ""},
      {"   ", "", ""},
      {"\r\n  OK \r\n", "OK", "OK"},
      {"\x01\x1f" "ABC\x7f", "ABC\x7f", "ABC"},                    // 127 is not a blank
      {" \" +49 30 1234567 \" ", "\" +49 30 1234567 \"", "+49 30 1234567"},
      {"\"Office-", "\"Office-", "Office"},
      {"STATION.", "STATION.", "STATION"},
      {"\"", "\"", ""},
      {"..--", "..--", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TrimLine(c.in), c.trimmed) << '[' << c.in << ']';
    EXPECT_EQ(TrimRemoteID(c.in), c.remote) << '[' << c.in << ']';
  }
}

TEST(EngineUtil, PadString) {
  EXPECT_EQ(PadString("ABC", ' ', 6), "ABC   ");
  EXPECT_EQ(PadString("ABCDEFG", ' ', 6), "ABCDEFG");
  EXPECT_EQ(PadString("", '0', 3), "000");
  EXPECT_EQ(PadString("12345678901234567890", ' ', 20).size(), 20u);
}

TEST(EngineUtil, ReverseByteBits) {
  struct Case { unsigned in, out; };
  // 0x12 is 00010010, which reads 01001000 backwards: 0x48.
  const Case cases[] = {{0x00, 0x00}, {0x01, 0x80}, {0x80, 0x01}, {0x0F, 0xF0}, {0x12, 0x48},
                        {0xA5, 0xA5}, {0x3C, 0x3C}, {0xC0, 0x03}, {0xFE, 0x7F}, {0xFF, 0xFF}};
  for (const auto& c : cases) EXPECT_EQ(ReverseByteBits(static_cast<std::uint8_t>(c.in)), c.out) << c.in;
  for (int b = 0; b < 256; ++b) {
    const std::uint8_t r = ReverseByteBits(static_cast<std::uint8_t>(b));
    for (int bit = 0; bit < 8; ++bit) EXPECT_EQ((b >> bit) & 1, (r >> (7 - bit)) & 1) << b;
  }
}

TEST(EngineUtil, ResponseLineKeepsTheNewest129Characters) {
  TResponseLine line;
  std::string plain;
  for (int i = 0; i < 129; ++i) {
    AppendResponseChar(line, static_cast<char>('A' + i % 26));
    AppendResponseChar(plain, static_cast<char>('A' + i % 26));
  }
  ASSERT_EQ(line.size(), 129u);
  EXPECT_EQ(line[0], 'A');
  // The line is full at 129 characters, so the 130th pushes out the oldest: B moves to the front
  // and the new character lands at index 128.
  AppendResponseChar(line, '!');
  AppendResponseChar(plain, '!');
  EXPECT_EQ(line.size(), 129u);
  EXPECT_EQ(line[0], 'B');  // the first character is lost
  EXPECT_EQ(line[128], '!');
  EXPECT_EQ(line.view(), plain);
}

TEST(EngineUtil, StripResponsePrefix) {
  struct Case { const char* in; const char* out; };
  // A colon wins over an equals sign where both occur: looking for the equals sign first would
  // turn "X: a=b" into b. What is left is trimmed and may be empty.
  const Case cases[] = {
      {"+FCSI: \"12345\"", "\"12345\""},
      {"+FCLASS=1.0", "1.0"},            // equals sign, no colon
      {"A=B: C", "C"},                    // both: up to the first colon
      {"X: a=b", "a=b"},
      {"  CONNECT 9600  ", "CONNECT 9600"},  // neither: only trimmed
      {"+FHNG:", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    TResponseLine line(c.in);
    StripResponsePrefix(line);
    EXPECT_EQ(line.view(), c.out) << c.in;
    std::string s = c.in;
    StripResponsePrefix(s);
    EXPECT_EQ(s, c.out) << c.in;
  }
  // The value is cut to 128 characters.
  std::string longLine = "+FTSI: " + std::string(140, 'Z');
  // The cut happens before the prefix goes: 7 + 140 = 147 characters become 128, then 121. In the
  // other order 128 would remain.
  StripResponsePrefix(longLine);
  EXPECT_EQ(longLine, std::string(121, 'Z'));  // 128 after the first cut, minus "+FTSI: "
}

// Feeds the characters; returns the indices at which the pattern was completed.
std::string Matches(std::string_view input, std::string_view pattern) {
  std::uint8_t pos = 0;
  std::string hits;
  for (std::size_t i = 0; i < input.size(); ++i)
    if (MatchResponseChar(pos, input[i], pattern)) hits += std::to_string(i) + ' ';
  return hits;
}

TEST(EngineUtil, MatchResponseChar) {
  const std::string dleEtx{kDLE, kETX};
  struct Case { std::string input, pattern, hits; };
  // After a complete match the position starts over, so xOKyOK gives two hits. For DLE ETX a
  // doubled DLE is one data character: of three DLEs the first two cancel out and the third pairs
  // with the ETX at index 3; of four, none is left to pair.
  const Case cases[] = {
      {"OOK", "OK", "2 "},                    // the second O restarts the match
      {"xOKyOK", "OK", "2 5 "},
      {"OXK", "OK", ""},
      {"\r\n", "\r\n", "1 "},
      {"CONNECT", "CONNECT", "6 "},
      {std::string{kDLE, kETX}, dleEtx, "1 "},
      {std::string{'a', kDLE, kDLE, kETX}, dleEtx, ""},                     // DLE DLE 03 is data
      {std::string{kDLE, kDLE, kDLE, kETX}, dleEtx, "3 "},                  // escaped DLE, then DLE ETX
      {std::string{kDLE, kDLE, kDLE, kDLE, kETX}, dleEtx, ""},              // two escaped DLEs, then data
      {std::string{kDLE, kDLE, kETX, kDLE, kETX}, dleEtx, "4 "},
      {std::string{kDLE, 'x', kETX}, dleEtx, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Matches(c.input, c.pattern), c.hits) << c.pattern.size();
}

TEST(EngineUtil, MatchResponseCharSurvivesAStalePosition) {
  std::uint8_t pos = 200;  // never above the pattern's length in use, but never trusted either
  // A position beyond the two characters of the pattern counts as 0, so this O is taken as the
  // first character and the K completes the match.
  EXPECT_FALSE(MatchResponseChar(pos, 'O', "OK"));
  EXPECT_TRUE(MatchResponseChar(pos, 'K', "OK"));
  pos = 3;
  EXPECT_FALSE(MatchResponseChar(pos, 'O', ""));
  EXPECT_EQ(pos, 0);
}

TEST(EngineUtil, ExtensionsAndDefaultExtension) {
  struct Case { const char* name; bool has; std::size_t pos; const char* withDefault; };
  const std::size_t npos = std::string::npos;
  // The position is that of the last point, 3 in a.b.c. A trailing point already counts as an
  // extension, and an empty name stays empty instead of becoming a bare .APF.
  const Case cases[] = {
      {"", false, npos, ""},
      {"PAGE", false, npos, "PAGE.APF"},
      {"PAGE.APF", true, 4, "PAGE.APF"},
      {"a.b.c", true, 3, "a.b.c"},
      {"FAX.DIR/PAGE", false, npos, "FAX.DIR/PAGE.APF"},  // a point in a folder name does not count
      {"/tmp/fax.dir/page.tif", true, 17, "/tmp/fax.dir/page.tif"},
      {"name.", true, 4, "name."},
  };
  for (const auto& c : cases) {
    std::size_t pos = 0;
    EXPECT_EQ(HasExtension(c.name, pos), c.has) << c.name;
    EXPECT_EQ(pos, c.pos) << c.name;
    EXPECT_EQ(DefaultExtension(c.name, "APF"), c.withDefault) << c.name;
  }
  // A point more than 64 characters from the end is not an extension.
  const std::string far = "x." + std::string(64, 'y');
  std::size_t pos = 0;
  EXPECT_FALSE(HasExtension(far, pos));
  // Here the point is the 64th character from the end and is still found; one more y makes it the
  // 65th.
  const std::string near = "x." + std::string(63, 'y');
  EXPECT_TRUE(HasExtension(near, pos));
  EXPECT_EQ(pos, 1u);
}

std::time_t g_fixedNow = 0;
std::time_t FixedNow() { return g_fixedNow; }

class WallClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With TZ at UTC, local time equals the UTC values the cases are built from, whatever the
    // machine's zone; tzset makes the C library take up the change.
    setenv("TZ", "UTC", 1);
    tzset();
    SetFaxWallClock(&FixedNow);
  }
  void TearDown() override { SetFaxWallClock(nullptr); }
};

std::time_t Utc(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return timegm(&tm);
}

TEST_F(WallClockTest, PackedNowIsTheDosForm) {
  // Seconds are stored halved, so 58 becomes 29 and 1 becomes 0. Dates before 1980 or from 2100 on
  // give 0, although seven year bits would reach 2107.
  struct Case { std::time_t t; std::uint32_t packed; };
  // DOS form: date (years since 1980 << 9 | month << 5 | day) in the high word, time
  // (hour << 11 | minute << 5 | seconds / 2) in the low word.
  const Case cases[] = {
      {Utc(2026, 12, 31, 23, 59, 58), (46u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u},
      {Utc(1980, 1, 1, 0, 0, 0), (0u << 25) | (1u << 21) | (1u << 16)},
      {Utc(2099, 6, 15, 12, 30, 1), (119u << 25) | (6u << 21) | (15u << 16) | (12u << 11) | (30u << 5) | 0u},
      {Utc(1979, 12, 31, 23, 59, 59), 0},
      {Utc(2100, 1, 1, 0, 0, 0), 0},
  };
  for (const auto& c : cases) {
    g_fixedNow = c.t;
    EXPECT_EQ(PackedNow(), c.packed) << c.t;
  }
}

TEST(EngineUtil, PumpEngineMessageReportsQuit) {
  int calls = 0;
  SetYieldHook([&calls] { ++calls; return 0; });
  EXPECT_EQ(PumpEngineMessage(), 0);
  SetYieldHook([&calls] { ++calls; return -1003; });
  EXPECT_EQ(PumpEngineMessage(), kEngineQuitMessage);
  EXPECT_EQ(calls, 2);
  // The hook refers to the local counter, so it must go before the test returns. Without a hook
  // the pump reports 0.
  SetYieldHook(nullptr);
  EXPECT_EQ(PumpEngineMessage(), 0);
}

}  // namespace
}  // namespace vel
