// Fuzz target of the text reader: any bytes as a .TXT file, converted to an APF file as the
// converter component converts it (converter_fuzz.h says what is checked).  The settings
// byte's top bit also picks a page length and a tab stop.
#include "faxformat/text_reader.h"
#include "tests/fuzz/converter_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const vel::fuzz::ConverterFamily family{
      "TXT", vel::NewTextReader, vel::DisposeTextReader, [](vel::TConverterEngine& e, std::uint8_t knobs) {
        if (knobs & 128) {
          vel::SetLinesPerPage(e, 3);
          vel::SetTabStop(e, 9);
        }
      }};
  return vel::fuzz::RunConverterInput(family, data, size);
}
