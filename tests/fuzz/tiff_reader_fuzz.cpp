// Fuzz target of the TIFF reader: any bytes as a .TIF file, converted to an APF file as the
// converter component converts it (converter_fuzz.h says what is checked).  Then libtiff,
// the independent reader, reads the same file: where it takes the file without a complaint
// as the same bilevel image, every row the reader delivers must be libtiff's row (inverted
// unless Photometric is 0, pad pixels white).
#include <tiffio.h>

#include <cstdarg>
#include <cstring>
#include <vector>

#include "faxformat/tiff_reader.h"
#include "tests/fuzz/converter_fuzz.h"

namespace {

using namespace vel;

bool tiffComplained = false;
void TiffComplaint(const char*, const char*, va_list) { tiffComplained = true; }

constexpr std::uint32_t kRowsCompared = 2048;

void CompareWithLibtiff(const std::string& path) {
  ConverterEnginePtr e;
  VEL_FUZZ_CHECK(NewTiffReader(e) == 0);
  ConverterOptionsOff(*e, coCenterImage);
  if (TiffOpenFile(*e, path) != 0) {
    DisposeTiffReader(e);
    return;
  }
  const TTiffReaderData& ours = *e->ReaderAs<TTiffReaderData>();
  tiffComplained = false;
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  std::uint32_t width = 0, length = 0;
  std::uint16_t bits = 1, samples = 1, compression = 1, photometric = 0;
  const bool same = tif && !tiffComplained && TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) == 1 &&
                    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &length) == 1 &&
                    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) == 1 &&
                    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits) == 1 &&
                    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples) == 1 &&
                    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression) == 1 && bits == 1 &&
                    samples == 1 && width == ours.ImageWidth && length == ours.ImageLength &&
                    photometric == ours.Photometric && compression == ours.Compression &&
                    TIFFScanlineSize(tif) == static_cast<tmsize_t>(ours.RowBytes);
  if (same) {
    std::vector<std::uint8_t> theirs(ours.RowBytes);
    std::vector<std::uint8_t> line(kRasterLineBytes);
    const std::uint32_t rows = length < kRowsCompared ? length : kRowsCompared;
    std::uint32_t r = 0;
    for (; r < rows; ++r) {
      if (TIFFReadScanline(tif, theirs.data(), r) != 1 || tiffComplained) break;
      std::memset(line.data(), 0, line.size());
      int len = 0;
      bool end = false, more = false;
      if (TiffReadLine(*e, line.data(), len, end, more) != 0) break;
      VEL_FUZZ_CHECK(!end);
      for (std::uint32_t i = 0; i < ours.RowBytes; ++i) {
        std::uint8_t want = photometric == 0 ? theirs[i] : static_cast<std::uint8_t>(~theirs[i]);
        if (i + 1 == ours.RowBytes) want &= ours.LastByteMask;
        if (line[i] != want)
          std::fprintf(stderr, "row %u byte %u: ours %02x, libtiff %02x (stored %02x)\n", r, i, line[i], want, theirs[i]);
        VEL_FUZZ_CHECK(line[i] == want);
      }
    }
    if (std::getenv("VEL_FUZZ_TRACE")) std::fprintf(stderr, "libtiff agrees on %u of %u rows\n", r, length);
  }
  if (tif) TIFFClose(tif);
  TiffCloseFile(*e);
  DisposeTiffReader(e);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const vel::fuzz::ConverterFamily family{"TIF", vel::NewTiffReader, vel::DisposeTiffReader, nullptr};
  static const bool handlers = [] {
    TIFFSetErrorHandler(TiffComplaint);
    TIFFSetWarningHandler(TiffComplaint);
    return true;
  }();
  (void)handlers;
  vel::fuzz::RunConverterInput(family, data, size);
  if (size > 1) CompareWithLibtiff((vel::fuzz::ScratchDir() / "in.TIF").string());
  return 0;
}
