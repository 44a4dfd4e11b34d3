// Modified Huffman (T.4 one-dimensional) code tables.
//
// Every code is stored already in transmission order: the first bit sent is bit 0 of
// `Code`, so a coder ORs `Code` in at its current bit position and a decoder reads
// bits from the lowest up.  The tables are written below in the usual notation (first
// bit leftmost) and reversed by the compiler, so no start-up pass is needed.
#pragma once

#include <array>
#include <cstdint>

namespace vel {

struct TFaxCode {
  std::uint16_t Code;  // transmission order, first bit lowest
  std::uint16_t Len;   // bits
};

namespace t4detail {
// Reverses the `len` low bits of a code written first-bit-leftmost.
constexpr TFaxCode Rev(std::uint16_t msbFirst, std::uint16_t len) {
  std::uint16_t out = 0;
  for (std::uint16_t i = 0; i < len; ++i)
    if (msbFirst & (1u << (len - 1 - i))) out = static_cast<std::uint16_t>(out | (1u << i));
  return TFaxCode{out, len};
}
}  // namespace t4detail

inline constexpr int kT4TermCodes = 64;     // runs 0..63
inline constexpr int kT4MakeUpCodes = 40;   // runs 64..2560 step 64: 27 per colour, 13 shared
inline constexpr int kT4MaxMakeUpRun = 2560;

// Terminating codes, indexed by run length 0..63.
inline constexpr std::array<TFaxCode, kT4TermCodes> WhiteTermCodes = [] {
  using t4detail::Rev;
  return std::array<TFaxCode, kT4TermCodes>{{
      Rev(0b00110101, 8), Rev(0b000111, 6),   Rev(0b0111, 4),     Rev(0b1000, 4),
      Rev(0b1011, 4),     Rev(0b1100, 4),     Rev(0b1110, 4),     Rev(0b1111, 4),
      Rev(0b10011, 5),    Rev(0b10100, 5),    Rev(0b00111, 5),    Rev(0b01000, 5),
      Rev(0b001000, 6),   Rev(0b000011, 6),   Rev(0b110100, 6),   Rev(0b110101, 6),
      Rev(0b101010, 6),   Rev(0b101011, 6),   Rev(0b0100111, 7),  Rev(0b0001100, 7),
      Rev(0b0001000, 7),  Rev(0b0010111, 7),  Rev(0b0000011, 7),  Rev(0b0000100, 7),
      Rev(0b0101000, 7),  Rev(0b0101011, 7),  Rev(0b0010011, 7),  Rev(0b0100100, 7),
      Rev(0b0011000, 7),  Rev(0b00000010, 8), Rev(0b00000011, 8), Rev(0b00011010, 8),
      Rev(0b00011011, 8), Rev(0b00010010, 8), Rev(0b00010011, 8), Rev(0b00010100, 8),
      Rev(0b00010101, 8), Rev(0b00010110, 8), Rev(0b00010111, 8), Rev(0b00101000, 8),
      Rev(0b00101001, 8), Rev(0b00101010, 8), Rev(0b00101011, 8), Rev(0b00101100, 8),
      Rev(0b00101101, 8), Rev(0b00000100, 8), Rev(0b00000101, 8), Rev(0b00001010, 8),
      Rev(0b00001011, 8), Rev(0b01010010, 8), Rev(0b01010011, 8), Rev(0b01010100, 8),
      Rev(0b01010101, 8), Rev(0b00100100, 8), Rev(0b00100101, 8), Rev(0b01011000, 8),
      Rev(0b01011001, 8), Rev(0b01011010, 8), Rev(0b01011011, 8), Rev(0b01001010, 8),
      Rev(0b01001011, 8), Rev(0b00110010, 8), Rev(0b00110011, 8), Rev(0b00110100, 8),
  }};
}();

inline constexpr std::array<TFaxCode, kT4TermCodes> BlackTermCodes = [] {
  using t4detail::Rev;
  return std::array<TFaxCode, kT4TermCodes>{{
      Rev(0b0000110111, 10),   Rev(0b010, 3),           Rev(0b11, 2),            Rev(0b10, 2),
      Rev(0b011, 3),           Rev(0b0011, 4),          Rev(0b0010, 4),          Rev(0b00011, 5),
      Rev(0b000101, 6),        Rev(0b000100, 6),        Rev(0b0000100, 7),       Rev(0b0000101, 7),
      Rev(0b0000111, 7),       Rev(0b00000100, 8),      Rev(0b00000111, 8),      Rev(0b000011000, 9),
      Rev(0b0000010111, 10),   Rev(0b0000011000, 10),   Rev(0b0000001000, 10),   Rev(0b00001100111, 11),
      Rev(0b00001101000, 11),  Rev(0b00001101100, 11),  Rev(0b00000110111, 11),  Rev(0b00000101000, 11),
      Rev(0b00000010111, 11),  Rev(0b00000011000, 11),  Rev(0b000011001010, 12), Rev(0b000011001011, 12),
      Rev(0b000011001100, 12), Rev(0b000011001101, 12), Rev(0b000001101000, 12), Rev(0b000001101001, 12),
      Rev(0b000001101010, 12), Rev(0b000001101011, 12), Rev(0b000011010010, 12), Rev(0b000011010011, 12),
      Rev(0b000011010100, 12), Rev(0b000011010101, 12), Rev(0b000011010110, 12), Rev(0b000011010111, 12),
      Rev(0b000001101100, 12), Rev(0b000001101101, 12), Rev(0b000011011010, 12), Rev(0b000011011011, 12),
      Rev(0b000001010100, 12), Rev(0b000001010101, 12), Rev(0b000001010110, 12), Rev(0b000001010111, 12),
      Rev(0b000001100100, 12), Rev(0b000001100101, 12), Rev(0b000001010010, 12), Rev(0b000001010011, 12),
      Rev(0b000000100100, 12), Rev(0b000000110111, 12), Rev(0b000000111000, 12), Rev(0b000000100111, 12),
      Rev(0b000000101000, 12), Rev(0b000001011000, 12), Rev(0b000001011001, 12), Rev(0b000000101011, 12),
      Rev(0b000000101100, 12), Rev(0b000001011010, 12), Rev(0b000001100110, 12), Rev(0b000001100111, 12),
  }};
}();

// Make-up codes, indexed by run div 64 - 1 (runs 64..1728 of the colour, then the
// extended runs 1792..2560 that both colours share).
inline constexpr std::array<TFaxCode, kT4MakeUpCodes> WhiteMakeUpCodes = [] {
  using t4detail::Rev;
  return std::array<TFaxCode, kT4MakeUpCodes>{{
      Rev(0b11011, 5),        Rev(0b10010, 5),        Rev(0b010111, 6),       Rev(0b0110111, 7),
      Rev(0b00110110, 8),     Rev(0b00110111, 8),     Rev(0b01100100, 8),     Rev(0b01100101, 8),
      Rev(0b01101000, 8),     Rev(0b01100111, 8),     Rev(0b011001100, 9),    Rev(0b011001101, 9),
      Rev(0b011010010, 9),    Rev(0b011010011, 9),    Rev(0b011010100, 9),    Rev(0b011010101, 9),
      Rev(0b011010110, 9),    Rev(0b011010111, 9),    Rev(0b011011000, 9),    Rev(0b011011001, 9),
      Rev(0b011011010, 9),    Rev(0b011011011, 9),    Rev(0b010011000, 9),    Rev(0b010011001, 9),
      Rev(0b010011010, 9),    Rev(0b011000, 6),       Rev(0b010011011, 9),
      // 1792 .. 2560
      Rev(0b00000001000, 11), Rev(0b00000001100, 11), Rev(0b00000001101, 11), Rev(0b000000010010, 12),
      Rev(0b000000010011, 12), Rev(0b000000010100, 12), Rev(0b000000010101, 12), Rev(0b000000010110, 12),
      Rev(0b000000010111, 12), Rev(0b000000011100, 12), Rev(0b000000011101, 12), Rev(0b000000011110, 12),
      Rev(0b000000011111, 12),
  }};
}();

inline constexpr std::array<TFaxCode, kT4MakeUpCodes> BlackMakeUpCodes = [] {
  using t4detail::Rev;
  return std::array<TFaxCode, kT4MakeUpCodes>{{
      Rev(0b0000001111, 10),    Rev(0b000011001000, 12),  Rev(0b000011001001, 12),  Rev(0b000001011011, 12),
      Rev(0b000000110011, 12),  Rev(0b000000110100, 12),  Rev(0b000000110101, 12),  Rev(0b0000001101100, 13),
      Rev(0b0000001101101, 13), Rev(0b0000001001010, 13), Rev(0b0000001001011, 13), Rev(0b0000001001100, 13),
      Rev(0b0000001001101, 13), Rev(0b0000001110010, 13), Rev(0b0000001110011, 13), Rev(0b0000001110100, 13),
      Rev(0b0000001110101, 13), Rev(0b0000001110110, 13), Rev(0b0000001110111, 13), Rev(0b0000001010010, 13),
      Rev(0b0000001010011, 13), Rev(0b0000001010100, 13), Rev(0b0000001010101, 13), Rev(0b0000001011010, 13),
      Rev(0b0000001011011, 13), Rev(0b0000001100100, 13), Rev(0b0000001100101, 13),
      // 1792 .. 2560
      Rev(0b00000001000, 11), Rev(0b00000001100, 11), Rev(0b00000001101, 11), Rev(0b000000010010, 12),
      Rev(0b000000010011, 12), Rev(0b000000010100, 12), Rev(0b000000010101, 12), Rev(0b000000010110, 12),
      Rev(0b000000010111, 12), Rev(0b000000011100, 12), Rev(0b000000011101, 12), Rev(0b000000011110, 12),
      Rev(0b000000011111, 12),
  }};
}();

// End of line: eleven 0 bits and a 1 bit.
inline constexpr TFaxCode Eol12 = t4detail::Rev(0b000000000001, 12);
// The same EOL after four 0 fill bits, so that a line coded from a byte boundary
// begins with the bytes 00 80.
inline constexpr TFaxCode Eol16 = t4detail::Rev(0b0000000000000001, 16);

// Start-up step kept for the program's start-up order: the tables above are already in
// transmission order, so there is nothing left to convert.
inline void InitFaxCodeTables() noexcept {}

// The bit pattern the tables were written from, for a reader that wants the code in
// the usual notation (first bit leftmost).
constexpr std::uint16_t T4NotationOf(TFaxCode c) { return t4detail::Rev(c.Code, c.Len).Code; }

static_assert(Eol16.Code == 0x8000 && Eol16.Len == 16);
static_assert(Eol12.Code == 0x0800 && Eol12.Len == 12);
static_assert(WhiteMakeUpCodes[26].Len == 9 && WhiteTermCodes[0].Len == 8);

}  // namespace vel
