// Fuzz target of the TIFF reader: any bytes as a .TIF file, converted to an APF file as
// the converter component converts it (converter_fuzz.h says what is checked).
#include "faxformat/tiff_reader.h"
#include "tests/fuzz/converter_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const vel::fuzz::ConverterFamily family{"TIF", vel::NewTiffReader, vel::DisposeTiffReader, nullptr};
  return vel::fuzz::RunConverterInput(family, data, size);
}
