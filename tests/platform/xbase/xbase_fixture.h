// What the table tests share: a scratch folder, a table of the outgoing-fax layout, and the
// independent reader (dbf_dump, index_dump of Perl XBase) run on our files.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/xbase/table.h"
#include "tests/faxsession/line_tools.h"

namespace vel::xbase::test {

namespace fs = std::filesystem;

using vel::test::Shell;

inline std::string Quote(const fs::path& p) { return "'" + p.string() + "'"; }

// Lines of index_dump for one tag: "key recno" each.
inline std::vector<std::string> IndexDump(const fs::path& cdx, const std::string& tag) {
  std::vector<std::string> lines;
  const std::string out = Shell("index_dump -type=char " + Quote(cdx) + " " + tag + " 2>&1");
  std::size_t at = 0;
  while (at < out.size()) {
    const std::size_t nl = out.find('\n', at);
    lines.push_back(out.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return lines;
}

class ScratchDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/xbase-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

// The outgoing-fax layout and its tags.
inline std::vector<DbfField> OutFields() {
  return {{"SUBJECT", 'C', 50}, {"DATESENT", 'D', 8}, {"TIMESENT", 'C', 5}, {"RECIPIENT", 'C', 35},
          {"PHONE", 'C', 25},   {"LASTRESULT", 'C', 100}, {"FAXDOC", 'C', 12}, {"FAXCOVER", 'C', 12},
          {"NOTES", 'C', 50},   {"CODES", 'C', 25},   {"ARCHIVED", 'L', 1}};
}
inline std::vector<TagDef> OutTags() {
  return {{"DATESENT", "DTOS(DATESENT)+TIMESENT", ".not. deleted()", true},
          {"SUBJECT", "UPPER(SUBJECT)", ".not. deleted()", false},
          {"RECIPIENT", "UPPER(RECIPIENT)", ".not. deleted()", false},
          {"CODES", "UPPER(CODES)", ".not. deleted()", false},
          {"ARCHIVED", "ARCHIVED", ".not. deleted()", false}};
}

}  // namespace vel::xbase::test
