// Pages per second of EncodeFaxLine against libtiff's Group 3 one-dimensional encoder on
// the same pages, in one run; prints our rate over libtiff's for every page.
//
// Both sides produce a complete coded page in memory: ours the coded lines one after
// another (as the APF writer gets them), libtiff one TIFF directory per page with the page
// as one strip, byte-aligned EOLs, in an in-memory file.
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_sides.h"

namespace {

using vel::test::RasterPage;

const std::vector<RasterPage>& Pages() { return vel::bench::RasterPages(); }

void BM_Ours(benchmark::State& state, const RasterPage* page) {
  vel::bench::OurEncode side(*page);
  std::size_t written = 0;
  for (auto _ : state) {
    written = side.Once();
    benchmark::DoNotOptimize(side.out());
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["bytes_out"] = static_cast<double>(written);
}

void BM_Libtiff(benchmark::State& state, const RasterPage* page) {
  vel::bench::LibtiffEncode side(*page);
  std::size_t written = 0;
  for (auto _ : state) {
    written = side.Once();
    benchmark::DoNotOptimize(side.out());
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["bytes_out"] = static_cast<double>(written);
}

// Collects pages per second of every run and prints the ratios at the end.
class RatioReporter : public vel::bench::RateReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      double rate;
      if (!vel::bench::PagesPerSecond(r, rate)) continue;
      // The best of the repetitions (--benchmark_repetitions): the least disturbed run.
      double& best = rates_[r.run_name.function_name];
      best = std::max(best, rate);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatios() const {
    std::printf("\n%-16s %14s %14s %8s\n", "page", "ours pages/s", "libtiff pages/s", "ratio");
    double logSum = 0;
    int n = 0;
    for (const auto& p : Pages()) {
      const auto ours = rates_.find("encode/ours/" + p.name);
      const auto tiff = rates_.find("encode/libtiff/" + p.name);
      if (ours == rates_.end() || tiff == rates_.end()) continue;
      const double ratio = ours->second / tiff->second;
      std::printf("%-16s %14.1f %14.1f %8.2f\n", p.name.c_str(), ours->second, tiff->second, ratio);
      logSum += std::log(ratio);
      ++n;
    }
    if (n) std::printf("%-16s %14s %14s %8.2f  (geometric mean; above 1 is faster than libtiff)\n", "all", "", "",
                       std::exp(logSum / n));
  }
};

}  // namespace

int main(int argc, char** argv) {
  TIFFSetWarningHandler(nullptr);
  for (const auto& p : Pages()) {
    benchmark::RegisterBenchmark(("encode/ours/" + p.name).c_str(), BM_Ours, &p);
    benchmark::RegisterBenchmark(("encode/libtiff/" + p.name).c_str(), BM_Libtiff, &p);
  }
  RatioReporter reporter;
  return vel::bench::RunAndPrintRatios(argc, argv, reporter);
}
