// The converter run shared by the reader targets: the input bytes (after a first byte of
// settings) become a file with the family's extension, which is converted to an APF file as
// the converter component does it.  Oracles beyond the sanitizers:
//   - a bound on steps: the lines of a page and the pages are bounded by the input's bytes
//     (a reader that makes lines or pages without consuming its file would run for ever on
//     a file that does not change);
//   - success leaves an APF file whose page count is the pages converted and whose every
//     page the unpacker decodes cleanly, with no line longer than the widest fax line;
//   - failure is a negative code and leaves no output file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "faxformat/apf.h"
#include "faxformat/converter.h"
#include "faxformat/g3_decode.h"
#include "faxformat/unpack.h"
#include "tests/fuzz/fuzz_util.h"

namespace vel::fuzz {

struct ConverterFamily {
  const char* Extension;  // of the scratch input file
  std::function<int(ConverterEnginePtr&)> Create;
  std::function<void(ConverterEnginePtr&)> Dispose;
  // Family settings taken from the settings byte (may be empty).
  std::function<void(TConverterEngine&, std::uint8_t)> Configure;
};

// Raster lines of one page per input byte at most: a run-length code of two bytes fills 128
// bytes, each a row of an 8-pixel-wide image, and each text line becomes up to 32 rows;
// the top margin and the blank page of an empty input add a constant.  Pages are bounded by
// the input's bytes too (a form feed each), or by the DCX directory (1024 entries, which
// may all name the same image).
inline constexpr std::uint64_t kLinesPerInputByte = 160;
inline constexpr std::uint64_t kLinesSlack = 20000;
inline constexpr std::uint64_t kPagesSlack = 1025;

inline int RunConverterInput(const ConverterFamily& family, const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t knobs = data[0];
  const std::string in = WriteScratchFile(std::string("in.") + family.Extension, data + 1, size - 1);
  const std::string out = (ScratchDir() / "out.apf").string();
  std::remove(out.c_str());

  ConverterEnginePtr e;
  VEL_FUZZ_CHECK(family.Create(e) == 0 && e);
  SetConverterResolution(*e, knobs & 1);
  SetConverterWidth(*e, (knobs & 2) ? 2 : 1);
  ConverterOptionsOff(*e, coYield | coYieldOften);
  if (knobs & 4) ConverterOptionsOn(*e, coHalfHeight);
  if (knobs & 8) ConverterOptionsOff(*e, coDoubleWidth);
  if (knobs & 16) ConverterOptionsOff(*e, coCenterImage);
  SetConverterMargins(*e, (knobs & 32) ? 0 : 50, (knobs & 64) ? 8 : 0);
  SetConverterStationID(*e, "FUZZ");
  SetConverterClock(*e, [] {
    std::tm t{};
    t.tm_year = 126;
    t.tm_mday = 1;
    return t;
  });
  if (family.Configure) family.Configure(*e, knobs);
  const std::uint64_t lineBound = kLinesSlack + kLinesPerInputByte * size;
  const std::uint64_t pageBound = kPagesSlack + size;
  std::uint64_t lines = 0, pageLines = 0;
  int page = 0;
  SetConverterProgress(*e, [&](TConverterEngine& engine, int code, std::uint32_t, std::uint32_t) {
    if (code != cpLineRead) return 0;
    ++lines;
    if (engine.PageCount != page) {
      page = engine.PageCount;
      pageLines = 0;
      VEL_FUZZ_CHECK(static_cast<std::uint64_t>(page) <= pageBound);
    }
    VEL_FUZZ_CHECK(++pageLines <= lineBound);
    return 0;
  });
  const int rc = ConvertToAPFFile(*e, in, out);
  const int pages = e->PageCount;
  family.Dispose(e);

  // VEL_FUZZ_TRACE=1 shows each input's outcome (to see what a seed reaches).
  static const bool trace = std::getenv("VEL_FUZZ_TRACE") != nullptr;
  if (trace) std::fprintf(stderr, "convert %zu bytes: %d, %d pages, %llu lines\n", size - 1, rc, pages,
                          static_cast<unsigned long long>(lines));
  VEL_FUZZ_CHECK(rc <= 0);
  if (rc != 0) {
    VEL_FUZZ_CHECK(!FileExists(out));
    return 0;
  }
  // The output is read back by the program's own unpacker, one engine for the whole run as
  // the viewer keeps one (its decode tables are costly to build).
  static int longest = 0;
  static UnpackerEnginePtr u = [] {
    UnpackerEnginePtr engine;
    VEL_FUZZ_CHECK(NewUnpackerEngine(engine, nullptr, [](TUnpackerEngine&, std::uint16_t flags, const std::uint8_t*, int len, int) {
                     if (flags == ulLine && len > longest) longest = len;
                     return 0;
                   }) == 0);
    return engine;
  }();
  longest = 0;
  TAPFFileHeader header;
  VEL_FUZZ_CHECK(ReadAPFFileHeader(u.get(), out.c_str(), header) == 0);
  VEL_FUZZ_CHECK(header.PageCount == pages);
  for (int p = 1; p <= pages; ++p) VEL_FUZZ_CHECK(DecodeAPFPage(*u, out.c_str(), p) == 0);
  VEL_FUZZ_CHECK(longest <= 256);
  return 0;
}

}  // namespace vel::fuzz
