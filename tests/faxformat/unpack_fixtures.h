// Test fixtures of the unpacker: hand-made T.4 bit streams, APF files in memory and on
// disk, pages coded by netpbm's pbmtog3, a line collector, and a plain bit-by-bit
// reference decoder that walks the trees exactly as the page decoder is specified, for
// differential tests of the table-driven decoder.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "faxformat/apf.h"
#include "faxformat/decode_tree.h"
#include "faxformat/g3_decode.h"
#include "faxformat/t4_tables.h"
#include "faxformat/unpack.h"
#include "platform/core/io_result.h"
#include "tests/faxformat/test_pages.h"
#include "tests/faxformat/unpack_reference.h"

namespace vel::test {

using Bytes = std::vector<std::uint8_t>;

// Appends bits least significant bit first, as on the fax line.
class BitStream {
 public:
  void Put(std::uint32_t code, int len) {
    for (int i = 0; i < len; ++i) PutBit((code >> i) & 1);
  }
  void PutBit(bool b) {
    if (bits_ % 8 == 0) bytes_.push_back(0);
    if (b) bytes_.back() |= static_cast<std::uint8_t>(1u << (bits_ % 8));
    ++bits_;
  }
  // Bits written in T.4 notation, first bit leftmost: "0111".
  BitStream& Bits(const std::string& s) {
    for (char c : s)
      if (c == '0' || c == '1') PutBit(c == '1');
    return *this;
  }
  BitStream& Code(const TFaxCode& c) {
    Put(c.Code, c.Len);
    return *this;
  }
  BitStream& Eol() { return Code(Eol12); }
  // One run with one make-up code when it is 64 or more.
  BitStream& Run(int run, bool white) {
    if (run >= 64) Code((white ? WhiteMakeUpCodes : BlackMakeUpCodes)[run / 64 - 1]);
    return Code((white ? WhiteTermCodes : BlackTermCodes)[run % 64]);
  }
  // Runs alternating white first.
  BitStream& Runs(std::initializer_list<int> runs) {
    bool white = true;
    for (int r : runs) {
      Run(r, white);
      white = !white;
    }
    return *this;
  }
  BitStream& FillToByte() {
    while (bits_ % 8) PutBit(false);
    return *this;
  }
  BitStream& Rtc() {
    for (int i = 0; i < 6; ++i) Eol();
    return *this;
  }
  const Bytes& bytes() const { return bytes_; }
  std::size_t bitCount() const { return bits_; }

 private:
  Bytes bytes_;
  std::size_t bits_ = 0;
};

struct TestPage {
  std::uint16_t flags = pgHighResolution;
  Bytes data;
  std::uint32_t lengthOverride = 0xFFFFFFFF;  // data length to write instead of data.size()
};

// Record form of coded lines: each a 16-bit length and the line's bytes.
inline Bytes Records(const std::vector<Bytes>& lines) {
  Bytes out;
  for (const Bytes& l : lines) {
    out.push_back(static_cast<std::uint8_t>(l.size() & 0xFF));
    out.push_back(static_cast<std::uint8_t>(l.size() >> 8));
    out.insert(out.end(), l.begin(), l.end());
  }
  return out;
}

inline Bytes MakeAPF(const std::vector<TestPage>& pages, int pageCount = -1) {
  TAPFFileHeader fh;
  fh.Signature = kAPFSignature;
  fh.PageCount = static_cast<std::uint16_t>(pageCount >= 0 ? pageCount : static_cast<int>(pages.size()));
  fh.FirstPageOffset = kAPFFirstPageOffset;
  fh.StationID.fill(' ');
  const auto head = fh.Encode();
  Bytes out(head.begin(), head.end());
  for (const TestPage& p : pages) {
    TAPFPageHeader ph;
    ph.DataLength = p.lengthOverride != 0xFFFFFFFF ? p.lengthOverride : static_cast<std::uint32_t>(p.data.size());
    ph.Flags = p.flags;
    const auto b = ph.Encode();
    out.insert(out.end(), b.begin(), b.end());
    out.insert(out.end(), p.data.begin(), p.data.end());
  }
  return out;
}

// A private temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/vel-unpack-XXXXXX";
    if (::mkdtemp(tmpl)) path_ = tmpl;
  }
  ~TempDir() {
    if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  std::string Write(const std::string& name, const Bytes& b) const {
    const std::string p = File(name);
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    return p;
  }

 private:
  std::string path_;
};

inline Bytes ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Codes a raster page with netpbm's pbmtog3 (least significant bit first): the raw coded
// page as pbmtog3 writes it (each line from an EOL, return-to-control at the end).
inline Bytes CodeWithPbmtog3(const TempDir& dir, const RasterPage& page) {
  const std::string pbm = dir.File("page.pbm"), g3 = dir.File("page.g3");
  {
    std::ofstream out(pbm, std::ios::binary);
    out << "P4\n" << page.width << " " << page.height() << "\n";
    for (const auto& r : page.rows)
      out.write(reinterpret_cast<const char*>(r.data()), static_cast<std::streamsize>(r.size()));
  }
  const std::string cmd = "pbmtog3 -reversebits " + std::string(page.width != 1728 ? "-nofixedwidth " : "") + "'" +
                          pbm + "' > '" + g3 + "' 2>/dev/null";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  return ReadFileBytes(g3);
}

// What a line callback received.
struct Delivered {
  std::uint16_t flags;
  Bytes data;
  int page;
  friend bool operator==(const Delivered&, const Delivered&) = default;
};

inline TUnpackLineCallback Collector(std::vector<Delivered>& out) {
  return [&out](TUnpackerEngine&, std::uint16_t flags, const std::uint8_t* data, int len, int page) {
    out.push_back({flags, Bytes(data, data + len), page});
    return 0;
  };
}

inline UnpackerEnginePtr NewEngine(std::vector<Delivered>* lines = nullptr) {
  UnpackerEnginePtr e;
  EXPECT_EQ(NewUnpackerEngine(e, nullptr, lines ? Collector(*lines) : TUnpackLineCallback{}), 0);
  return e;
}

}  // namespace vel::test
