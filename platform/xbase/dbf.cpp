/*
 * Converts between a DbfHeader and the bytes at the front of a DBF file. For a new table,
 * LayoutFields must run first: it checks the fields and assigns the offsets that EncodeDbfHeader
 * writes out, while DbfHeaderLength gives the size that header is padded to. ParseDbfHeader goes
 * the other way and throws before a bad length can lead it past its buffer.
 */
#include "platform/xbase/dbf.h"
#include "platform/xbase/bytes.h"

#include <algorithm>
#include <cstring>

namespace vel::xbase {

namespace {


}  // namespace

// Lower case letters from 0xE0 up lie 0x20 above their capitals, so 0xE9 becomes 0xC9. 0xF7 is the
// division sign and must stay; the switch holds the letters whose capitals lie elsewhere.
unsigned char UpperCp1252(unsigned char c) noexcept {
  if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 0x20);
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<unsigned char>(c - 0x20);
  switch (c) {
    case 0x9A: return 0x8A;
    case 0x9C: return 0x8C;
    case 0x9E: return 0x8E;
    case 0xFF: return 0x9F;
    default: return c;
  }
}

// Prefix, one descriptor per field and the end mark: three fields give 32 + 96 + 1 = 129, or 392
// for Visual FoxPro. With 255 fields the larger form is 8456, well within 16 bits.
std::uint16_t DbfHeaderLength(std::uint8_t version, std::size_t fieldCount) {
  std::size_t n = 32 + 32 * fieldCount + 1;
  if (version == kDbfVisualFox) n += 263;
  return static_cast<std::uint16_t>(n);
}

// Works in place, so after a throw the earlier fields are already upper-cased and placed. Offsets
// start at 1 because byte 0 is the deletion flag: widths 10, 8 and 5 get offsets 1, 11 and 19, and
// offset ends at 24, the record length.
void LayoutFields(std::vector<DbfField>& fields) {
  if (fields.empty() || fields.size() > 255) throw XbaseError("a table needs 1 to 255 fields");
  int offset = 1;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    auto& f = fields[i];
    std::string up;
    for (char c : f.name) up.push_back(static_cast<char>(UpperCp1252(static_cast<unsigned char>(c))));
    f.name = up;
    const bool nameOk = !f.name.empty() && f.name.size() <= 10 &&
                        std::isalpha(static_cast<unsigned char>(f.name[0])) &&
                        std::all_of(f.name.begin(), f.name.end(),
                                    [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
    if (!nameOk) throw XbaseError("field name \"" + f.name + "\" is not valid");
    // Names are compared after upper-casing, so "Name" and "NAME" clash.
    for (std::size_t j = 0; j < i; ++j)
      if (fields[j].name == f.name) throw XbaseError("field " + f.name + " is declared twice");
    f.type = static_cast<char>(UpperCp1252(static_cast<unsigned char>(f.type)));
    switch (f.type) {
      case 'C':
        if (f.width < 1 || f.width > 254 || f.decimals != 0) throw XbaseError("field " + f.name + ": bad width");
        break;
      case 'D':
        if (f.width != 8 || f.decimals != 0) throw XbaseError("field " + f.name + ": a date is 8 wide");
        break;
      case 'L':
        if (f.width != 1 || f.decimals != 0) throw XbaseError("field " + f.name + ": a logical is 1 wide");
        break;
      case 'N':
        // Decimals need room for the point and one digit before it: width 5 allows at most 3.
        if (f.width < 1 || f.width > 20 || f.decimals < 0 || (f.decimals > 0 && f.decimals > f.width - 2))
          throw XbaseError("field " + f.name + ": bad width or decimals");
        break;
      default:
        throw XbaseError("field " + f.name + ": type " + std::string(1, f.type) + " is not supported");
    }
    f.offset = offset;
    offset += f.width;
  }
  if (offset > 4000) throw XbaseError("the record is too long");
}

std::string EncodeDbfPrefix(const DbfHeader& h) {
  std::string s(32, '\0');
  s[0] = static_cast<char>(h.version);
  // The year is one byte counted from 1900, so 2024 is stored as 124; years outside 1900 to 2155
  // are clamped.
  s[1] = static_cast<char>(std::clamp(h.year - 1900, 0, 255));
  s[2] = static_cast<char>(h.month);
  s[3] = static_cast<char>(h.day);
  PutLE32(s, 4, h.recordCount);
  PutLE16(s, 8, h.headerLength);
  PutLE16(s, 10, h.recordLength);
  s[28] = static_cast<char>(h.flags);
  s[29] = static_cast<char>(h.codePage);
  return s;
}

std::string EncodeDbfHeader(const DbfHeader& h) {
  std::string s = EncodeDbfPrefix(h);
  for (const auto& f : h.fields) {
    std::string d(32, '\0');
    // At most 10 of the 11 name bytes are filled, which keeps a terminating zero.
    std::memcpy(d.data(), f.name.data(), std::min<std::size_t>(f.name.size(), 10));
    d[11] = f.type;
    PutLE32(d, 12, static_cast<std::uint32_t>(f.offset));
    d[16] = static_cast<char>(f.width);
    d[17] = static_cast<char>(f.decimals);
    s += d;
  }
  s.push_back('\r');
  // This pads with zeros but would also cut, so headerLength must be the DbfHeaderLength of the
  // same version and field count.
  s.resize(h.headerLength, '\0');
  return s;
}

DbfHeader ParseDbfHeader(std::string_view b, std::uint64_t fileSize) {
  if (fileSize < 32 || b.size() < 32) throw XbaseError("the file is too short for a table header");
  DbfHeader h;
  h.version = static_cast<std::uint8_t>(b[0]);
  if (h.version != kDbfFoxBase && h.version != kDbfVisualFox && h.version != 0x83 && h.version != 0xF5 &&
      h.version != 0x31)
    throw XbaseError("not a DBF table (version byte " + std::to_string(h.version) + ")");
  h.year = 1900 + static_cast<unsigned char>(b[1]);
  h.month = static_cast<unsigned char>(b[2]);
  h.day = static_cast<unsigned char>(b[3]);
  h.recordCount = GetLE32(b, 4);
  h.headerLength = static_cast<std::uint16_t>(GetLE16(b, 8));
  h.recordLength = static_cast<std::uint16_t>(GetLE16(b, 10));
  h.flags = static_cast<std::uint8_t>(b[28]);
  h.codePage = static_cast<std::uint8_t>(b[29]);
  // The smallest header is the 32-byte prefix and an end mark. Requiring the length to fit in b as
  // well lets the loop below index by headerLength alone.
  if (h.headerLength < 33 || h.headerLength > fileSize || h.headerLength > b.size())
    throw XbaseError("the table header length is out of bounds");
  if (h.recordLength < 2) throw XbaseError("the record length is out of bounds");
  int end = 1;
  // Stops at the end mark or when no whole descriptor is left in the header.
  for (std::size_t at = 32; at + 32 <= h.headerLength && b[at] != '\r'; at += 32) {
    DbfField f;
    std::size_t n = 0;
    while (n < 11 && b[at + n] != '\0') ++n;
    for (std::size_t i = 0; i < n; ++i) f.name.push_back(static_cast<char>(UpperCp1252(static_cast<unsigned char>(b[at + i]))));
    f.type = static_cast<char>(UpperCp1252(static_cast<unsigned char>(b[at + 11])));
    f.width = static_cast<unsigned char>(b[at + 16]);
    f.decimals = static_cast<unsigned char>(b[at + 17]);
    f.system = (static_cast<unsigned char>(b[at + 18]) & 0x01) != 0 || f.type == '0';
    // FoxBASE+ character fields use the decimals byte as the high byte of the width: 44 with 1
    // means 300.
    if (f.type == 'C' && h.version == kDbfFoxBase) f.width |= f.decimals << 8, f.decimals = 0;
    // Offsets are summed from the widths, not taken from the descriptor, so system columns must be
    // counted too. The check below keeps each field inside the record.
    f.offset = end;
    end += f.width;
    if (f.width < 1 || end > h.recordLength) throw XbaseError("field " + f.name + " lies outside the record");
    h.fields.push_back(std::move(f));
  }
  if (h.fields.empty()) throw XbaseError("the table has no fields");
  return h;
}

}  // namespace vel::xbase
