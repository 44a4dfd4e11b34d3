// The viewer engine on a 100-page fax (text pages of 1728 x 2156, fine resolution), outside
// whole-fax mode, against what one page costs by itself, in one run:
//   open    loading the file until page 1 is laid out at 1/2 (header, page 1 decoded and
//           scaled), against decoding page 1 and scaling it alone ("page"); goal at most 1.3x;
//   turn    a page change (the next page decoded and scaled), against "page"; one page;
//   repaint painting an 800 x 600 client area of the 1/2 view scrolled into the page,
//           against "page"; far below a decode.
// libtiff's decode of the same page is printed beside.  On a busy machine run it with
// --benchmark_repetitions=5: the ratios use the best repetition of each side.
#include <benchmark/benchmark.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_sides.h"
#include "faxformat/apf.h"
#include "faxformat/converter.h"
#include "faxformat/pagebitmap.h"
#include "faxformat/t4_encode.h"
#include "faxview/viewer_core/viewer_engine.h"
#include "platform/gfx/scale.h"
#include "tests/faxformat/test_pages.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr int kPages = 100;
const vel::TViewScale kHalf{1, 2, 1, 2};

struct Fax {
  std::string path;
  vel::bench::CodedPage first;  // page 1 alone, also as a TIFF file for libtiff
  ~Fax() { ::unlink(path.c_str()); }
};

// Pages coded by our encoder in record form, four kinds of text cycled.
const Fax& TheFax() {
  static Fax* fax = [] {
    auto* f = new Fax;
    std::vector<vel::bench::CodedPage> kinds;
    for (int k = 0; k < 4; ++k) kinds.push_back(vel::bench::CodePage(vel::test::TextPage(1728, 2156, 100 + k)));
    f->first = kinds[0];
    vel::TAPFFileHeader fh;
    fh.Signature = vel::kAPFSignature;
    fh.PageCount = kPages;
    fh.FirstPageOffset = vel::kAPFFirstPageOffset;
    const auto a = fh.Encode();
    Bytes file(a.begin(), a.end());
    for (int i = 0; i < kPages; ++i) {
      // A one-page file's page header and data, chained on.
      const Bytes& one = kinds[static_cast<std::size_t>(i % 4)].records;
      file.insert(file.end(), one.begin() + vel::kAPFFileHeaderSize, one.end());
    }
    char name[] = "/tmp/vel-bench-view-XXXXXX";
    const int fd = ::mkstemp(name);
    ::close(fd);
    f->path = name;
    std::ofstream(f->path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), static_cast<long>(file.size()));
    return f;
  }();
  return *fax;
}

// A window of 800 x 600 that does nothing else.
class BenchHost final : public vel::TViewerNullHost {
 public:
  int ClientWidth() const override { return 800; }
  int ClientHeight() const override { return 600; }
};

// Page 1 alone, or (turns) pages 50 and 51 alone one after the other.
void BM_Page(benchmark::State& state, bool turns) {
  const Fax& f = TheFax();
  vel::UnpackerEnginePtr e;
  vel::NewUnpackerEngine(e, nullptr, {});
  int page = 1;
  for (auto _ : state) {
    if (turns) page = page == 50 ? 51 : 50;
    vel::TPageImage img;
    if (vel::RenderAPFPageBitmap(*e, f.path.c_str(), page, img, true) != 0) state.SkipWithError("decode failed");
    vel::MonoBitmap s = vel::ScaleInkWins(img.Bitmap, img.Width / 2, img.Height / 2, vel::InkBit::Clear);
    benchmark::DoNotOptimize(s.bits());
  }
}

void BM_Libtiff(benchmark::State& state) {
  vel::bench::LibtiffDecode side(TheFax().first);
  for (auto _ : state) {
    if (!side.Once()) state.SkipWithError("libtiff decode failed");
    benchmark::DoNotOptimize(side.image());
  }
}

void BM_Open(benchmark::State& state) {
  const Fax& f = TheFax();
  BenchHost host;
  vel::TViewer v(&host);
  for (auto _ : state) {
    // The view is set to 1/2 while the load lays out page 1 once, as a caller does with
    // the update lock.
    v.velViewStartUpdate();
    if (v.velViewSetFile(f.path) != 0) state.SkipWithError("load failed");
    v.velViewSetScale(&kHalf);
    v.velViewEndUpdate();
    if (v.ScaledWidth() == 0) state.SkipWithError("not laid out");
    state.PauseTiming();
    v.velViewSetFile("");
    state.ResumeTiming();
  }
}

void BM_Turn(benchmark::State& state) {
  const Fax& f = TheFax();
  BenchHost host;
  vel::TViewer v(&host);
  v.velViewSetFile(f.path);
  v.velViewSetScale(&kHalf);
  int page = 1;
  for (auto _ : state) {
    page = page == 50 ? 51 : 50;
    v.velViewGotoPage(page);
    if (v.ScaledWidth() == 0) state.SkipWithError("not laid out");
  }
}

void BM_Repaint(benchmark::State& state) {
  const Fax& f = TheFax();
  BenchHost host;
  vel::TViewer v(&host);
  v.velViewSetFile(f.path);
  v.velViewSetScale(&kHalf);
  v.wmVScroll(vel::SB_THUMBPOSITION, 300);
  v.wmHScroll(vel::SB_THUMBPOSITION, 33);
  for (auto _ : state) {
    vel::MonoBitmap b = v.RenderClient(0, 0, 800, 600);
    benchmark::DoNotOptimize(b.bits());
  }
}

class RatioReporter : public vel::bench::RateReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      double rate;
      if (vel::bench::PagesPerSecond(r, rate)) {
        const std::string n = r.run_name.function_name;
        rates_[n] = std::max(rates_[n], rate);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatios() const {
    auto ms = [&](const char* n) {
      const auto it = rates_.find(n);
      return it == rates_.end() ? 0.0 : 1000.0 / it->second;
    };
    const double page = ms("view/page"), pages5051 = ms("view/page_50_51"), tiff = ms("view/libtiff_decode"), open = ms("view/open"),
                 turn = ms("view/turn"), repaint = ms("view/repaint");
    if (page <= 0) return;
    std::printf("\n%-34s %10s %10s\n", "", "ms", "vs page");
    std::printf("%-34s %10.3f %10s\n", "page 1 decoded + scaled 1/2 alone", page, "1.00");
    std::printf("%-34s %10.3f %10.2f\n", "libtiff decode of page 1", tiff, tiff / page);
    std::printf("%-34s %10.3f %10.2f  (goal <= 1.3)\n", "open 100 pages, page 1 shown", open, open / page);
    std::printf("%-34s %10.3f %10.2f\n", "pages 50, 51 decoded + scaled alone", pages5051, pages5051 / page);
    std::printf("%-34s %10.3f %10.2f  (vs pages 50, 51 alone: %.2f; goal ~1)\n", "page turn 50 <-> 51", turn,
                turn / page, pages5051 > 0 ? turn / pages5051 : 0.0);
    std::printf("%-34s %10.3f %10.3f  (goal far below 1)\n", "repaint 800x600 at 1/2, scrolled", repaint,
                repaint / page);
  }
};

}  // namespace

int main(int argc, char** argv) {
  TIFFSetWarningHandler(nullptr);
  benchmark::RegisterBenchmark("view/page", BM_Page, false);
  benchmark::RegisterBenchmark("view/page_50_51", BM_Page, true);
  benchmark::RegisterBenchmark("view/libtiff_decode", BM_Libtiff);
  benchmark::RegisterBenchmark("view/open", BM_Open);
  benchmark::RegisterBenchmark("view/turn", BM_Turn);
  benchmark::RegisterBenchmark("view/repaint", BM_Repaint);
  RatioReporter reporter;
  return vel::bench::RunAndPrintRatios(argc, argv, reporter);
}
