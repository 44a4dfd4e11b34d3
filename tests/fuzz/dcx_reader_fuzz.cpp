// Fuzz target of the DCX reader: any bytes as a .DCX file, converted to an APF file as
// the converter component converts it (converter_fuzz.h says what is checked).
#include "faxformat/pcx_reader.h"
#include "tests/fuzz/converter_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const vel::fuzz::ConverterFamily family{"DCX", vel::NewDcxReader, vel::DisposeDcxReader, nullptr};
  return vel::fuzz::RunConverterInput(family, data, size);
}
