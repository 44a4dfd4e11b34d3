/*
 * Moves fax pages between bitmaps and coded Group 3 data by way of TIFF files held in memory, with
 * libtiff doing the coding. DecodePage scans the EOLs itself, because the TIFF header needs a row
 * count first, then stores the data as one raw strip and reads it back row by row; when libtiff
 * runs out of room for runs, g3topbm decodes the page instead. EncodePage goes the other way,
 * writing rows and taking the coded strip out raw. LoadPages picks the TIFF or PBM reader by the
 * first two bytes. Coded data is least significant bit first, bitmaps most significant bit first.
 */
#include "tools/class2modem/page_codec.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace c2m {
namespace {

// A TIFF file held in memory, for libtiff's client I/O.
struct MemFile {
  std::vector<uint8_t> data;
  toff_t pos = 0;
};

tsize_t MemRead(thandle_t h, tdata_t buf, tsize_t size) {
  auto* f = static_cast<MemFile*>(h);
  // A seek may have put pos past the end, and the subtraction below is unsigned, so this test must
  // come first. With 10 bytes held and pos 8, a request for 4 returns 2.
  if (f->pos >= f->data.size()) return 0;
  tsize_t n = std::min<tsize_t>(size, tsize_t(f->data.size() - f->pos));
  std::memcpy(buf, f->data.data() + f->pos, size_t(n));
  f->pos += toff_t(n);
  return n;
}

tsize_t MemWrite(thandle_t h, tdata_t buf, tsize_t size) {
  auto* f = static_cast<MemFile*>(h);
  // A write past the end grows the file, and a gap left by a seek is filled with zeros.
  // Overwriting earlier bytes, as libtiff does to patch the directory offset in the header, leaves
  // the size alone.
  if (f->pos + size_t(size) > f->data.size()) f->data.resize(f->pos + size_t(size));
  std::memcpy(f->data.data() + f->pos, buf, size_t(size));
  f->pos += toff_t(size);
  return size;
}

toff_t MemSeek(thandle_t h, toff_t off, int whence) {
  auto* f = static_cast<MemFile*>(h);
  toff_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->pos : f->data.size();
  // toff_t is unsigned, so a negative offset arrives as a huge value and the addition wraps to the
  // right place: pos 8 with offset -4 gives 4.
  f->pos = base + off;
  return f->pos;
}

// Keeps the bytes after TIFFClose, so the same MemFile can be opened again for reading.
int MemClose(thandle_t) { return 0; }
toff_t MemSize(thandle_t h) { return static_cast<MemFile*>(h)->data.size(); }
// Zero tells libtiff that the file cannot be mapped, so it uses MemRead and MemSeek.
int MemMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void MemUnmap(thandle_t, tdata_t, toff_t) {}

// Messages libtiff gives about one handle: counted, the first kept.
struct Messages {
  int count = 0;
  std::string first;
  bool runOverflow = false;  // the decoder ran out of room for the runs of a row
};

int CountMessage(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  auto* m = static_cast<Messages*>(user);
  char text[512];
  std::vsnprintf(text, sizeof text, fmt, ap);
  // libtiff's one-dimensional decoder keeps room for as many runs as the row has pixels; a
  // row of one-pixel alternation needs one more, which it reports as a buffer overflow.
  if (std::strstr(text, "Buffer overflow")) m->runOverflow = true;
  if (m->count++ == 0) m->first = std::string(module ? module : "") + ": " + text;
  return 1;  // handled: nothing on stderr
}

// The file and the messages must outlive the returned handle, which keeps their addresses; the
// options can be freed once the open call returns. Warnings go to the same handler as errors and
// count alike.
TIFF* OpenMem(MemFile& f, const char* mode, Messages& msgs) {
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(opts, CountMessage, &msgs);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, CountMessage, &msgs);
  f.pos = 0;
  TIFF* t = TIFFClientOpenExt("page", mode, &f, MemRead, MemWrite, MemSeek, MemClose, MemSize,
                              MemMap, MemUnmap, opts);
  TIFFOpenOptionsFree(opts);
  return t;
}

// EOL positions in LSB-first data: the bit index just after each EOL's 1 bit, and whether
// only zero bits separate it from the EOL before.
struct EolScan {
  std::vector<size_t> ends;
  std::vector<bool> empty;
};

// An EOL is eleven or more zeros and then a one, so fill bits before it are absorbed. The bytes 00
// 80 00 80 give ends 16 and 32; the first is not empty, since no EOL precedes it, and the second
// is.
EolScan ScanEols(const std::vector<uint8_t>& d) {
  EolScan s;
  size_t zeros = 0;
  bool sinceEolOnlyZeros = false;
  const size_t bits = d.size() * 8;
  for (size_t i = 0; i < bits; ++i) {
    bool one = (d[i / 8] >> (i % 8)) & 1;
    if (!one) {
      ++zeros;
      continue;
    }
    if (zeros >= 11) {
      s.ends.push_back(i + 1);
      s.empty.push_back(sinceEolOnlyZeros);
      sinceEolOnlyZeros = true;
    } else {
      sinceEolOnlyZeros = false;
    }
    zeros = 0;
  }
  return s;
}

void SetFaxTags(TIFF* t, int width, int height, bool fine) {
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(width));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(height));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
  // Makes a set bit black, as in Bitmap, so rows pass to and from libtiff without inversion.
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
  // Fill bits make the encoder end its EOLs on a byte boundary. The two-dimensional option stays
  // off, so rows are coded one-dimensionally.
  TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, uint32_t(GROUP3OPT_FILLBITS));
  // One strip holds the whole page, which lets the callers move it as raw strip 0.
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(std::max(height, 1)));
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_XRESOLUTION, 204.0f);
  TIFFSetField(t, TIFFTAG_YRESOLUTION, fine ? 196.0f : 98.0f);
  TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
}

bool ReadPbm(const std::string& path, Bitmap& page, std::string& error);

// Decodes the page with netpbm's g3topbm, which keeps no limit on the runs of a row: true and
// the page when it decodes without a fault at `width` pixels, else false and its message.
bool DecodeWithG3topbm(const std::vector<uint8_t>& lsbFirst, int width, Bitmap& image, std::string& error) {
  // mkdtemp writes the final name over the X's, so this must be a writable array.
  char dir[] = "/tmp/c2m-g3-XXXXXX";
  if (!::mkdtemp(dir)) {
    error = "g3topbm: no scratch folder";
    return false;
  }
  const std::string in = std::string(dir) + "/page.g3", out = std::string(dir) + "/page.pbm",
                    err = std::string(dir) + "/errors";
  bool ok = false;
  {
    // The enclosing block closes the stream, so the data has left its buffer before the child
    // opens the file.
    std::ofstream f(in, std::ios::binary);
    f.write(reinterpret_cast<const char*>(lsbFirst.data()), std::streamsize(lsbFirst.size()));
  }
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  // The child's standard output becomes the PBM, and its standard error a file whose first line
  // serves as the error message.
  posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const std::string widthArg = "-width=" + std::to_string(width);
  // The option -reversebits matches the bit order of the data. With -stop_error a fault in the
  // page ends the program with a failure status instead of being patched over.
  char* argv[] = {const_cast<char*>("g3topbm"), const_cast<char*>("-reversebits"), const_cast<char*>("-stop_error"),
                  const_cast<char*>(widthArg.c_str()), const_cast<char*>(in.c_str()), nullptr};
  pid_t pid = 0;
  int status = 0;
  if (posix_spawnp(&pid, "g3topbm", &files, nullptr, argv, environ) != 0) {
    error = "g3topbm: cannot run it";
  } else if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::ifstream e(err);
    std::getline(e, error);
    error = "g3topbm: " + (error.empty() ? std::string("failed") : error);
  } else {
    ok = ReadPbm(out, image, error) && image.width == width;
    if (!ok && error.empty()) error = "g3topbm: a page of another width";
  }
  posix_spawn_file_actions_destroy(&files);
  std::error_code ec;
  // The overload with an error code does not throw, so a failed cleanup leaves the verdict as it
  // is.
  std::filesystem::remove_all(dir, ec);
  return ok;
}

}  // namespace

void ReverseBits(std::vector<uint8_t>& data) {
  for (auto& b : data) {
    uint8_t r = 0;
    // Bit i moves to bit 7 - i, so 0x0B becomes 0xD0, and a second call restores the data.
    for (int i = 0; i < 8; ++i) r |= uint8_t(((b >> i) & 1) << (7 - i));
    b = r;
  }
}

// Codes other than 1 and 2 fall back to 1728.
int WidthForCode(int wd) { return wd == 1 ? 2048 : wd == 2 ? 2432 : 1728; }

DecodeResult DecodePage(const std::vector<uint8_t>& lsbFirst, int width, bool fine, int minLineBits) {
  DecodeResult r;
  EolScan eols = ScanEols(lsbFirst);
  r.eols = int(eols.ends.size());
  // Rows run from one EOL to the next; the empty segments at the end are the return to
  // control (an encoder may or may not count the last row's own EOL into it).
  const size_t n = eols.ends.size();
  size_t trailingEmpty = 0;
  while (trailingEmpty < n && eols.empty[n - 1 - trailingEmpty]) ++trailingEmpty;
  // Five empty segments in a row take six EOLs.
  r.rtc = trailingEmpty >= 5;
  // Two rows sent as EOL, row, EOL, row and six closing EOLs give n = 8 with 5 empty, because the
  // first closing EOL ends row two: 8 - 5 - 1 = 2. Without the closing EOLs n is 2 and this gives
  // 1; the scan below adds the last row.
  int rows = n > trailingEmpty ? int(n - trailingEmpty - 1) : 0;
  if (n > 0 && trailingEmpty == 0) {
    // An unterminated last row: data after the last EOL.
    size_t last = eols.ends[n - 1];
    // Zeros alone after the last EOL are fill and make no row, so a single one bit decides.
    for (size_t i = last; i < lsbFirst.size() * 8; ++i)
      if ((lsbFirst[i / 8] >> (i % 8)) & 1) {
        ++rows;
        break;
      }
  }
  if (minLineBits > 0) {
    // A line runs from the end of its EOL to the end of the next one.
    for (int i = 0; i < rows; ++i) {
      // A last row without its own EOL is measured as if a 12-bit one followed the data, which
      // keeps it comparable with the others. With a minimum of 96 bits, a row between ends 16 and
      // 104 has 88 and is short.
      size_t next = size_t(i) + 1 < n ? eols.ends[size_t(i) + 1] : lsbFirst.size() * 8 + 12;
      if (next - eols.ends[size_t(i)] < size_t(minLineBits)) ++r.shortRows;
    }
  }
  r.image.width = width;
  r.image.fine = fine;
  if (rows == 0) {
    r.error = lsbFirst.empty() ? "no page data" : "no EOL in the page data";
    return r;
  }

  Messages msgs;
  MemFile file;
  TIFF* w = OpenMem(file, "w", msgs);
  if (!w) {
    r.error = "libtiff: cannot create the page: " + msgs.first;
    return r;
  }
  SetFaxTags(w, width, rows, fine);
  // TIFFWriteRawStrip takes a non-const pointer, hence the copy. It stores the bytes without
  // coding them, so the decoder below meets the data as it was sent.
  std::vector<uint8_t> raw = lsbFirst;
  if (TIFFWriteRawStrip(w, 0, raw.data(), tmsize_t(raw.size())) < 0) {
    TIFFClose(w);
    r.error = "libtiff: cannot store the page: " + msgs.first;
    return r;
  }
  // Closing writes the TIFF directory; without it the second open would find no page.
  TIFFClose(w);

  Messages readMsgs;
  TIFF* t = OpenMem(file, "r", readMsgs);
  if (!t) {
    r.error = "libtiff: cannot open the page: " + readMsgs.first;
    return r;
  }
  const int stride = (width + 7) / 8;
  std::vector<uint8_t> row(size_t(TIFFScanlineSize(t)));
  // Starts all white. If the decoder gives up, the lost rows stay white, while the image height
  // still covers them.
  r.image.bits.assign(size_t(rows) * size_t(stride), 0);
  for (int y = 0; y < rows; ++y) {
    // A row is bad when libtiff says anything while reading it, even if the read succeeds.
    // Messages from opening the file do not count against a row, but they can still end up in the
    // error text.
    int before = readMsgs.count;
    // With 100 rows and a failure at y = 40, this adds 60 bad rows and leaves 40 decoded.
    if (TIFFReadScanline(t, row.data(), uint32_t(y), 0) < 0) {
      r.badRows += rows - y;  // the decoder gave up: the rest of the page is lost
      r.rows = y;
      break;
    }
    std::memcpy(r.image.bits.data() + size_t(y) * size_t(stride), row.data(),
                std::min(row.size(), size_t(stride)));
    r.rows = y + 1;
    if (readMsgs.count != before) ++r.badRows;
  }
  r.image.height = rows;
  if (readMsgs.count) r.error = readMsgs.first;
  TIFFClose(t);
  if (readMsgs.runOverflow) {
    // A limit of libtiff, not a fault of the page: the independent decoder judges it.
    Bitmap image;
    std::string error;
    // Success replaces libtiff's image and counts. Rows that the EOL scan saw but g3topbm did not
    // return count as bad: 100 against 98 gives 2. The error text is set even for a good page, so
    // a caller must not read it alone as a refusal. On failure libtiff's counts stand.
    if (DecodeWithG3topbm(lsbFirst, width, image, error)) {
      image.fine = fine;
      r.image = std::move(image);
      r.rows = r.image.height;
      r.badRows = std::max(0, rows - r.rows);
      r.error = "judged by g3topbm (libtiff: " + readMsgs.first + ")";
    } else {
      r.error = readMsgs.first + "; " + error;
    }
  }
  return r;
}

// An empty result means that libtiff failed. The rows are coded into a TIFF in memory, which is
// then reopened to get at the coded bytes.
std::vector<uint8_t> EncodePage(const Bitmap& page) {
  Messages msgs;
  MemFile file;
  TIFF* w = OpenMem(file, "w", msgs);
  if (!w) return {};
  SetFaxTags(w, page.width, page.height, page.fine);
  std::vector<uint8_t> row(size_t(page.stride()));
  for (int y = 0; y < page.height; ++y) {
    std::memcpy(row.data(), page.bits.data() + size_t(y) * row.size(), row.size());
    if (TIFFWriteScanline(w, row.data(), uint32_t(y), 0) < 0) {
      TIFFClose(w);
      return {};
    }
  }
  TIFFClose(w);

  TIFF* t = OpenMem(file, "r", msgs);
  if (!t) return {};
  uint64_t* counts = nullptr;
  std::vector<uint8_t> data;
  // The array belongs to the handle, so it must be read before TIFFClose. Its first entry covers
  // the whole page, as there is one strip.
  if (TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &counts) && counts) {
    data.resize(size_t(counts[0]));
    tmsize_t got = TIFFReadRawStrip(t, 0, data.data(), tmsize_t(data.size()));
    data.resize(got > 0 ? size_t(got) : 0);
  }
  TIFFClose(t);
  // Return to control: six byte-aligned EOLs, unless the coder already ended with it.
  EolScan s = ScanEols(data);
  // The size test also protects the step back of five entries from the end.
  bool rtc = s.ends.size() >= 6 &&
             std::all_of(s.empty.end() - 5, s.empty.end(), [](bool e) { return e; });
  if (!rtc)
    for (int i = 0; i < 6; ++i) {
      // Sent least significant bit first, 00 80 is fifteen zeros and a one: an EOL with four fill
      // bits that ends on a byte boundary.
      data.push_back(0x00);
      data.push_back(0x80);
    }
  return data;
}

namespace {

bool ReadPbm(const std::string& path, Bitmap& page, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open " + path;
    return false;
  }
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t p = 0;
  auto skipSpace = [&] {
    while (p < all.size()) {
      if (all[p] == '#') {
        while (p < all.size() && all[p] != '\n') ++p;
      } else if (std::isspace(static_cast<unsigned char>(all[p]))) {
        ++p;
      } else {
        break;
      }
    }
  };
  auto number = [&](long& v) {
    skipSpace();
    size_t start = p;
    v = 0;
    // Stopping at seven digits keeps the value far from overflow, and a number that long fails the
    // size limits below.
    while (p < all.size() && std::isdigit(static_cast<unsigned char>(all[p])) && p - start < 7)
      v = v * 10 + (all[p++] - '0');
    return p > start;
  };
  if (all.size() < 2 || all[0] != 'P' || (all[1] != '4' && all[1] != '1')) {
    error = path + " is not a PBM or TIFF file";
    return false;
  }
  bool raw = all[1] == '4';
  p = 2;
  long w = 0, h = 0;
  // The limits are checked before any memory is taken; the largest page needs 1250 * 20000 =
  // 25,000,000 bytes.
  if (!number(w) || !number(h) || w <= 0 || h <= 0 || w > 10000 || h > 20000) {
    error = path + ": bad PBM size";
    return false;
  }
  page.width = int(w);
  page.height = int(h);
  page.bits.assign(size_t(page.stride()) * size_t(h), 0);
  if (raw) {
    // Skip exactly one byte here: skipSpace would also swallow pixel bytes that happen to equal a
    // blank, such as 0x20.
    ++p;  // the single blank after the height
    size_t need = page.bits.size();
    // The first test catches a file that ends right after the height, where the unsigned
    // subtraction would wrap.
    if (p > all.size() || all.size() - p < need) {
      error = path + ": PBM data cut short";
      return false;
    }
    std::memcpy(page.bits.data(), all.data() + p, need);
  } else {
    for (long y = 0; y < h; ++y)
      for (long x = 0; x < w; ++x) {
        // Digits of a P1 file may stand together or apart, so they are taken one character at a
        // time rather than through number.
        skipSpace();
        if (p >= all.size() || (all[p] != '0' && all[p] != '1')) {
          error = path + ": PBM data cut short";
          return false;
        }
        if (all[p++] == '1') page.bits[size_t(y) * size_t(page.stride()) + size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
      }
  }
  return true;
}

bool ReadTiff(const std::string& path, std::vector<Bitmap>& pages, std::string& error) {
  Messages msgs;
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(opts, CountMessage, &msgs);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, CountMessage, &msgs);
  TIFF* t = TIFFOpenExt(path.c_str(), "r", opts);
  TIFFOpenOptionsFree(opts);
  if (!t) {
    error = "cannot read " + path + (msgs.first.empty() ? "" : ": " + msgs.first);
    return false;
  }
  bool ok = true;
  // Each pass reads one TIFF directory as one page. Faults leave by break so that TIFFClose still
  // runs. Pages read before a fault stay in the caller's list although the result is false.
  do {
    uint32_t w = 0, h = 0;
    uint16_t bps = 1, spp = 1, photo = PHOTOMETRIC_MINISWHITE, unit = RESUNIT_INCH;
    float yres = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photo);
    TIFFGetFieldDefaulted(t, TIFFTAG_RESOLUTIONUNIT, &unit);
    bool hasRes = TIFFGetField(t, TIFFTAG_YRESOLUTION, &yres);
    if (bps != 1 || spp != 1 || TIFFIsTiled(t) || w == 0 || h == 0 || w > 10000 || h > 20000) {
      error = path + ": only bilevel, striped TIFF pages can be sent";
      ok = false;
      break;
    }
    Bitmap page;
    page.width = int(w);
    page.height = int(h);
    // The limit lies between the normal 98 and the fine 196 lines per inch; 59 per centimetre is
    // about 150 per inch. A page without a resolution counts as normal.
    page.fine = hasRes && (unit == RESUNIT_CENTIMETER ? yres >= 59.0f : yres >= 150.0f);
    page.bits.assign(size_t(page.stride()) * h, 0);
    std::vector<uint8_t> row(size_t(TIFFScanlineSize(t)));
    for (uint32_t y = 0; y < h; ++y) {
      if (TIFFReadScanline(t, row.data(), y, 0) < 0) {
        error = path + ": " + (msgs.first.empty() ? "unreadable row" : msgs.first);
        ok = false;
        break;
      }
      uint8_t* dst = page.bits.data() + size_t(y) * size_t(page.stride());
      std::memcpy(dst, row.data(), std::min(row.size(), size_t(page.stride())));
      // Bitmaps hold black as a set bit, so files with the opposite meaning are inverted. That
      // also sets their pad bits, which are cleared below.
      if (photo == PHOTOMETRIC_MINISBLACK)
        for (int i = 0; i < page.stride(); ++i) dst[i] = uint8_t(~dst[i]);
    }
    if (!ok) break;
    // A width of 10 has two bytes per row and the mask 0xFF << 6, cut to 0xC0, which keeps the top
    // two bits of the last byte.
    if (page.width % 8) {  // clear the pad bits beyond the width
      for (int y = 0; y < page.height; ++y)
        page.bits[size_t(y) * size_t(page.stride()) + size_t(page.stride() - 1)] &= uint8_t(0xFF << (8 - page.width % 8));
    }
    pages.push_back(std::move(page));
  } while (TIFFReadDirectory(t));
  TIFFClose(t);
  return ok;
}

}  // namespace

bool LoadPages(const std::string& path, std::vector<Bitmap>& pages, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  char magic[2] = {0, 0};
  if (!in || !in.read(magic, 2)) {
    error = "cannot read " + path;
    return false;
  }
  if ((magic[0] == 'I' && magic[1] == 'I') || (magic[0] == 'M' && magic[1] == 'M'))
    return ReadTiff(path, pages, error);
  Bitmap page;
  // A PBM carries no resolution, so its page keeps fine as false.
  if (!ReadPbm(path, page, error)) return false;
  pages.push_back(std::move(page));
  return true;
}

Bitmap FitWidth(const Bitmap& page, int width) {
  if (page.width == width) return page;
  Bitmap out;
  out.width = width;
  out.height = page.height;
  out.fine = page.fine;
  // Starts white, so just the black pixels need copying. Going from 1728 to 2048 leaves 320 white
  // columns.
  out.bits.assign(size_t(out.stride()) * size_t(out.height), 0);
  int keep = std::min(width, page.width);
  for (int y = 0; y < page.height; ++y)
    for (int x = 0; x < keep; ++x)
      if (page.pixel(x, y)) out.bits[size_t(y) * size_t(out.stride()) + size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
  return out;
}

Bitmap HalveRows(const Bitmap& page) {
  Bitmap out;
  out.width = page.width;
  // Rounds up because row 0 is kept: a height of 5 keeps rows 0, 2 and 4.
  out.height = (page.height + 1) / 2;
  out.fine = false;
  out.bits.reserve(size_t(out.stride()) * size_t(out.height));
  for (int y = 0; y < page.height; y += 2)
    out.bits.insert(out.bits.end(), page.bits.begin() + std::ptrdiff_t(size_t(y) * size_t(page.stride())),
                    page.bits.begin() + std::ptrdiff_t(size_t(y + 1) * size_t(page.stride())));
  return out;
}

bool SavePbm(const Bitmap& page, const std::string& path) {
  std::string tmp = path + ".part";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    // P4 uses the same layout as Bitmap, with rows padded to whole bytes and a set bit black, so
    // the bits go out unconverted.
    out << "P4\n" << page.width << ' ' << page.height << '\n';
    out.write(reinterpret_cast<const char*>(page.bits.data()), std::streamsize(page.bits.size()));
    if (!out) return false;
  }
  // The stream is closed by now, so its buffer was written out before the file takes its final
  // name.
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace c2m
