// libtiff as the independent decoder of our T.4 coding: coded lines are wrapped as one
// Group 3 one-dimensional strip (FillOrder 2: first bit in the lowest bit, as on the fax
// line) of a TIFF file and decoded by libtiff.  Every libtiff error or warning fails the
// running test unless the caller asks to collect them instead.
//
// Header-only, for every test of the fax image engine.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "faxformat/apf.h"

namespace vel::test {

struct TiffDiagnostics {
  bool failTest = true;     // report each message as a test failure
  std::string messages;     // every message, one per line
};

inline TiffDiagnostics*& CurrentTiffDiagnostics() {
  static TiffDiagnostics* current = nullptr;
  return current;
}

inline void TiffMessage(const char* kind, const char* module, const char* fmt, va_list ap) {
  char buf[1024];
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  const std::string text = std::string(kind) + " " + (module ? module : "") + ": " + buf;
  TiffDiagnostics* d = CurrentTiffDiagnostics();
  if (!d || d->failTest) ADD_FAILURE() << "libtiff " << text;
  if (d) d->messages += text + "\n";
}
inline void TiffErrorHandler(const char* module, const char* fmt, va_list ap) { TiffMessage("error", module, fmt, ap); }
inline void TiffWarningHandler(const char* module, const char* fmt, va_list ap) {
  TiffMessage("warning", module, fmt, ap);
}

// Installs the handlers for the scope; messages go to `diag`.
class TiffDiagnosticsScope {
 public:
  explicit TiffDiagnosticsScope(TiffDiagnostics& diag) : prev_(CurrentTiffDiagnostics()) {
    CurrentTiffDiagnostics() = &diag;
    prevError_ = TIFFSetErrorHandler(TiffErrorHandler);
    prevWarning_ = TIFFSetWarningHandler(TiffWarningHandler);
  }
  ~TiffDiagnosticsScope() {
    TIFFSetErrorHandler(prevError_);
    TIFFSetWarningHandler(prevWarning_);
    CurrentTiffDiagnostics() = prev_;
  }
  TiffDiagnosticsScope(const TiffDiagnosticsScope&) = delete;
  TiffDiagnosticsScope& operator=(const TiffDiagnosticsScope&) = delete;

 private:
  TiffDiagnostics* prev_;
  TIFFErrorHandler prevError_;
  TIFFErrorHandler prevWarning_;
};

struct G3Decoded {
  bool ok = false;                  // libtiff decoded the whole strip without complaint
  std::string messages;             // what libtiff said
  std::vector<std::uint8_t> rows;   // rows x ((width + 7) / 8) bytes, a set bit black
  int rowBytes = 0;
  const std::uint8_t* row(int y) const { return rows.data() + static_cast<std::size_t>(y) * rowBytes; }
};

// Decodes `coded` (lines that each begin with an EOL) as `rowCount` rows of `width`
// pixels.  With collectOnly the libtiff messages are returned instead of failing the test.
inline G3Decoded DecodeG3Strip(const std::vector<std::uint8_t>& coded, int width, int rowCount,
                               std::uint16_t fillOrder = FILLORDER_LSB2MSB, bool collectOnly = false) {
  G3Decoded out;
  TiffDiagnostics diag;
  diag.failTest = !collectOnly;
  TiffDiagnosticsScope scope(diag);

  char path[] = "/tmp/vel-g3-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) {
    ADD_FAILURE() << "mkstemp failed";
    return out;
  }
  ::close(fd);
  struct Cleanup {
    const char* p;
    ~Cleanup() { ::unlink(p); }
  } cleanup{path};

  if (TIFF* t = TIFFOpen(path, "w")) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(rowCount));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
    TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, 0u);  // one-dimensional
    TIFFSetField(t, TIFFTAG_FILLORDER, fillOrder);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(rowCount));
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    std::vector<std::uint8_t> copy = coded;
    if (TIFFWriteRawStrip(t, 0, copy.data(), static_cast<tmsize_t>(copy.size())) < 0) ADD_FAILURE() << "raw strip";
    TIFFClose(t);
  } else {
    ADD_FAILURE() << "TIFFOpen for writing failed";
    return out;
  }

  TIFF* t = TIFFOpen(path, "r");
  if (!t) {
    out.messages = diag.messages;
    return out;
  }
  out.rowBytes = (width + 7) / 8;
  out.rows.assign(static_cast<std::size_t>(out.rowBytes) * rowCount, 0);
  const tmsize_t want = static_cast<tmsize_t>(out.rows.size());
  const tmsize_t got = TIFFReadEncodedStrip(t, 0, out.rows.data(), want);
  TIFFClose(t);
  out.messages = diag.messages;
  out.ok = got == want && diag.messages.empty();
  return out;
}

// The coded lines of an APF page in record form, as one strip: the record contents one
// after another (the return-to-control record included).  `lines` gets the number of
// records before the last one.
inline std::vector<std::uint8_t> APFRecordsToStrip(const std::uint8_t* data, std::size_t len, int* lines = nullptr) {
  std::vector<std::uint8_t> strip;
  std::size_t pos = 0;
  int records = 0;
  while (pos + 2 <= len) {
    const std::size_t n = data[pos] | (data[pos + 1] << 8);
    pos += 2;
    if (pos + n > len) {
      ADD_FAILURE() << "record runs past the page data";
      break;
    }
    strip.insert(strip.end(), data + pos, data + pos + n);
    pos += n;
    ++records;
  }
  if (pos != len) ADD_FAILURE() << "page data does not end on a record";
  if (lines) *lines = records > 0 ? records - 1 : 0;
  return strip;
}

// One page of an APF file in record form, found through the page chain and decoded by
// libtiff: `lines` coded lines of 1728 or 2048 pixels (by the page's pgWide flag).
struct APFPageDecoded {
  bool found = false;
  TAPFFileHeader fileHeader;
  TAPFPageHeader pageHeader;
  std::vector<std::uint8_t> data;  // the page data as stored
  int width = 0;
  int lines = 0;
  G3Decoded image;
};

inline APFPageDecoded DecodeAPFPageWithLibtiff(const std::string& path, int page) {
  APFPageDecoded out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    ADD_FAILURE() << "cannot open " << path;
    return out;
  }
  TAPFPageLocation loc;
  const int rc = FindAPFPageFd(fd, page, out.fileHeader, loc);
  if (rc != 0) {
    ::close(fd);
    ADD_FAILURE() << "page " << page << " of " << path << ": " << rc;
    return out;
  }
  out.pageHeader = loc.Header;
  out.data.resize(loc.DataLength);
  const int rd = APFReadAtFd(fd)(loc.DataOffset, out.data.data(), out.data.size());
  ::close(fd);
  if (rd != 0) {
    ADD_FAILURE() << "page data of page " << page << ": " << rd;
    return out;
  }
  out.found = true;
  out.width = (loc.Header.Flags & pgWide) ? 2048 : 1728;
  const std::vector<std::uint8_t> strip = APFRecordsToStrip(out.data.data(), out.data.size(), &out.lines);
  if (out.lines > 0) out.image = DecodeG3Strip(strip, out.width, out.lines);
  else out.image.ok = true;
  return out;
}

}  // namespace vel::test
