// The DBF file layout: the 32-byte header, the field descriptors and the record bytes.
// FoxBASE+ tables (0x03) are written; Visual FoxPro tables (0x30) are read as well.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vel::xbase {

// Every failure of the engine: a message that names the table and what went wrong.
class XbaseError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct DbfField {
  std::string name;        // upper case, at most 10 characters
  char type = 'C';         // C, D, L, N (others are read and kept as raw bytes)
  int width = 0;
  int decimals = 0;
  int offset = 0;          // in the record, after the deletion flag at 0
  bool system = false;     // Visual FoxPro system column (_NullFlags): hidden
};

constexpr std::uint8_t kDbfFoxBase = 0x03;
constexpr std::uint8_t kDbfVisualFox = 0x30;
constexpr std::uint8_t kDbfCodePage1252 = 0x03;
constexpr std::uint8_t kDbfHasCdx = 0x01;

struct DbfHeader {
  std::uint8_t version = kDbfFoxBase;
  int year = 0, month = 0, day = 0;   // last update
  std::uint32_t recordCount = 0;
  std::uint16_t headerLength = 0;
  std::uint16_t recordLength = 0;
  std::uint8_t flags = 0;             // byte 28: 1 while the production CDX exists
  std::uint8_t codePage = kDbfCodePage1252;
  std::vector<DbfField> fields;
};

// Checks a field list for creation (names, types, widths) and fills the offsets; throws.
void LayoutFields(std::vector<DbfField>& fields);
// The header and field descriptors of a new FoxBASE+ table, ready to be written.
std::string EncodeDbfHeader(const DbfHeader& h);
// The 32 leading bytes only (count, date, flags): what a row append rewrites.
std::string EncodeDbfPrefix(const DbfHeader& h);
// Parses a header read from a file of `fileSize` bytes; throws on anything out of bounds.
// `bytes` holds at least the first min(fileSize, headerLength) bytes.
DbfHeader ParseDbfHeader(std::string_view bytes, std::uint64_t fileSize);
// Header length of a table with these fields and version.
std::uint16_t DbfHeaderLength(std::uint8_t version, std::size_t fieldCount);

// Upper case of a Windows-1252 byte, as the xBase UPPER() of that code page.
unsigned char UpperCp1252(unsigned char c) noexcept;

}  // namespace vel::xbase
