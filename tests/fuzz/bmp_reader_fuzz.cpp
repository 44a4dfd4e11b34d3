// Fuzz target of the BMP reader: any bytes as a .BMP file, converted to an APF file as
// the converter component converts it (converter_fuzz.h says what is checked).
#include "faxformat/bmp_reader.h"
#include "tests/fuzz/converter_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const vel::fuzz::ConverterFamily family{"BMP", vel::NewBmpReader, vel::DisposeBmpReader, nullptr};
  return vel::fuzz::RunConverterInput(family, data, size);
}
