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
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "faxformat/apf.h"
#include "faxformat/converter.h"
#include "faxformat/g3_decode.h"
#include "faxformat/t4_encode.h"
#include "faxformat/unpack.h"
#include "tests/faxformat/test_pages.h"

namespace {

using vel::test::RasterPage;
using Bytes = std::vector<std::uint8_t>;

struct CodedPage {
  std::string name;
  int width = 0;
  int height = 0;
  Bytes records;  // APF file, the page in record form
  Bytes raw;      // APF file, the same lines in raw form
  Bytes tiff;     // TIFF file, the same lines as one strip
};

using vel::bench::MemTiff;

Bytes MakeAPF(std::uint16_t flags, const Bytes& data) {
  vel::TAPFFileHeader fh;
  fh.Signature = vel::kAPFSignature;
  fh.PageCount = 1;
  fh.FirstPageOffset = vel::kAPFFirstPageOffset;
  vel::TAPFPageHeader ph;
  ph.DataLength = static_cast<std::uint32_t>(data.size());
  ph.Flags = flags;
  const auto a = fh.Encode();
  const auto b = ph.Encode();
  Bytes out(a.begin(), a.end());
  out.insert(out.end(), b.begin(), b.end());
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

CodedPage Code(const RasterPage& p) {
  CodedPage c{p.name, p.width, p.height(), {}, {}, {}};
  vel::bench::CodedLines lines = vel::bench::CodeLines(p);
  const Bytes& records = lines.records;
  Bytes& strip = lines.strip;
  c.records = MakeAPF(vel::pgHighResolution | vel::pgLineRecords, records);
  c.raw = MakeAPF(vel::pgHighResolution, strip);

  MemTiff mem;
  TIFF* t = mem.Open("w");
  vel::bench::SetG3PageFields(t, p.width, p.height(), 0u);
  TIFFWriteRawStrip(t, 0, strip.data(), static_cast<tmsize_t>(strip.size()));
  TIFFClose(t);
  c.tiff = std::move(mem.data);
  return c;
}

std::vector<CodedPage> BenchPages() {
  std::vector<CodedPage> pages;
  for (const RasterPage& p : vel::bench::BenchRasterPages()) pages.push_back(Code(p));
  return pages;
}

const std::vector<CodedPage>& Pages() {
  static const std::vector<CodedPage> pages = BenchPages();
  return pages;
}

void BM_Ours(benchmark::State& state, const CodedPage* page, bool records) {
  const Bytes& file = records ? page->records : page->raw;
  Bytes image(static_cast<std::size_t>(page->width / 8) * static_cast<std::size_t>(page->height));
  std::size_t at = 0;
  vel::UnpackerEnginePtr e;
  vel::NewUnpackerEngine(e, nullptr,
                         [&](vel::TUnpackerEngine&, std::uint16_t flags, const std::uint8_t* d, int n, int) {
                           if (flags == 0 && at + static_cast<std::size_t>(n) <= image.size()) {
                             std::memcpy(image.data() + at, d, static_cast<std::size_t>(n));
                             at += static_cast<std::size_t>(n);
                           }
                           return 0;
                         });
  const vel::TUnpackReadUpTo read = vel::ReadFromMemory(file.data(), file.size());
  for (auto _ : state) {
    at = 0;
    const int rc = vel::DecodeAPFPageFrom(*e, read, "bench", 1);
    if (rc != 0 || at != image.size()) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(image.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Libtiff(benchmark::State& state, const CodedPage* page) {
  vel::bench::LibtiffDecodeLoop(state, page->tiff, page->width, page->height);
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
