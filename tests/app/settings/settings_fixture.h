// A program folder of its own for each test (VELBROOK_HOME), removed afterwards.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vel::testing {

// Gives each test an empty temporary folder and points VELBROOK_HOME at it, so what one test
// writes there is gone before the next; teardown clears the variable and then deletes the folder
// with its contents.
class ProgramFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the six X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/vel-home-XXXXXX";
    home_ = ::mkdtemp(tmpl);
    ::setenv("VELBROOK_HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("VELBROOK_HOME");
    std::filesystem::remove_all(home_);
  }
  std::string At(const std::string& name) const { return home_ + "/" + name; }
  static std::string Read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
  }
  static void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  std::string home_;
};

}  // namespace vel::testing
