// Fuzz target of the page decoder and the page renderer: any bytes as an APF file.
//
// The first byte picks the settings (page, double height, compression, inversion, an abort
// from the line callback, scaling); the rest is the file.  Every outcome must be a
// documented code, never a crash, a hang, an over-read or a leak; the table-driven decoder
// must deliver exactly what the bit-by-bit reference walk delivers; and a render's image
// must match its reported size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "faxformat/g3_decode.h"
#include "faxformat/pagebitmap.h"
#include "faxformat/unpack.h"
#include "tests/faxformat/unpack_reference.h"

namespace {

bool Documented(int rc) {
  switch (rc) {
    case 0:
    case -8001:  // not an APF file, page outside the file, raw data ends in the file
    case -100:   // the file ends inside the chain or a record
      return true;
    default:
      return false;
  }
}

struct Record {
  std::vector<std::vector<std::uint8_t>> lines;
  int abortAt = 0;  // set unpAbort at this delivered line (0: never)
};

// Engines are kept across inputs, as the viewer keeps one for its whole life: what a page
// leaves behind must not upset the next.
vel::TUnpackerEngine& Engine(int which, Record& rec) {
  static vel::UnpackerEnginePtr engines[2];
  static Record* current[2] = {};
  current[which] = &rec;
  if (!engines[which]) {
    vel::NewUnpackerEngine(engines[which], nullptr,
                           [which](vel::TUnpackerEngine& e, std::uint16_t flags, const std::uint8_t* d, int len, int) {
                             if (flags != 0) return 0;
                             if (len < 0 || len > 256) std::abort();
                             Record& r = *current[which];
                             r.lines.emplace_back(d, d + len);
                             if (r.abortAt && static_cast<int>(r.lines.size()) == r.abortAt) e.Flags |= vel::unpAbort;
                             return 0;
                           });
    if (!engines[which]) std::abort();
  }
  return *engines[which];
}

void Configure(vel::TUnpackerEngine& e, std::uint8_t knobs) {
  e.Flags = (knobs & 2) ? 0 : vel::unpDoubleHeight;
  if (knobs & 4) {
    vel::SetUnpackerWhitespace(e, 1 + (knobs >> 6), 1 + ((knobs >> 6) & 1));
  } else {
    vel::SetUnpackerWhitespace(e, 0, 0);
  }
  vel::SetUnpackerScaling(e, 1, 1, 1, 1);
  e.Invert = knobs & 8;
  e.BytesRead = 0;
  e.LineBytes = e.LineBits = 0;  // (compared after the page, also where it never starts)
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t knobs = data[0];
  const std::vector<std::uint8_t> file(data + 1, data + size);
  const auto read = vel::ReadFromMemory(file.data(), file.size());
  const int page = 1 + (knobs & 1);
  const int abortAt = (knobs & 16) ? 1 + (knobs >> 5) : 0;

  Record fast, ref;
  fast.abortAt = ref.abortAt = abortAt;
  vel::TUnpackerEngine& a = Engine(0, fast);
  vel::TUnpackerEngine& b = Engine(1, ref);
  Configure(a, knobs);
  Configure(b, knobs);
  int fastStatus = 0, refStatus = 0;
  // What each status report finds in the engine (the line position among it).
  std::vector<vel::test::StatusSeen> fastSeen, refSeen;
  vel::SetUnpackerStatusCallback(a, [&](vel::TUnpackerEngine& en, const char*, int, std::uint32_t, std::uint32_t) {
    ++fastStatus;
    fastSeen.push_back(vel::test::SeenBy(en));
  });
  const int rcA = vel::DecodeAPFPageFrom(a, read, "fuzz", page);
  const int rcB = vel::test::ReferenceDecode(b, file, page, &refStatus, &refSeen);
  if (!Documented(rcA)) std::abort();
  if (rcA != rcB || fast.lines != ref.lines || a.BytesRead != b.BytesRead || a.LineCount != b.LineCount ||
      fastStatus != refStatus || fastSeen != refSeen || !(vel::test::SeenBy(a) == vel::test::SeenBy(b)))
    std::abort();
  vel::SetUnpackerStatusCallback(a, nullptr);
  // Again without a status callback and with message handling on: the decoder then skips
  // the per-byte work it can prove idle, and must still deliver the same.
  Record quiet;
  quiet.abortAt = abortAt;
  vel::TUnpackerEngine& q = Engine(0, quiet);
  Configure(q, knobs);
  q.Flags |= vel::unpYield;
  if (vel::DecodeAPFPageFrom(q, read, "fuzz", page) != rcB || quiet.lines != ref.lines || q.BytesRead != b.BytesRead ||
      q.LineCount != b.LineCount || !(vel::test::SeenBy(q) == vel::test::SeenBy(b)))
    std::abort();
  Engine(0, fast);

  Configure(a, knobs);
  if (knobs & 16) vel::SetUnpackerScaling(a, 1 + (knobs >> 6), 2, 1, 1 + ((knobs >> 5) & 3));
  vel::TPageImage image;
  fast.abortAt = 0;
  const int rc = vel::RenderAPFPageBitmapFrom(a, read, "fuzz", page, image, knobs & 32);
  if (!Documented(rc)) std::abort();
  if (rc == 0 && image.HasBitmap() && (image.Bitmap.width() != image.Width || image.Bitmap.height() != image.Height))
    std::abort();
  return 0;
}
