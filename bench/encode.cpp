// Pages per second of EncodeFaxLine against libtiff's Group 3 one-dimensional encoder on
// the same pages, in one run; prints our rate over libtiff's for every page.
//
// Both sides produce a complete coded page in memory: ours the coded lines one after
// another (as the APF writer gets them), libtiff one TIFF directory per page with the page
// as one strip, byte-aligned EOLs, in an in-memory file.
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "faxformat/converter.h"
#include "faxformat/t4_encode.h"
#include "tests/faxformat/test_pages.h"

namespace {

using vel::test::RasterPage;

std::vector<RasterPage> BenchPages() {
  using namespace vel::test;
  std::vector<RasterPage> pages;
  auto add = [&](RasterPage p, const std::string& name) {
    p.name = name + "_" + std::to_string(p.width);
    pages.push_back(std::move(p));
  };
  add(SolidPage(1728, 2156, false), "white");
  add(TextPage(1728, 2156, 42), "text");
  add(NoisePage(1728, 512, 4711), "noise");
  add(CheckerboardPage(1728, 512), "checker");
  add(StaircasePage(1728), "staircase");
  add(TextPage(2048, 2156, 43), "text");
  return pages;
}

const std::vector<RasterPage>& Pages() {
  static const std::vector<RasterPage> pages = BenchPages();
  return pages;
}

// Each page as one contiguous image, rows of width / 8 bytes.
std::vector<std::uint8_t> Flatten(const RasterPage& p) {
  std::vector<std::uint8_t> img;
  for (const auto& r : p.rows) img.insert(img.end(), r.begin(), r.end());
  return img;
}

void BM_Ours(benchmark::State& state, const RasterPage* page) {
  vel::ConverterEnginePtr e;
  vel::NewConverterEngine(e, nullptr, nullptr, nullptr, nullptr, "");
  e->Width = page->width;
  e->LeftMargin = 0;
  std::vector<std::uint8_t> out;
  out.reserve(4 << 20);
  for (auto _ : state) {
    out.clear();
    for (const auto& row : page->rows) {
      vel::EncodeFaxLine(*e, row.data());  // reads only width / 8 bytes
      out.insert(out.end(), e->OutBuffer.get(), e->OutBuffer.get() + e->OutByteIndex);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["bytes_out"] = static_cast<double>(out.size());
}

// A TIFF file in memory.
struct MemTiff {
  std::vector<std::uint8_t> data;
  std::size_t pos = 0;
  static tmsize_t Read(thandle_t h, void* buf, tmsize_t n) {
    auto* m = static_cast<MemTiff*>(h);
    const std::size_t k = m->pos >= m->data.size() ? 0 : std::min<std::size_t>(n, m->data.size() - m->pos);
    std::memcpy(buf, m->data.data() + m->pos, k);
    m->pos += k;
    return static_cast<tmsize_t>(k);
  }
  static tmsize_t Write(thandle_t h, void* buf, tmsize_t n) {
    auto* m = static_cast<MemTiff*>(h);
    if (m->pos + n > m->data.size()) m->data.resize(m->pos + n);
    std::memcpy(m->data.data() + m->pos, buf, n);
    m->pos += n;
    return n;
  }
  static toff_t Seek(thandle_t h, toff_t off, int whence) {
    auto* m = static_cast<MemTiff*>(h);
    const std::size_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->pos : m->data.size();
    m->pos = base + off;
    return m->pos;
  }
  static int Close(thandle_t) { return 0; }
  static toff_t Size(thandle_t h) { return static_cast<MemTiff*>(h)->data.size(); }
  static int Map(thandle_t, void**, toff_t*) { return 0; }
  static void Unmap(thandle_t, void*, toff_t) {}
};

void BM_Libtiff(benchmark::State& state, const RasterPage* page) {
  std::vector<std::uint8_t> img = Flatten(*page);
  MemTiff mem;
  mem.data.reserve(8 << 20);
  std::size_t written = 0;
  for (auto _ : state) {
    mem.data.clear();
    mem.pos = 0;
    TIFF* t = TIFFClientOpen("bench", "w", &mem, MemTiff::Read, MemTiff::Write, MemTiff::Seek, MemTiff::Close,
                             MemTiff::Size, MemTiff::Map, MemTiff::Unmap);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(page->width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(page->height()));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
    TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, static_cast<std::uint32_t>(GROUP3OPT_FILLBITS));
    TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(page->height()));
    TIFFWriteEncodedStrip(t, 0, img.data(), static_cast<tmsize_t>(img.size()));
    TIFFClose(t);
    written = mem.data.size();
    benchmark::DoNotOptimize(mem.data.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["bytes_out"] = static_cast<double>(written);
}

// Collects pages per second of every run and prints the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.iterations == 0 || r.error_occurred) continue;
      const double secondsPerPage = r.real_accumulated_time / static_cast<double>(r.iterations);
      rates_[r.benchmark_name()] = 1.0 / secondsPerPage;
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

 private:
  std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  TIFFSetWarningHandler(nullptr);
  for (const auto& p : Pages()) {
    benchmark::RegisterBenchmark(("encode/ours/" + p.name).c_str(), BM_Ours, &p);
    benchmark::RegisterBenchmark(("encode/libtiff/" + p.name).c_str(), BM_Libtiff, &p);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
