// The table engine on 100,000 outgoing rows, side by side in one run:
// - building every tag of the outgoing table (rows read, keys made, sorted, the CDX
//   written) against reading the same rows, making the same keys as std::string and
//   sorting them with std::sort: ratio printed, the goal is at most 2;
// - a seek by key: pages read against the depth of the tree (goal: at most the depth);
// - opening the table and showing its first screen of rows in DATESENT order: records and
//   index pages read against the record count (goal: far fewer than every row);
// - for the record, the time of one row update.
// Build it in a Release tree; on a busy machine run with --benchmark_repetitions=5.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/xbase/cdx.h"
#include "platform/xbase/table.h"

namespace {

namespace fs = std::filesystem;
using namespace vel::xbase;

constexpr int kRows = 100000;
constexpr int kScreen = 30;

const std::vector<DbfField> kFields = {
    {"SUBJECT", 'C', 50}, {"DATESENT", 'D', 8}, {"TIMESENT", 'C', 5}, {"RECIPIENT", 'C', 35},
    {"PHONE", 'C', 25},   {"LASTRESULT", 'C', 100}, {"FAXDOC", 'C', 12}, {"FAXCOVER", 'C', 12},
    {"NOTES", 'C', 50},   {"CODES", 'C', 25},   {"ARCHIVED", 'L', 1}};
const std::vector<TagDef> kTags = {{"DATESENT", "DTOS(DATESENT)+TIMESENT", ".not. deleted()", true},
                                   {"SUBJECT", "UPPER(SUBJECT)", ".not. deleted()", false},
                                   {"RECIPIENT", "UPPER(RECIPIENT)", ".not. deleted()", false},
                                   {"CODES", "UPPER(CODES)", ".not. deleted()", false},
                                   {"ARCHIVED", "ARCHIVED", ".not. deleted()", false}};

struct Fixture {
  fs::path dir, dbf, cdx;
  Fixture() {
    char tmpl[] = "/tmp/bench-tables-XXXXXX";
    dir = mkdtemp(tmpl);
    dbf = dir / "QZOUT.DBF";
    cdx = dir / "QZOUT.CDX";
    Table::Create(dbf, kFields);
    std::uint16_t hlen = 0, rlen = 0;
    {
      Table t(dbf);
      hlen = t.header().headerLength;
      rlen = t.header().recordLength;
    }
    std::mt19937 rng(42);
    const char* words[] = {"Invoice", "offer", "Contract", "reminder", "Order", "quote", "Delivery", "note"};
    std::string data;
    data.reserve(static_cast<std::size_t>(kRows) * rlen + 1);
    for (int i = 0; i < kRows; ++i) {
      std::string r(rlen, ' ');
      auto put = [&](int at, const std::string& s) { r.replace(static_cast<std::size_t>(at), s.size(), s); };
      put(1, std::string(words[rng() % 8]) + " " + std::to_string(rng() % 1000000));
      char d[9];
      std::snprintf(d, sizeof d, "20%02u%02u%02u", static_cast<unsigned>(rng() % 25), static_cast<unsigned>(1 + rng() % 12),
                    static_cast<unsigned>(1 + rng() % 28));
      if (i % 10) put(51, d);
      char tm[6];
      std::snprintf(tm, sizeof tm, "%02u:%02u", static_cast<unsigned>(rng() % 24), static_cast<unsigned>(rng() % 60));
      put(59, tm);
      put(64, "Recipient " + std::to_string(rng() % 5000));
      put(99, "+44 20 " + std::to_string(rng() % 10000000));
      put(124, "Sent");
      put(299, "C" + std::to_string(rng() % 300));
      r[rlen - 1] = rng() % 4 == 0 ? 'T' : 'F';
      data += r;
    }
    data.push_back('\x1A');
    const int fd = open(dbf.c_str(), O_RDWR);
    if (pwrite(fd, data.data(), data.size(), hlen) != static_cast<ssize_t>(data.size())) std::abort();
    const unsigned char n[4] = {static_cast<unsigned char>(kRows), static_cast<unsigned char>(kRows >> 8),
                                static_cast<unsigned char>(kRows >> 16), 0};
    if (pwrite(fd, n, 4, 4) != 4) std::abort();
    close(fd);
    Table t(dbf, &kTags);  // the CDX the other benchmarks open
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Fixture& F() {
  static Fixture f;
  return f;
}

void BM_OurTagBuild(benchmark::State& state) {
  Table t(F().dbf, &kTags);
  for (auto _ : state) t.IndexTags(kTags);
}
BENCHMARK(BM_OurTagBuild)->Unit(benchmark::kMillisecond);

// The peer: the same rows read in the same chunks, the five keys made as std::string and
// each tag's keys sorted with std::sort (equal keys by record number).
void BM_ReadAndStdSort(benchmark::State& state) {
  const int fd = open(F().dbf.c_str(), O_RDONLY);
  std::uint16_t hlen = 0, rlen = 0;
  {
    unsigned char h[12];
    if (pread(fd, h, 12, 0) != 12) std::abort();
    hlen = static_cast<std::uint16_t>(h[8] | h[9] << 8);
    rlen = static_cast<std::uint16_t>(h[10] | h[11] << 8);
  }
  auto upper = [](const char* p, std::size_t n) {
    std::string s(p, n);
    for (auto& c : s) c = static_cast<char>(UpperCp1252(static_cast<unsigned char>(c)));
    return s;
  };
  for (auto _ : state) {
    std::vector<std::vector<std::pair<std::string, std::uint32_t>>> keys(5);
    for (auto& k : keys) k.reserve(kRows);
    const std::size_t perChunk = (1u << 20) / rlen;
    std::string chunk(perChunk * rlen, '\0');
    for (std::uint32_t first = 1; first <= static_cast<std::uint32_t>(kRows); first += static_cast<std::uint32_t>(perChunk)) {
      const std::size_t n = std::min<std::size_t>(perChunk, kRows - first + 1);
      if (pread(fd, chunk.data(), n * rlen, hlen + static_cast<off_t>(first - 1) * rlen) != static_cast<ssize_t>(n * rlen))
        std::abort();
      for (std::size_t r = 0; r < n; ++r) {
        const char* rec = chunk.data() + r * rlen;
        if (rec[0] == '*') continue;
        const std::uint32_t recno = first + static_cast<std::uint32_t>(r);
        keys[0].emplace_back(std::string(rec + 51, 8) + std::string(rec + 59, 5), recno);
        keys[1].emplace_back(upper(rec + 1, 50), recno);
        keys[2].emplace_back(upper(rec + 64, 35), recno);
        keys[3].emplace_back(upper(rec + 299, 25), recno);
        keys[4].emplace_back(std::string(1, rec[rlen - 1] == 'T' ? 'T' : 'F'), recno);
      }
    }
    for (auto& k : keys) std::sort(k.begin(), k.end());
    benchmark::DoNotOptimize(keys);
  }
  close(fd);
}
BENCHMARK(BM_ReadAndStdSort)->Unit(benchmark::kMillisecond);

void BM_OpenAndFirstScreen(benchmark::State& state) {
  for (auto _ : state) {
    Table t(F().dbf, &kTags);
    t.SetOrder(1);
    t.First();
    for (int i = 0; i < kScreen && !t.Eof(); ++i) t.Next();
    state.counters["records_read"] = static_cast<double>(t.RecordsRead());
    state.counters["index_pages_read"] = static_cast<double>(t.IndexPagesRead());
  }
}
BENCHMARK(BM_OpenAndFirstScreen)->Unit(benchmark::kMicrosecond);

// Not a goal, for the record: one row changed and posted (journal, row, index).  Argument:
// the field changed, SUBJECT (a key moves: the index is written new) or NOTES (no key
// moves: the index is only restamped).
void BM_OurRowUpdate(benchmark::State& state) {
  Table t(F().dbf, &kTags);
  t.SetOrder(1);
  t.First();
  const int field = static_cast<int>(state.range(0));
  int n = 0;
  for (auto _ : state) {
    t.Edit();
    t.SetString(field, "Changed " + std::to_string(n++));
    t.Post();
  }
}
BENCHMARK(BM_OurRowUpdate)->Arg(0)->Arg(8)->Unit(benchmark::kMillisecond);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.iterations == 0 || r.error_occurred) continue;
      const double per = r.real_accumulated_time / static_cast<double>(r.iterations);
      const std::string name = r.benchmark_name().substr(0, r.benchmark_name().find('/'));
      auto it = best_.find(name);
      if (it == best_.end() || per < it->second) best_[name] = per;
      for (const auto& [k, v] : r.counters) counters_[name + "." + k] = v;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatios() {
    if (best_.count("BM_OurTagBuild") && best_.count("BM_ReadAndStdSort"))
      std::printf("\nTag build / (read + std::sort): %.2f (goal <= 2)\n", best_["BM_OurTagBuild"] / best_["BM_ReadAndStdSort"]);
    std::printf("First screen in DATESENT order: %.0f records and %.0f index pages read of %d rows\n",
                counters_["BM_OpenAndFirstScreen.records_read"], counters_["BM_OpenAndFirstScreen.index_pages_read"], kRows);
    // Seeks: pages read per seek against the tree's depth, for every tag.
    const int fd = open(F().cdx.c_str(), O_RDONLY);
    CdxReader cdx(fd);
    std::mt19937 rng(5);
    for (const auto& tag : cdx.tags()) {
      const auto before = cdx.pagesRead();
      const CdxLeaf first = cdx.First(tag);
      const auto depth = cdx.pagesRead() - before;
      const TagKeys all = cdx.LoadAll(tag);
      std::uint64_t worst = 0;
      bool found = true;
      for (int i = 0; i < 1000; ++i) {
        const std::size_t k = rng() % all.size();
        const auto b = cdx.pagesRead();
        std::size_t idx = 0;
        const CdxLeaf leaf = cdx.Seek(tag, all.key(k), all.recnos[k], idx);
        worst = std::max<std::uint64_t>(worst, cdx.pagesRead() - b);
        found = found && idx < leaf.keys.size() && leaf.recnos[idx] == all.recnos[k];
      }
      (void)first;
      std::printf("Seek in %-9s: at most %llu pages read, tree depth %llu (ratio %.2f, goal <= 1)%s\n", tag.name.c_str(),
                  static_cast<unsigned long long>(worst), static_cast<unsigned long long>(depth),
                  static_cast<double>(worst) / static_cast<double>(depth), found ? "" : "  KEY NOT FOUND");
    }
    close(fd);
  }

 private:
  std::map<std::string, double> best_;
  std::map<std::string, double> counters_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  F();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
