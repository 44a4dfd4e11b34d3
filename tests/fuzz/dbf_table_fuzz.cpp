// Fuzz target of the DBF/CDX table engine: any bytes as a table and its production index,
// opened as the program opens its fax tables and walked in every order.  The input is a
// settings byte, the DBF's length (16 bits, little-endian), the DBF bytes and then the CDX
// bytes (none: no index file).  With bit 0 of the settings byte a tag over the first field
// is built into the index first, and the table opened again over what was written.
//
// Invariants: a damaged table or index is refused with XbaseError (never another exception,
// a crash or an over-read); a walk in any order visits each row at most once, only rows that
// exist, and the natural order visits exactly the rows QueryRecCount counts; every value of
// every row reads.
//
// VEL_FUZZ_SEED_OUT=<folder>: each input whose tag build succeeded is also written there as
// a seed with the index the engine made (how make-seeds gets its CDX seeds).
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "platform/xbase/dbf.h"
#include "platform/xbase/table.h"
#include "tests/fuzz/fuzz_util.h"

namespace {

using namespace vel;
using vel::xbase::Table;

void Walk(Table& t) {
  const std::uint32_t count = t.RecCount();
  const int tags = static_cast<int>(t.Tags().size());
  std::uint32_t natural = 0;
  for (int order = 0; order <= tags; ++order) {
    t.SetOrder(order);
    std::set<std::uint32_t> seen;
    for (t.First(); !t.Eof(); t.Next()) {
      const std::uint32_t r = t.RecNo();
      VEL_FUZZ_CHECK(r >= 1 && r <= count);
      VEL_FUZZ_CHECK(seen.insert(r).second);
      for (int f = 0; f < static_cast<int>(t.fields().size()); ++f) {
        (void)t.GetString(f);
        (void)t.GetRaw(f);
      }
    }
    if (order == 0) {
      natural = static_cast<std::uint32_t>(seen.size());
      VEL_FUZZ_CHECK(natural == t.QueryRecCount());
    } else {
      VEL_FUZZ_CHECK(seen.size() <= natural);
    }
  }
}

std::string Slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::uint8_t knobs = data[0];
  std::size_t dbfLen = data[1] | std::size_t{data[2]} << 8;
  if (dbfLen > size - 3) dbfLen = size - 3;
  const std::filesystem::path dir = fuzz::ScratchDir() / "table";
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  std::filesystem::create_directories(dir);
  const std::filesystem::path dbf = dir / "FAXES.DBF", cdx = dir / "FAXES.CDX";
  fuzz::WriteScratchFile("table/FAXES.DBF", data + 3, dbfLen);
  if (size - 3 > dbfLen) fuzz::WriteScratchFile("table/FAXES.CDX", data + 3 + dbfLen, size - 3 - dbfLen);

  std::string firstField;
  try {
    Table t(dbf);
    Walk(t);
    if (!t.fields().empty()) firstField = t.fields()[0].name;
  } catch (const xbase::XbaseError&) {
    return 0;
  }
  if (!(knobs & 1) || firstField.empty()) return 0;
  try {
    {
      Table t(dbf);
      t.IndexTag({"FIRST", firstField, "", (knobs & 2) != 0});
      Walk(t);
    }
    Table again(dbf);
    VEL_FUZZ_CHECK(again.TagOrder("FIRST") == 1);
    Walk(again);
  } catch (const xbase::XbaseError&) {
    return 0;
  }
  if (const char* out = std::getenv("VEL_FUZZ_SEED_OUT")) {
    const std::string d = Slurp(dbf), c = Slurp(cdx);
    std::ofstream seed(std::filesystem::path(out) / ("built-" + std::to_string(d.size()) + "-" + std::to_string(c.size())),
                       std::ios::binary);
    seed.put(0).put(static_cast<char>(d.size() & 0xFF)).put(static_cast<char>(d.size() >> 8));
    seed << d << c;
  }
  return 0;
}
