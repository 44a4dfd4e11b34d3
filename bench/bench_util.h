// What the benchmarks against libtiff share: a TIFF file in memory, the benchmark pages and
// the printing of our rate over libtiff's.
#pragma once

#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/faxformat/test_pages.h"

namespace vel::bench {

// A TIFF file in memory for libtiff's client interface.
struct MemTiff {
  std::vector<std::uint8_t> data;
  std::size_t pos = 0;
  static tmsize_t Read(thandle_t h, void* buf, tmsize_t n) {
    auto* m = static_cast<MemTiff*>(h);
    const std::size_t k =
        m->pos >= m->data.size() ? 0 : std::min<std::size_t>(static_cast<std::size_t>(n), m->data.size() - m->pos);
    std::memcpy(buf, m->data.data() + m->pos, k);
    m->pos += k;
    return static_cast<tmsize_t>(k);
  }
  static tmsize_t Write(thandle_t h, void* buf, tmsize_t n) {
    auto* m = static_cast<MemTiff*>(h);
    const auto k = static_cast<std::size_t>(n);
    if (m->pos + k > m->data.size()) m->data.resize(m->pos + k);
    std::memcpy(m->data.data() + m->pos, buf, k);
    m->pos += k;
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
  // Opens the file from its start ("r" or "w").
  TIFF* Open(const char* mode) {
    pos = 0;
    return TIFFClientOpen("bench", mode, this, Read, Write, Seek, Close, Size, Map, Unmap);
  }
};

// Sets the fields of a one-strip Group 3 one-dimensional page, bit order least significant
// first; `group3Options` as TIFFTAG_GROUP3OPTIONS.
inline void SetG3PageFields(TIFF* t, int width, int height, std::uint32_t group3Options) {
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(width));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(height));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
  TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, group3Options);
  TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(height));
}

// The pages both benchmarks run on, each named "<kind>_<width>".
inline std::vector<test::RasterPage> BenchRasterPages() {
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

// Pages per second of a run that is not an aggregate: iterations over the time they took.
inline bool PagesPerSecond(const benchmark::BenchmarkReporter::Run& r, double& rate) {
  if (r.run_type != benchmark::BenchmarkReporter::Run::RT_Iteration || r.iterations == 0 || r.error_occurred)
    return false;
  rate = static_cast<double>(r.iterations) / r.real_accumulated_time;
  return true;
}

// A console reporter that also keeps pages per second by benchmark name, for the ratios.
class RateReporter : public benchmark::ConsoleReporter {
 protected:
  std::map<std::string, double> rates_;
};

// Runs the registered benchmarks through `reporter`, then has it print its ratios: the
// benchmark's exit code.
template <class Reporter>
int RunAndPrintRatios(int argc, char** argv, Reporter& reporter) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}

}  // namespace vel::bench
