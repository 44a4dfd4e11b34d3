#include "platform/core/text.h"

#include <gtest/gtest.h>

#include <string>

namespace vel {
namespace {

// Bytes 0x80..0x9F and a few others against the code points of the Windows-1252 chart.
TEST(Cp1252, HighBytesMapToTheirCodePoints) {
  struct Case { unsigned char b; char32_t c; };
  const Case cases[] = {
      {0x80, 0x20AC}, {0x81, 0x0081}, {0x82, 0x201A}, {0x83, 0x0192}, {0x84, 0x201E},
      {0x85, 0x2026}, {0x86, 0x2020}, {0x87, 0x2021}, {0x88, 0x02C6}, {0x89, 0x2030},
      {0x8A, 0x0160}, {0x8B, 0x2039}, {0x8C, 0x0152}, {0x8D, 0x008D}, {0x8E, 0x017D},
      {0x8F, 0x008F}, {0x90, 0x0090}, {0x91, 0x2018}, {0x92, 0x2019}, {0x93, 0x201C},
      {0x94, 0x201D}, {0x95, 0x2022}, {0x96, 0x2013}, {0x97, 0x2014}, {0x98, 0x02DC},
      {0x99, 0x2122}, {0x9A, 0x0161}, {0x9B, 0x203A}, {0x9C, 0x0153}, {0x9D, 0x009D},
      {0x9E, 0x017E}, {0x9F, 0x0178}, {0x41, 0x41},   {0xA0, 0xA0},   {0xE9, 0xE9},
      {0xFF, 0xFF},   {0x00, 0x00},   {0x7F, 0x7F},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Cp1252ToCodePoint(c.b), c.c) << int(c.b);
    EXPECT_EQ(CodePointToCp1252(c.c), c.b) << int(c.b);
  }
}

TEST(Cp1252, Utf8Encoding) {
  EXPECT_EQ(Cp1252ToUtf8("\x80"), "\xE2\x82\xAC");      // euro sign
  EXPECT_EQ(Cp1252ToUtf8("caf\xE9"), "caf\xC3\xA9");
  EXPECT_EQ(Cp1252ToUtf8("\x99"), "\xE2\x84\xA2");      // trade mark
  EXPECT_EQ(Cp1252ToUtf8("\x81"), "\xC2\x81");          // undefined byte kept as its C1 control
  EXPECT_EQ(Utf8ToCp1252("\xE2\x82\xAC 5"), "\x80 5");
  EXPECT_EQ(Utf8ToCp1252("\xC5\x93uvre"), "\x9Cuvre");  // oe ligature
}

TEST(Cp1252, EveryByteSurvivesTheRoundTrip) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const std::string utf8 = Cp1252ToUtf8(all);
  EXPECT_TRUE(IsValidUtf8(utf8));
  EXPECT_EQ(Utf8ToCp1252(utf8), all);
}

TEST(Cp1252, CharactersWithoutAByteAndBadUtf8BecomeQuestionMarks) {
  struct Case { const char* utf8; const char* cp1252; };
  const Case cases[] = {
      {"\xE4\xB8\xAD", "?"},              // a CJK character
      {"\xF0\x9F\x98\x80!", "?!"},        // an emoji
      {"\xC2\x85", "?"},                  // a C1 control that Windows-1252 uses for a glyph
      {"a\xFF" "b", "a?b"},               // a byte that never starts UTF-8
      {"a\x80" "b", "a?b"},               // a stray continuation byte
      {"\xC3", "?"},                      // cut off at the end
      {"\xE2\x82" "A", "?A"},             // cut off before a plain character: one '?'
      {"\xC0\xAF", "??"},                 // overlong slash
      {"\xE0\x80\xAF", "???"},            // overlong, three bytes
      {"\xED\xA0\x80", "???"},            // a surrogate
      {"\xF4\x90\x80\x80", "????"},       // above U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToCp1252(c.utf8), c.cp1252) << c.utf8;
}

TEST(Utf8, ValidationAndFallBack) {
  EXPECT_TRUE(IsValidUtf8(""));
  EXPECT_TRUE(IsValidUtf8("plain"));
  EXPECT_TRUE(IsValidUtf8("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"));
  EXPECT_FALSE(IsValidUtf8("caf\xE9"));
  EXPECT_FALSE(IsValidUtf8("\xED\xA0\x80"));
  EXPECT_EQ(Utf8OrCp1252ToUtf8("caf\xC3\xA9"), "caf\xC3\xA9");
  EXPECT_EQ(Utf8OrCp1252ToUtf8("caf\xE9"), "caf\xC3\xA9");
}

TEST(FixedString, CutsWithoutErrorAndStaysTerminated) {
  FixedString<20> id("0123456789012345678901234");
  EXPECT_EQ(id.size(), 20u);
  EXPECT_EQ(id, "01234567890123456789");
  EXPECT_EQ(id.c_str()[20], '\0');
  id = "abc";
  EXPECT_EQ(id.view(), "abc");
  EXPECT_STREQ(id.c_str(), "abc");
  id.append("defghijklmnopqrstuvwxyz");
  EXPECT_EQ(id, "abcdefghijklmnopqrst");
  id.clear();
  EXPECT_TRUE(id.empty());
  EXPECT_STREQ(id.c_str(), "");
  FixedString<3> ext("TXT1");
  EXPECT_EQ(ext, "TXT");
  FixedString<255> name(std::string(300, 'x'));
  EXPECT_EQ(name.size(), 255u);
  EXPECT_EQ(FixedString<3>("ab"), FixedString<3>("ab"));
  EXPECT_EQ(CutTo("abcdef", 3), "abc");
  EXPECT_EQ(CutTo("ab", 3), "ab");
}

}  // namespace
}  // namespace vel
