// The unpacker engine: the reading half of the APF format.
//
// One TUnpackerEngine per reader holds the two T.4 decode trees, the line and read
// buffers, the headers of the page last read, the option flags, blank-line compression
// and scaling settings, the two callbacks and the state of the page-bitmap builder.
// The page decoder is in g3_decode.h, the page-to-bitmap rendering in pagebitmap.h.
// Everything runs on the caller's thread.
//
// Line layout (decoder and bitmap builder): a line is a row of bytes, the first pixel in
// the most significant bit of the first byte; a set bit is black as decoded (white after
// inversion).  A full line is 216 bytes (1728 pixels) or 256 bytes (2048 pixels).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "faxformat/apf.h"
#include "faxformat/decode_tree.h"
#include "platform/gfx/mono_bitmap.h"

namespace vel {

// Engine option flags.
enum : std::uint16_t {
  unpYield = 1,         // handle window messages while decoding
  unpDoubleHeight = 2,  // deliver each normal-resolution line twice
  unpHalfWidth = 4,     // excludes unpDoubleHeight (normal-resolution lines are halved)
  unpAbort = 8,         // stop the running decode
};

// Flags of a line callback call.
enum : std::uint16_t {
  ulLine = 0,
  ulPageStart = 1,
  ulPageEnd = 2,
};

inline constexpr int kUnpackLineBufferSize = 512;   // 4096 pixels
inline constexpr int kUnpackReadBufferSize = 4096;
inline constexpr int kUnpackRowChunk = 1024;        // rows per growth of the row store

// Error codes of the engine.
inline constexpr int kUnpackNoMemory = -8;
inline constexpr int kUnpackBadWhitespace = -1002;   // ToLines above FromLines
inline constexpr int kUnpackQuit = -1003;            // quit request met while yielding
inline constexpr int kUnpackBadBitmap = -8005;       // a bitmap could not be made
// A decode or render started on an engine that is already decoding (from inside the
// yield hook or a callback) is refused with this code instead of wrecking the running one.
inline constexpr int kUnpackBusy = -1002;  // as the converter refuses a conversion started from its hook

struct TUnpackerEngine;

// Receives page start (Flags 1), each line (0) and page end (2).  `Data` is valid only
// during the call.  A negative result ends the decode with that code.
using TUnpackLineCallback =
    std::function<int(TUnpackerEngine& Engine, std::uint16_t Flags, const std::uint8_t* Data, int Len, int PageNum)>;

// Progress after each byte of page data.  An exception thrown here ends the operation and
// reaches the caller of the decode.
using TUnpackStatusCallback = std::function<void(TUnpackerEngine& Engine, const char* FileName, int PageNum,
                                                 std::uint32_t BytesUnpacked, std::uint32_t BytesToUnpack)>;

// One unpacked page: size in pixels and a monochrome bitmap that the receiver owns.  Pages
// are rendered inverted, so a set bit is white paper and a clear bit black ink.  A page
// without lines has width and height 0 and an empty bitmap.
struct TPageImage {
  int Width = 0;
  int Height = 0;
  MonoBitmap Bitmap;
  bool HasBitmap() const noexcept { return !Bitmap.empty(); }
};

struct TUnpackerEngine {
  // (The tree builder's scratch state lives in the builder, decode_tree.cpp.)
  // Decoder: write position in the current line (LineBits 0 = most significant bit).
  std::int32_t LineBytes = 0;
  std::int32_t LineBits = 0;
  std::int32_t PageNumber = 0;   // page being rendered, passed to the callbacks
  std::int32_t LineCount = 0;    // lines completed on the current page (paces yielding)
  std::uint16_t Flags = 0;
  std::uint32_t WhitespaceFrom = 0;  // runs of at least this many blank lines ...
  std::uint32_t WhitespaceTo = 0;    // ... are shortened to this many
  std::int32_t PendingBlankLines = 0;
  std::uint32_t PageDataLength = 0;  // data length of the page being rendered
  std::uint32_t BytesRead = 0;       // page data bytes read so far (length words included)
  std::unique_ptr<TDecodeTree> WhiteTree, BlackTree;
  std::unique_ptr<TFastDecodeTable> WhiteFast, BlackFast;  // lookup tables derived from the trees
  std::unique_ptr<std::uint8_t[]> LineBuffer;  // kUnpackLineBufferSize bytes
  std::unique_ptr<std::uint8_t[]> BlankRow;    // kUnpackLineBufferSize bytes
  std::unique_ptr<std::uint8_t[]> ReadBuffer;  // kUnpackReadBufferSize bytes + padding
  TAPFFileHeader FileHeader;   // as read by the page decoder
  TAPFPageHeader PageHeader;   // as read by the page decoder (the viewer reads its flags)
  TUnpackLineCallback OutputLine;
  TUnpackStatusCallback Status;
  void* Owner = nullptr;       // the component that owns the engine, for its callbacks
  // Page-bitmap builder (pagebitmap.cpp).
  std::int32_t RowCount = 0;
  std::int32_t UsedWidth = 0;
  std::int32_t ChunkCount = 0;
  std::int32_t RowStride = 0;
  std::uint16_t RowPageFlags = 0;    // flags of the page whose rows are gathered
  std::unique_ptr<std::uint8_t[]> RowStore;  // ChunkCount x 1024 rows of RowStride bytes
  std::int32_t HorizMult = 1, HorizDiv = 1, VertMult = 1, VertDiv = 1;
  std::int32_t ImageWidth = 0;
  std::int32_t ImageHeight = 0;
  MonoBitmap ImageBitmap;            // the bitmap last built; handed to the caller
  TUnpackLineCallback SavedOutputLine;
  bool Invert = false;
  bool Busy = false;                 // a decode is running (re-entry guard)
};

using UnpackerEnginePtr = std::unique_ptr<TUnpackerEngine>;

// Creates an engine: flags unpYield + unpDoubleHeight, scaling 1/1, both decode trees
// built.  0, or -8 when memory runs out (then `Engine` is null).
int NewUnpackerEngine(UnpackerEnginePtr& Engine, void* Owner, TUnpackLineCallback OutputLine);
// Releases the engine; `Engine` becomes null.
void DisposeUnpackerEngine(UnpackerEnginePtr& Engine);

// Sets option flags.  A request holding both unpDoubleHeight and unpHalfWidth is ignored
// as a whole; a request that together with the current flags would hold both clears both
// first.
void SetUnpackerFlags(TUnpackerEngine& Engine, std::uint16_t Flags);
void ClearUnpackerFlags(TUnpackerEngine& Engine, std::uint16_t Flags);
// True when all given bits are set.
bool TestUnpackerFlags(const TUnpackerEngine& Engine, std::uint16_t Flags);

// Blank-line compression: runs of at least FromLines blank lines are shortened to ToLines.
// Active only while both are non-zero; -1002 (nothing changes) when ToLines > FromLines.
int SetUnpackerWhitespace(TUnpackerEngine& Engine, std::uint32_t FromLines, std::uint32_t ToLines);
// Scaling of rendered bitmaps: width x HorizMult / HorizDiv, height x VertMult / VertDiv.
// Stored as given; a factor of 0 counts as 1 when a page is rendered.
void SetUnpackerScaling(TUnpackerEngine& Engine, std::int32_t HorizMult, std::int32_t HorizDiv,
                        std::int32_t VertMult, std::int32_t VertDiv);
void SetUnpackerStatusCallback(TUnpackerEngine& Engine, TUnpackStatusCallback Status);

// Reads and checks the 64-byte file header.  -2 for a null or empty name, the negative I/O
// result of a failed open or read (-100 for a file shorter than 64 bytes), -8001 for a
// wrong signature, else 0.  `Header` holds the bytes read whenever 64 bytes could be read.
// The engine is not used (it may be null).
int ReadAPFFileHeader(TUnpackerEngine* Engine, const char* FileName, TAPFFileHeader& Header);
// Reads the 16-byte header of page `Page` (1-based) by walking the chain.  As above, and
// -8001 for a page outside 1 .. page count (page 0 included).  `Header` is written only
// on success.
int ReadAPFPageHeader(TUnpackerEngine* Engine, const char* FileName, int Page, TAPFPageHeader& Header);

// True when the first six bytes of a header image are the signature.
bool IsAPFSignature(const TAPFFileHeader& Header);

// Bytes up to and including the last byte that is not 0 (0 when all are 0).
int UsedLineLength(const std::uint8_t* Data, int Len);
// The same for bytes that are not 0xFF.
int UsedLineLengthInverted(const std::uint8_t* Data, int Len);
// Halves a line in place: Len becomes Len div 2, each output pixel the OR of two
// neighbouring input pixels.
void HalveLineWidth(std::uint8_t* Data, int& Len);

}  // namespace vel
