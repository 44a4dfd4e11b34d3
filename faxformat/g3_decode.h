// The G3 page decoder: one page of an APF file back into scan lines.
//
// DecodeAPFPage reads the page's coded data (record or raw form), decodes its T.4 Modified
// Huffman lines into the engine's line buffer and delivers every complete line through
// EmitUnpackedLine to the engine's line callback.  Damaged data is not an error: lines that
// are not exactly 216 or 256 bytes long are dropped, a bad code is skipped up to the next 0
// bit, runs past the 4096-pixel buffer are dropped and data ahead of the first EOL is
// ignored.  Three EOLs in a row end the page; so does the end of the page's data.
//
// Every read is bounded by the page's own data length, in both forms: a page never reads
// into the next page, and a page of data length 0 is empty.
//
// Decoding is table driven (decode_tree.h) but gives exactly the outcome of walking the
// trees one bit at a time, hooks included: after every input byte the decoder checks
// unpAbort, handles one window message through PumpOneMessage while LineCount is a multiple
// of 16 (with unpYield), and calls the status callback.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "faxformat/unpack.h"

namespace vel {

// Decodes page `Page` (1-based) of the file `FileName`.  0 when the page ended normally,
// ran out of data or was aborted; -2 for an empty name; -8001 for a wrong signature, a page
// outside 1 .. page count, or raw data that ends in the file before the page's data length;
// the negative I/O result of a failed open or read (-100 when the file ends inside the
// page chain or inside a record); -1003 for a quit request while yielding; a negative
// result of the line callback; kUnpackBusy when the engine is already decoding.
int DecodeAPFPage(TUnpackerEngine& Engine, const char* FileName, int Page);

// Reads up to `len` bytes at `offset`: the number read (fewer only at the end of the
// file), or a negative I/O result.
using TUnpackReadUpTo = std::function<long(std::uint64_t offset, void* buf, std::size_t len)>;

// The same over any source of file bytes (tests and the fuzzer decode from memory).
// `FileName` is only passed to the status callback.
int DecodeAPFPageFrom(TUnpackerEngine& Engine, const TUnpackReadUpTo& Read, const char* FileName, int Page);

// A source over bytes in memory (which must outlive it).
TUnpackReadUpTo ReadFromMemory(const std::uint8_t* data, std::size_t size);

// Delivers to the line callback.  Flags 1 (page start) and 2 (page end) pass straight on
// with the line buffer as it is.  Flags 0: the line of LineBytes bytes, delivered once on
// a high-resolution page; twice with unpDoubleHeight (and a callback); otherwise halved in
// width (a pixel is black when either of its two source pixels is) and delivered once.
// With Invert the bytes are inverted before delivery (after halving).  The callback's
// result, 0 without a callback.
int EmitUnpackedLine(TUnpackerEngine& Engine, std::uint16_t Flags);

}  // namespace vel
