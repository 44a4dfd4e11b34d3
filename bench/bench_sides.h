// The work of one benchmark iteration on each side (ours, libtiff), for decoding and for
// encoding one page.  The timed benchmarks (decode.cpp, encode.cpp) and the instruction
// counter (count.cpp) run exactly this, so their numbers describe the same work.
#pragma once

#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_util.h"
#include "faxformat/apf.h"
#include "faxformat/converter.h"
#include "faxformat/g3_decode.h"
#include "faxformat/t4_encode.h"
#include "faxformat/unpack.h"
#include "tests/faxformat/test_pages.h"

namespace vel::bench {

using Bytes = std::vector<std::uint8_t>;

// One page coded once by our encoder (as the converter writes it), in the three files the
// decoders read.
struct CodedPage {
  std::string name;
  int width = 0;
  int height = 0;
  Bytes records;  // APF file, the page in record form
  Bytes raw;      // APF file, the same lines in raw form (as the receiver writes them)
  Bytes tiff;     // TIFF file, the same lines as one strip
};

inline Bytes MakeAPF(std::uint16_t flags, const Bytes& data) {
  TAPFFileHeader fh;
  fh.Signature = kAPFSignature;
  fh.PageCount = 1;
  fh.FirstPageOffset = kAPFFirstPageOffset;
  TAPFPageHeader ph;
  ph.DataLength = static_cast<std::uint32_t>(data.size());
  ph.Flags = flags;
  const auto a = fh.Encode();
  const auto b = ph.Encode();
  Bytes out(a.begin(), a.end());
  out.insert(out.end(), b.begin(), b.end());
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

inline CodedPage CodePage(const test::RasterPage& p) {
  CodedPage c{p.name, p.width, p.height(), {}, {}, {}};
  ConverterEnginePtr e;
  NewConverterEngine(e, nullptr, nullptr, nullptr, nullptr, "");
  e->Width = p.width;
  e->LeftMargin = 0;
  Bytes records, strip;
  auto add = [&](const std::uint8_t* d, int n) {
    records.push_back(static_cast<std::uint8_t>(n & 0xFF));
    records.push_back(static_cast<std::uint8_t>(n >> 8));
    records.insert(records.end(), d, d + n);
    strip.insert(strip.end(), d, d + n);
  };
  Bytes raster(4096, 0);
  for (const auto& row : p.rows) {
    std::copy(row.begin(), row.end(), raster.begin());
    EncodeFaxLine(*e, raster.data());
    add(e->OutBuffer.get(), e->OutByteIndex);
  }
  std::uint8_t rtc[kRtcBytes];
  int len = 0;
  EncodeRtc(*e, rtc, len);
  add(rtc, len);
  c.records = MakeAPF(pgHighResolution | pgLineRecords, records);
  c.raw = MakeAPF(pgHighResolution, strip);

  MemTiff mem;
  TIFF* t = mem.Open("w");
  SetG3PageFields(t, p.width, p.height(), 0u);
  TIFFWriteRawStrip(t, 0, strip.data(), static_cast<tmsize_t>(strip.size()));
  TIFFClose(t);
  c.tiff = std::move(mem.data);
  return c;
}

inline const std::vector<test::RasterPage>& RasterPages() {
  static const std::vector<test::RasterPage> pages = BenchRasterPages();
  return pages;
}

inline const std::vector<CodedPage>& CodedPages() {
  static const std::vector<CodedPage> pages = [] {
    std::vector<CodedPage> v;
    for (const test::RasterPage& p : RasterPages()) v.push_back(CodePage(p));
    return v;
  }();
  return pages;
}

// Our side of decoding: DecodeAPFPage over the file in memory, every line copied into a
// page image by the line callback.
class OurDecode {
 public:
  OurDecode(const CodedPage& page, bool records)
      : file_(records ? page.records : page.raw),
        image_(static_cast<std::size_t>(page.width / 8) * static_cast<std::size_t>(page.height)),
        read_(ReadFromMemory(file_.data(), file_.size())) {
    NewUnpackerEngine(e_, nullptr, [this](TUnpackerEngine&, std::uint16_t flags, const std::uint8_t* d, int n, int) {
      if (flags == 0 && at_ + static_cast<std::size_t>(n) <= image_.size()) {
        std::memcpy(image_.data() + at_, d, static_cast<std::size_t>(n));
        at_ += static_cast<std::size_t>(n);
      }
      return 0;
    });
  }
  explicit OurDecode(std::pair<const CodedPage*, bool> pageAndForm) : OurDecode(*pageAndForm.first, pageAndForm.second) {}
  // One page: false when the decode failed or did not fill the image.
  bool Once() {
    at_ = 0;
    const int rc = DecodeAPFPageFrom(*e_, read_, "bench", 1);
    return rc == 0 && at_ == image_.size();
  }
  const std::uint8_t* image() const { return image_.data(); }

 private:
  const Bytes& file_;
  Bytes image_;
  std::size_t at_ = 0;
  UnpackerEnginePtr e_;
  TUnpackReadUpTo read_;
};

// libtiff's side of decoding: the TIFF file in memory opened, its strip decoded into a
// page image, closed.
class LibtiffDecode {
 public:
  explicit LibtiffDecode(const CodedPage& page)
      : image_(static_cast<std::size_t>(page.width / 8) * static_cast<std::size_t>(page.height)) {
    mem_.data = page.tiff;
  }
  bool Once() {
    TIFF* t = mem_.Open("r");
    const tmsize_t got = TIFFReadEncodedStrip(t, 0, image_.data(), static_cast<tmsize_t>(image_.size()));
    TIFFClose(t);
    return got == static_cast<tmsize_t>(image_.size());
  }
  const std::uint8_t* image() const { return image_.data(); }

 private:
  MemTiff mem_;
  Bytes image_;
};

// Our side of encoding: EncodeFaxLine on every row, the coded lines appended one after
// another (as the APF writer gets them).
class OurEncode {
 public:
  explicit OurEncode(const test::RasterPage& page) : page_(page) {
    NewConverterEngine(e_, nullptr, nullptr, nullptr, nullptr, "");
    e_->Width = page.width;
    e_->LeftMargin = 0;
    out_.reserve(4 << 20);
  }
  std::size_t Once() {
    out_.clear();
    for (const auto& row : page_.rows) {
      EncodeFaxLine(*e_, row.data());  // reads only width / 8 bytes
      out_.insert(out_.end(), e_->OutBuffer.get(), e_->OutBuffer.get() + e_->OutByteIndex);
    }
    return out_.size();
  }
  const std::uint8_t* out() const { return out_.data(); }

 private:
  const test::RasterPage& page_;
  ConverterEnginePtr e_;
  Bytes out_;
};

// libtiff's side of encoding: one TIFF directory with the page as one strip, byte-aligned
// EOLs, written into a file in memory.
class LibtiffEncode {
 public:
  explicit LibtiffEncode(const test::RasterPage& page) : page_(page) {
    for (const auto& r : page.rows) img_.insert(img_.end(), r.begin(), r.end());
    mem_.data.reserve(8 << 20);
  }
  std::size_t Once() {
    mem_.data.clear();
    TIFF* t = mem_.Open("w");
    SetG3PageFields(t, page_.width, page_.height(), static_cast<std::uint32_t>(GROUP3OPT_FILLBITS));
    TIFFWriteEncodedStrip(t, 0, img_.data(), static_cast<tmsize_t>(img_.size()));
    TIFFClose(t);
    return mem_.data.size();
  }
  const std::uint8_t* out() const { return mem_.data.data(); }

 private:
  const test::RasterPage& page_;
  Bytes img_;
  MemTiff mem_;
};

}  // namespace vel::bench
