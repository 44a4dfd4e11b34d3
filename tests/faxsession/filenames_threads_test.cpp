// Two threads naming received files in one folder at once never get the same file.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "faxsession/filenames.h"

namespace vel {
namespace {

namespace fs = std::filesystem;

// The threads make no assertions themselves: a failed call just leaves its name out, so the counts
// after the joins reveal it.
TEST(FileNamesThreads, ConcurrentMakersGetDistinctFiles) {
  char tmpl[] = "/tmp/velnamesXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  constexpr int kPerThread = 150;
  std::vector<std::string> a, b;
  auto run = [&dir](std::vector<std::string>& out) {
    for (int i = 0; i < kPerThread; ++i) {
      std::string name;
      if (CreateFaxCounterFile(dir, "APF", name) == 0) out.push_back(name);
    }
  };
  // std::ref is needed because std::thread copies its arguments, and a copy would not bind to the
  // vector reference.
  std::thread t1(run, std::ref(a));
  std::thread t2(run, std::ref(b));
  t1.join();
  t2.join();
  std::set<std::string> all(a.begin(), a.end());
  all.insert(b.begin(), b.end());
  EXPECT_EQ(a.size() + b.size(), 2u * kPerThread);
  EXPECT_EQ(all.size(), 2u * kPerThread);
  // The folder must hold exactly 300 entries, so a returned name without a file, or a stray extra
  // file, fails too.
  EXPECT_EQ(static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator())),
            2u * kPerThread);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vel
