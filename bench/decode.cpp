// Pages per second of DecodeAPFPage against libtiff's Group 3 one-dimensional decoder on
// the same coded pages, in one run; prints our rate over libtiff's for every page.
//
// The pages are coded once by our encoder (as the converter writes them).  Our side
// decodes an APF file in memory (file header, page chain, record form, and the raw form of
// the same lines as the receiver writes it), every line delivered to a callback that copies
// it into a page image; libtiff decodes a TIFF file in memory holding the same coded lines
// as one strip into a page image.  Both start from the file's first byte each time.
// On a busy machine run it with --benchmark_repetitions=5: the ratios use the best
// repetition of each side.
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_sides.h"

namespace {

using vel::bench::CodedPage;

const std::vector<CodedPage>& Pages() { return vel::bench::CodedPages(); }

void BM_Ours(benchmark::State& state, const CodedPage* page, bool records) {
  vel::bench::OurDecode side(*page, records);
  for (auto _ : state) {
    if (!side.Once()) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(side.image());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Libtiff(benchmark::State& state, const CodedPage* page) {
  vel::bench::LibtiffDecode side(*page);
  for (auto _ : state) {
    if (!side.Once()) state.SkipWithError("libtiff decode failed");
    benchmark::DoNotOptimize(side.image());
  }
  state.SetItemsProcessed(state.iterations());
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
    std::printf("\n%-16s %13s %13s %15s %8s %8s\n", "page", "records p/s", "raw p/s", "libtiff p/s", "records", "raw");
    double logRec = 0, logRaw = 0;
    int n = 0;
    for (const auto& p : Pages()) {
      const auto rec = rates_.find("decode/ours_records/" + p.name);
      const auto raw = rates_.find("decode/ours_raw/" + p.name);
      const auto tiff = rates_.find("decode/libtiff/" + p.name);
      if (rec == rates_.end() || raw == rates_.end() || tiff == rates_.end()) continue;
      const double a = rec->second / tiff->second, b = raw->second / tiff->second;
      std::printf("%-16s %13.1f %13.1f %15.1f %8.2f %8.2f\n", p.name.c_str(), rec->second, raw->second, tiff->second, a,
                  b);
      logRec += std::log(a);
      logRaw += std::log(b);
      ++n;
    }
    if (n)
      std::printf("%-16s %13s %13s %15s %8.2f %8.2f  (geometric means; above 1 is faster than libtiff)\n", "all", "",
                  "", "", std::exp(logRec / n), std::exp(logRaw / n));
  }
};

}  // namespace

int main(int argc, char** argv) {
  TIFFSetWarningHandler(nullptr);
  for (const auto& p : Pages()) {
    benchmark::RegisterBenchmark(("decode/ours_records/" + p.name).c_str(), BM_Ours, &p, true);
    benchmark::RegisterBenchmark(("decode/ours_raw/" + p.name).c_str(), BM_Ours, &p, false);
    benchmark::RegisterBenchmark(("decode/libtiff/" + p.name).c_str(), BM_Libtiff, &p);
  }
  RatioReporter reporter;
  return vel::bench::RunAndPrintRatios(argc, argv, reporter);
}
