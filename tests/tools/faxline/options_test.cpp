/*
 * Checks how text becomes the tool's options, from the command line, from a single name and value,
 * and from a script. All three report through a string that is empty on success and otherwise says
 * what was wrong. Single values are tested through ApplyOption, while rules that span several
 * options are tested through whole command lines.
 */
#include "tools/faxline/options.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace faxline {
namespace {

// Puts the program name in front, since the parser expects it as the first argument as in main.
// The vector is taken by value, so the caller's list stays as it was.
std::string Parse(std::vector<const char*> args, Options& o) {
  args.insert(args.begin(), "faxline");
  return ParseCommandLine(static_cast<int>(args.size()), args.data(), o);
}

// Covers the spellings as well as the values: --name value next to --name=value, a direction after
// a colon, lists split by commas, and hex bytes in either case with spaces, colons or dashes
// between them.
TEST(FaxlineOptions, ValuesReachTheirFields) {
  Options o;
  ASSERT_EQ(Parse({"--port", "/x/ports/COM1", "--far", "call", "--tx-tiff", "a.tif", "--noise=-42.5:to-far",
                   "--mute", "to-port:3:1.5", "--hangup-at", "page:2+0.5", "--modems", "v29,v27ter",
                   "--resolutions", "standard", "--nsf", "00 ad:BE-ef", "--ecm", "on", "--delay", "0",
                   "--loss", "12:to-port", "--dial-result", "no-dialtone"},
                  o),
            "");
  EXPECT_EQ(o.port, "/x/ports/COM1");
  EXPECT_EQ(o.far, FarEnd::Call);
  EXPECT_EQ(o.txTiff, "a.tif");
  // Stops the test here if no noise was set, because the next line dereferences the optional.
  ASSERT_TRUE(o.noiseDbm0.has_value());
  EXPECT_DOUBLE_EQ(*o.noiseDbm0, -42.5);
  EXPECT_EQ(o.noiseDirection, Direction::ToFar);
  ASSERT_EQ(o.mutes.size(), 1u);
  EXPECT_EQ(o.mutes[0].direction, Direction::ToPort);
  EXPECT_DOUBLE_EQ(o.mutes[0].start, 3);
  EXPECT_DOUBLE_EQ(o.mutes[0].length, 1.5);
  EXPECT_EQ(o.hangup.kind, HangupAt::Kind::Page);
  EXPECT_EQ(o.hangup.page, 2);
  EXPECT_DOUBLE_EQ(o.hangup.seconds, 0.5);
  EXPECT_EQ(o.modems, kModemV29 | kModemV27ter);
  EXPECT_EQ(o.resolutions, kResStandard);
  EXPECT_EQ(o.nsf, (std::vector<std::uint8_t>{0x00, 0xad, 0xbe, 0xef}));
  EXPECT_TRUE(o.ecm);
  EXPECT_DOUBLE_EQ(o.delayMs, 0);
  EXPECT_DOUBLE_EQ(o.lossDb, 12);
  EXPECT_EQ(o.lossDirection, Direction::ToPort);
  EXPECT_EQ(o.dialResult, DialResult::NoDialTone);
}

// The part after the plus is seconds past the named point. A phase without it means 0 and a page
// means 1.0; a given value replaces that default, as page:2+0.5 gives 0.5 in the test above.
TEST(FaxlineOptions, HangupForms) {
  struct Case {
    const char* text;
    HangupAt::Kind kind;
    int page;
    double seconds;
  };
  const Case cases[] = {
      {"phase:B", HangupAt::Kind::PhaseB, 0, 0},
      {"phase:d+2", HangupAt::Kind::PhaseD, 0, 2},
      {"page:1", HangupAt::Kind::Page, 1, 1.0},  // one second into the page by default
      {"time:12.5", HangupAt::Kind::Time, 0, 12.5},
      {"never", HangupAt::Kind::Never, 0, 0},
  };
  for (const auto& c : cases) {
    Options o;
    ASSERT_EQ(ApplyOption("hangup-at", c.text, o), "") << c.text;
    EXPECT_EQ(o.hangup.kind, c.kind) << c.text;
    EXPECT_EQ(o.hangup.page, c.page) << c.text;
    EXPECT_DOUBLE_EQ(o.hangup.seconds, c.seconds) << c.text;
  }
}

// Each message must contain the option's name, so the user can tell which one to correct. Several
// entries sit on a limit: a mute of length 0, page 0, 0 rings, an nsf with an odd number of
// digits, and an ident of 21 characters.
TEST(FaxlineOptions, BadValuesAreRefusedWithTheirName) {
  struct Case {
    const char* name;
    const char* value;
  };
  const Case cases[] = {
      {"far", "fax"},          {"noise", "loud"},     {"noise", "-30:up"},   {"noise", "10"},
      {"mute", "to-far:1"},    {"mute", "both:1:0"},  {"hangup-at", "page:0"}, {"hangup-at", "phase:C"},
      {"hangup-at", "time:x"}, {"modems", "v34"},     {"modems", ""},        {"resolutions", "ultra"},
      {"nsf", "abc"},          {"nsf", "zz"},         {"ecm", "yes"},        {"rings", "0"},
      {"timeout", "0"},        {"linger", "-1"},      {"delay", "5000"},     {"loss", "-3"},
      {"ident", "a\x01"},      {"ident", "123456789012345678901"},          {"dial-result", "maybe"},
  };
  for (const auto& c : cases) {
    Options o;
    std::string e = ApplyOption(c.name, c.value, o);
    EXPECT_NE(e.find(c.name), std::string::npos) << c.name << "=" << c.value << ": " << e;
  }
  Options o;
  // An unknown name has to be reported, not passed over.
  EXPECT_NE(ApplyOption("colour", "red", o), "");
}

// Each value here is fine by itself; what is checked is whether the set makes a usable call.
// Answering needs a file to write, calling needs one to send, and a modem far end needs a second
// port that differs from the first.
TEST(FaxlineOptions, CombinationsAreChecked) {
  struct Case {
    std::vector<const char*> args;
    bool ok;
  };
  const Case cases[] = {
      {{"--far", "answer", "--rx-tiff", "r.tif"}, false},  // no port
      {{"--port", "p", "--far", "answer"}, false},         // nowhere to write
      {{"--port", "p", "--far", "call"}, false},           // nothing to send
      {{"--port", "p", "--far", "modem"}, false},          // no second port
      {{"--port", "p", "--far", "modem", "--port2", "p"}, false},
      {{"--port", "p", "--far", "modem", "--port2", "q", "--hangup-at", "page:1"}, true},
      {{"--port", "p", "--far", "modem", "--port2", "q", "--hangup-at", "time:3"}, true},
      {{"--port", "p", "--rx-tiff", "r.tif"}, true},
      {{"--port"}, false},  // option without its value
      {{"port", "p"}, false},
  };
  for (const auto& c : cases) {
    Options o;
    std::string e = Parse(c.args, o);
    EXPECT_EQ(e.empty(), c.ok) << e;
  }
}

// A line is an option name without dashes, then its value. Blank lines, text after # and trailing
// spaces are dropped, but spaces inside a value stay, as in "Far Station 1". Repeating mute adds
// an entry instead of replacing the last.
TEST(FaxlineOptions, ScriptIsTheCommandLineWrittenDown) {
  std::istringstream script(
      "# a busy far end\n"
      "port   /tmp/p/COM2   \n"
      "\n"
      "dial-result busy   # then nothing\n"
      "ident Far Station 1\n"
      "mute both:0:2\n"
      "mute to-far:5:1\n");
  Options o;
  ASSERT_EQ(ApplyScript(script, o), "");
  EXPECT_EQ(o.port, "/tmp/p/COM2");
  EXPECT_EQ(o.dialResult, DialResult::Busy);
  EXPECT_EQ(o.ident, "Far Station 1");
  EXPECT_EQ(o.mutes.size(), 2u);

  std::istringstream bad("port p\nnoise soft\n");
  Options o2;
  // The message gives the script's line number, counted from 1: the bad noise value is on the
  // second line.
  EXPECT_NE(ApplyScript(bad, o2).find("line 2"), std::string::npos);
  // A script may not call in another script.
  std::istringstream nested("script other.txt\n");
  EXPECT_NE(ApplyScript(nested, o2), "");
}

}  // namespace
}  // namespace faxline
