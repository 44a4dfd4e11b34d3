// Fuzz target of the PCX reader: any bytes as a .PCX file, converted to an APF file as
// the converter component converts it (converter_fuzz.h says what is checked).
#include "faxformat/pcx_reader.h"
#include "tests/fuzz/converter_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const vel::fuzz::ConverterFamily family{"PCX", vel::NewPcxReader, vel::DisposePcxReader, nullptr};
  return vel::fuzz::RunConverterInput(family, data, size);
}
