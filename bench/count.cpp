// Runs one side of one benchmark on one page a fixed number of times inside the function
// CountedWork, for instruction counts that the machine's load does not disturb:
//   valgrind --tool=callgrind --collect-atstart=no --toggle-collect=CountedWork \
//     bench_count decode-records text_1728 3
// The side is set up and run once before the counted part.  bench/callgrind-ratios runs it
// for every page and side and prints the ratios.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "bench/bench_sides.h"

// The counted part: `iterations` runs of `once`.
extern "C" [[gnu::noinline]] bool CountedWork(const std::function<bool()>& once, int iterations) {
  bool ok = true;
  for (int i = 0; i < iterations; ++i) ok = once() && ok;
  return ok;
}

namespace {

template <class Side, class Page>
bool Count(const Page& page, int iterations) {
  Side side(page);
  const std::function<bool()> once = [&side] { return static_cast<bool>(side.Once()); };
  return once() && CountedWork(once, iterations);
}

bool Run(const std::string& side, const std::string& name, int n) {
  using namespace vel::bench;
  for (const CodedPage& p : CodedPages()) {
    if (p.name != name) continue;
    if (side == "decode-libtiff") return Count<LibtiffDecode>(p, n);
    if (side == "decode-records") return Count<OurDecode>(std::make_pair(&p, true), n);
    if (side == "decode-raw") return Count<OurDecode>(std::make_pair(&p, false), n);
  }
  for (const vel::test::RasterPage& p : RasterPages()) {
    if (p.name != name) continue;
    if (side == "encode-libtiff") return Count<LibtiffEncode>(p, n);
    if (side == "encode-ours") return Count<OurEncode>(p, n);
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr,
                 "usage: bench_count decode-records|decode-raw|decode-libtiff|encode-ours|encode-libtiff PAGE N\n");
    return 2;
  }
  TIFFSetWarningHandler(nullptr);
  if (!Run(argv[1], argv[2], std::atoi(argv[3]))) {
    std::fprintf(stderr, "bench_count: unknown side or page, or the work failed\n");
    return 1;
  }
  return 0;
}
