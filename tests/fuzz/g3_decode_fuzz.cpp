// Fuzz target of the page decoder and the page renderer: any bytes as an APF file.
//
// The first byte picks the settings (page, form of page 1, flags, compression, inversion,
// scaling); the rest is the file.  Every outcome must be a documented code, never a crash,
// a hang, an over-read or a leak, and a render's image must match its reported size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "faxformat/g3_decode.h"
#include "faxformat/pagebitmap.h"
#include "faxformat/unpack.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t knobs = data[0];
  const std::vector<std::uint8_t> file(data + 1, data + size);
  const auto read = vel::ReadFromMemory(file.data(), file.size());
  const int page = 1 + (knobs & 1);

  // One engine for every input, as the viewer keeps one for its whole life: what a page
  // leaves behind must not upset the next.
  static vel::UnpackerEnginePtr e = [] {
    vel::UnpackerEnginePtr made;
    vel::NewUnpackerEngine(made, nullptr,
                           [](vel::TUnpackerEngine&, std::uint16_t flags, const std::uint8_t*, int len, int) {
                             if (flags == 0 && (len < 0 || len > 256)) std::abort();
                             return 0;
                           });
    return made;
  }();
  if (!e) return 0;
  e->Flags = vel::unpDoubleHeight;
  vel::SetUnpackerWhitespace(*e, 0, 0);
  vel::SetUnpackerScaling(*e, 1, 1, 1, 1);
  if (knobs & 2) vel::ClearUnpackerFlags(*e, vel::unpDoubleHeight);
  if (knobs & 4) vel::SetUnpackerWhitespace(*e, 1 + (knobs >> 6), 1 + ((knobs >> 6) & 1));
  e->Invert = knobs & 8;

  if (!Documented(vel::DecodeAPFPageFrom(*e, read, "fuzz", page))) std::abort();
  e->Invert = false;

  if (knobs & 16) vel::SetUnpackerScaling(*e, 1 + (knobs >> 6), 2, 1, 1 + ((knobs >> 5) & 3));
  vel::TPageImage image;
  const int rc = vel::RenderAPFPageBitmapFrom(*e, read, "fuzz", page, image, knobs & 32);
  if (!Documented(rc)) std::abort();
  if (rc == 0 && image.HasBitmap() && (image.Bitmap.width() != image.Width || image.Bitmap.height() != image.Height))
    std::abort();
  return 0;
}
