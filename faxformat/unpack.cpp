/*
 * Builds the decoding engine for stored fax pages, changes its options and reads file and page
 * headers. An engine is complete before the caller sees it; the setters then change fields that
 * the page decoder and bitmap builder read later. The header readers open the file themselves and
 * ignore the engine argument. The line helpers at the end work on bare byte rows.
 */
#include "faxformat/unpack.h"

#include <array>
#include <cstring>
#include <new>

#include "faxformat/unpack_file.h"

namespace vel {

// Everything is built in a local engine and moved to `Engine` last, so running out of memory at
// any step frees the parts and leaves `Engine` null.
int NewUnpackerEngine(UnpackerEnginePtr& Engine, void* Owner, TUnpackLineCallback OutputLine) {
  Engine.reset();
  try {
    auto e = std::make_unique<TUnpackerEngine>();
    e->Owner = Owner;
    e->Flags = unpYield | unpDoubleHeight;
    e->LineBuffer = std::make_unique<std::uint8_t[]>(kUnpackLineBufferSize);
    // make_unique zero-fills the array, which makes this an all-white row in decoded polarity.
    e->BlankRow = std::make_unique<std::uint8_t[]>(kUnpackLineBufferSize);
    // Eight zero bytes after the data let the decoder load a whole word at any position.
    e->ReadBuffer = std::make_unique<std::uint8_t[]>(kUnpackReadBufferSize + 8);
    e->WhiteTree = std::make_unique<TDecodeTree>();
    e->BlackTree = std::make_unique<TDecodeTree>();
    BuildDecodeTree(*e->WhiteTree, true);
    BuildDecodeTree(*e->BlackTree, false);
    e->WhiteFast = std::make_unique<TFastDecodeTable>();
    e->BlackFast = std::make_unique<TFastDecodeTable>();
    // Order matters: the fast tables derive from finished trees, and the pair step takes the
    // tables of both colours, so both are filled before either gets its pairs.
    BuildFastDecodeTable(*e->WhiteTree, *e->WhiteFast);
    BuildFastDecodeTable(*e->BlackTree, *e->BlackFast);
    AddFastDecodePairs(*e->WhiteFast, *e->BlackFast);
    AddFastDecodePairs(*e->BlackFast, *e->WhiteFast);
    e->OutputLine = std::move(OutputLine);
    Engine = std::move(e);
    return 0;
  } catch (const std::bad_alloc&) {
    return kUnpackNoMemory;
  }
}

void DisposeUnpackerEngine(UnpackerEnginePtr& Engine) { Engine.reset(); }

void SetUnpackerFlags(TUnpackerEngine& Engine, std::uint16_t Flags) {
  constexpr std::uint16_t both = unpDoubleHeight | unpHalfWidth;
  if ((Flags & both) == both) return;
  // Example: with the initial flags 3, setting unpHalfWidth (4) would hold both bits, so 3 drops
  // to 1 and the result is 5.
  if (((Flags | Engine.Flags) & both) == both) Engine.Flags &= static_cast<std::uint16_t>(~both);
  Engine.Flags |= Flags;
}

void ClearUnpackerFlags(TUnpackerEngine& Engine, std::uint16_t Flags) {
  Engine.Flags &= static_cast<std::uint16_t>(~Flags);
}

bool TestUnpackerFlags(const TUnpackerEngine& Engine, std::uint16_t Flags) { return (Engine.Flags & Flags) == Flags; }

int SetUnpackerWhitespace(TUnpackerEngine& Engine, std::uint32_t FromLines, std::uint32_t ToLines) {
  if (ToLines > FromLines) return kUnpackBadWhitespace;
  Engine.WhitespaceFrom = FromLines;
  Engine.WhitespaceTo = ToLines;
  return 0;
}

void SetUnpackerScaling(TUnpackerEngine& Engine, std::int32_t HorizMult, std::int32_t HorizDiv, std::int32_t VertMult,
                        std::int32_t VertDiv) {
  Engine.HorizMult = HorizMult;
  Engine.HorizDiv = HorizDiv;
  Engine.VertMult = VertMult;
  Engine.VertDiv = VertDiv;
}

void SetUnpackerStatusCallback(TUnpackerEngine& Engine, TUnpackStatusCallback Status) {
  Engine.Status = std::move(Status);
}

int ReadAPFFileHeader(TUnpackerEngine*, const char* FileName, TAPFFileHeader& Header) {
  UnpackFile file;
  if (const int rc = file.Open(FileName); rc != 0) return rc;
  const APFReadAt read = APFReadAtFd(file.fd());
  TAPFFileHeader h;
  const int rc = ReadAPFFileHeaderAt(read, h);
  // The read goes to a local so that a failed read leaves the caller's `Header` as it was.
  if (rc == 0 || rc == kAPFBadFile) Header = h;
  return rc;
}

int ReadAPFPageHeader(TUnpackerEngine*, const char* FileName, int Page, TAPFPageHeader& Header) {
  UnpackFile file;
  if (const int rc = file.Open(FileName); rc != 0) return rc;
  TAPFFileHeader fileHeader;
  TAPFPageLocation where;
  // Page 0 is outside the file like any page above the count: never silently page 1.
  const int rc = FindAPFPageFd(file.fd(), Page, fileHeader, where, kAPFBadFile);
  if (rc == 0) Header = where.Header;
  return rc;
}

bool IsAPFSignature(const TAPFFileHeader& Header) { return Header.HasSignature(); }

// Cuts whole bytes only: 80 00 00 gives 1. A Len of zero or below gives 0 without reading Data.
int UsedLineLength(const std::uint8_t* Data, int Len) {
  while (Len > 0 && Data[Len - 1] == 0) --Len;
  return Len > 0 ? Len : 0;
}

int UsedLineLengthInverted(const std::uint8_t* Data, int Len) {
  while (Len > 0 && Data[Len - 1] == 0xFF) --Len;
  return Len > 0 ? Len : 0;
}

namespace {
// Four output bits from one input byte: input bits 7+6, 5+4, 3+2, 1+0 ORed into bits 3..0.
constexpr std::array<std::uint8_t, 256> kHalf = [] {
  std::array<std::uint8_t, 256> t{};
  for (int b = 0; b < 256; ++b) {
    int v = 0;
    // Example: b = 0x90 holds the pairs 10 01 00 00, so k = 3 and k = 2 set their bits and the
    // entry is 0x0C.
    for (int k = 0; k < 4; ++k)
      if (b & (3 << (2 * k))) v |= 1 << k;
    t[b] = static_cast<std::uint8_t>(v);
  }
  return t;
}();
}  // namespace

void HalveLineWidth(std::uint8_t* Data, int& Len) {
  Len /= 2;
  // Working in place is possible because byte i is written after bytes 2i and 2i + 1 are read, and
  // later steps read only beyond it. An odd last byte is dropped: Len 5 gives 2.
  for (int i = 0; i < Len; ++i) Data[i] = static_cast<std::uint8_t>((kHalf[Data[2 * i]] << 4) | kHalf[Data[2 * i + 1]]);
}

}  // namespace vel
