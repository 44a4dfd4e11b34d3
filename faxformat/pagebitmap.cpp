/*
 * Turns one decoded page into a monochrome bitmap by standing in for the engine's line callback.
 * The page start event allocates a row store, every delivered line becomes one row of fixed
 * stride, and the page end event cuts the rows to the inked width and scales the result. The state
 * between these events lives in the engine, so RowPageFlags must hold the page's flags before the
 * start event and Invert must be set before lines arrive. A scope object puts the engine back on
 * every way out.
 */
#include "faxformat/pagebitmap.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "faxformat/unpack_file.h"
#include "faxformat/unpack_internal.h"
#include "platform/core/yield.h"
#include "platform/gfx/scale.h"

namespace vel {
namespace {

std::uint8_t PaperByte(const TUnpackerEngine& e) { return e.Invert ? 0xFF : 0x00; }

// Leaves RowCount alone, because FinishPageRows still needs it for the image height after the
// release.
void ReleaseRows(TUnpackerEngine& e) {
  e.RowStore.reset();
  e.ChunkCount = 0;
}

int BeginPageRows(TUnpackerEngine& e) {
  e.RowCount = 0;
  // Starting at 1 rather than 0 gives a page of blank rows a bitmap with a width: 1 is rounded up
  // to 2 bytes, 16 pixels.
  e.UsedWidth = 1;
  // The width comes from the header of the page being rendered, not from an earlier page.
  e.RowStride = (e.RowPageFlags & pgWide) ? 256 : 216;
  try {
    e.RowStore = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(e.RowStride) * kUnpackRowChunk);
  } catch (const std::bad_alloc&) {
    return kUnpackNoMemory;
  }
  e.ChunkCount = 1;
  return 0;
}

int AddPageRow(TUnpackerEngine& e, const std::uint8_t* data, int len) {
  const std::size_t stride = static_cast<std::size_t>(e.RowStride);
  // The store is full whenever RowCount is a non-zero multiple of the chunk. With 1024 rows per
  // chunk, adding row index 1024 grows the store from 1024 to 2048 rows; row 0 uses the chunk made
  // at page start.
  if (e.RowCount > 0 && e.RowCount % kUnpackRowChunk == 0) {
    const std::size_t oldSize = static_cast<std::size_t>(e.ChunkCount) * kUnpackRowChunk * stride;
    try {
      auto grown = std::make_unique<std::uint8_t[]>(oldSize + kUnpackRowChunk * stride);
      std::memcpy(grown.get(), e.RowStore.get(), oldSize);
      e.RowStore = std::move(grown);
    } catch (const std::bad_alloc&) {
      ReleaseRows(e);
      return kUnpackNoMemory;
    }
    ++e.ChunkCount;
  }
  std::uint8_t* row = e.RowStore.get() + static_cast<std::size_t>(e.RowCount) * stride;
  const std::uint8_t paper = PaperByte(e);
  int used = 0;
  if (len > 0) {
    // A line longer than the stride is cut, so it cannot spill into the next row.
    const std::size_t n = std::min(static_cast<std::size_t>(len), stride);
    std::memcpy(row, data, n);
    std::memset(row + n, paper, stride - n);  // a short row is paper beyond its end
    // Inverted data has ink as clear bits and needs its own measure. Just the n delivered bytes
    // are measured, not the padding.
    used = e.Invert ? UsedLineLengthInverted(row, static_cast<int>(n)) : UsedLineLength(row, static_cast<int>(n));
  } else {
    // A line without data is a blank row. Its used length stays 0, so it adds height but does not
    // widen the page.
    std::memset(e.BlankRow.get(), paper, stride);
    std::memcpy(row, e.BlankRow.get(), stride);
  }
  ++e.RowCount;
  e.UsedWidth = std::max(e.UsedWidth, used);
  return 0;
}

int FinishPageRows(TUnpackerEngine& e) {
  e.ImageBitmap = MonoBitmap();
  if (e.RowCount == 0 || !e.RowStore) {
    ReleaseRows(e);
    e.ImageWidth = 0;
    e.ImageHeight = 0;
    return 0;
  }
  const int used = e.UsedWidth;
  // For example, 27 used bytes give w = 28 and a bitmap 224 pixels wide; 28 stays 28.
  const int w = (used + 1) & ~1;  // whole 16-bit words
  MonoBitmap page;
  try {
    page = MonoBitmap(w * 8, e.RowCount, false, w);
  } catch (const std::bad_alloc&) {
    ReleaseRows(e);
    return kUnpackBadBitmap;
  }
  const std::uint8_t paper = PaperByte(e);
  for (int r = 0; r < e.RowCount; ++r) {
    std::uint8_t* out = page.row(r);
    std::memcpy(out, e.RowStore.get() + static_cast<std::size_t>(r) * e.RowStride, static_cast<std::size_t>(used));
    // Rounding adds at most one byte, which must be paper or a black or white strip would show at
    // the right edge.
    if (w != used) out[used] = paper;
  }
  ReleaseRows(e);
  e.UsedWidth = w;
  e.ImageWidth = w * 8;
  e.ImageHeight = e.RowCount;

  // A factor of 0 counts as 1, which also keeps the divisors from being zero.
  const std::int32_t hm = e.HorizMult ? e.HorizMult : 1, hd = e.HorizDiv ? e.HorizDiv : 1;
  const std::int32_t vm = e.VertMult ? e.VertMult : 1, vd = e.VertDiv ? e.VertDiv : 1;
  if (hm == hd && vm == vd) {
    e.ImageBitmap = std::move(page);
    return 0;
  }
  const int nw = ScaledSize(e.ImageWidth, hm, hd);
  const int nh = ScaledSize(e.ImageHeight, vm, vd);
  try {
    // The scaler has to know which bit value is ink, since Invert swaps the two.
    e.ImageBitmap = ScaleInkWins(page, nw, nh, e.Invert ? InkBit::Clear : InkBit::Set);
  } catch (const std::bad_alloc&) {
    return kUnpackBadBitmap;
  }
  e.ImageWidth = nw;
  e.ImageHeight = nh;
  return 0;
}

int CollectRow(TUnpackerEngine& e, std::uint16_t flags, const std::uint8_t* data, int len) {
  switch (flags) {
    case ulPageStart:
      return BeginPageRows(e);
    case ulPageEnd:
      return FinishPageRows(e);
    default:
      return AddPageRow(e, data, len);
  }
}

// Puts the caller's line callback back and drops what one render owns, on every path.
struct RenderScope {
  TUnpackerEngine& e;
  ~RenderScope() {
    e.OutputLine = std::move(e.SavedOutputLine);
    e.SavedOutputLine = nullptr;
    e.Invert = false;
    ReleaseRows(e);
  }
};

}  // namespace

int RenderAPFPageBitmapFrom(TUnpackerEngine& Engine, const TUnpackReadUpTo& Read, const char* FileName, int Page,
                            TPageImage& Image, bool Invert) {
  TUnpackerEngine& e = Engine;
  BusyGuard busy(e.Busy);
  if (!busy.acquired()) return kUnpackBusy;

  e.PageNumber = Page;
  // Saved before the collector replaces it; RenderScope moves it back.
  e.SavedOutputLine = std::move(e.OutputLine);
  e.OutputLine = [](TUnpackerEngine& en, std::uint16_t flags, const std::uint8_t* data, int len, int) {
    return CollectRow(en, flags, data, len);
  };
  // Declared after the busy guard and so destroyed before it: the callback is back in place while
  // the engine still counts as busy.
  RenderScope scope{e};

  e.PageDataLength = 0;
  e.BytesRead = 0;
  TAPFFileHeader fileHeader;
  TAPFPageLocation where;
  // The header is looked up ahead of decoding because BeginPageRows takes the row stride from its
  // flags.
  if (const int rc = FindAPFPage(ExactReadOf(Read), Page, fileHeader, where, kAPFBadFile); rc != 0) return rc;
  e.PageDataLength = where.DataLength;
  e.RowPageFlags = where.Header.Flags;

  if (const int rc = EmitUnpackedLine(e, ulPageStart); rc < 0) return rc;
  e.Invert = Invert;
  // Busy is already held here, so the guarded entry point would refuse with kUnpackBusy. An
  // aborted decode returns 0 and goes on to the page end with the rows it has.
  if (const int rc = DecodeAPFPageUnguarded(e, Read, FileName, Page); rc < 0) return rc;
  if (const int rc = EmitUnpackedLine(e, ulPageEnd); rc < 0) {
    e.ImageBitmap = MonoBitmap();
    return rc;
  }
  // Image is first written here, after the last step that can fail, so an error leaves it
  // untouched.
  Image.Width = e.ImageWidth;
  Image.Height = e.ImageHeight;
  Image.Bitmap = std::move(e.ImageBitmap);
  e.ImageBitmap = MonoBitmap();
  return 0;
}

int RenderAPFPageBitmap(TUnpackerEngine& Engine, const char* FileName, int Page, TPageImage& Image, bool Invert) {
  UnpackFile file;
  if (const int rc = file.Open(FileName); rc != 0) return rc;
  // Holds a reference to the local file, so it must not be kept beyond this call.
  const TUnpackReadUpTo read = [&file](std::uint64_t offset, void* buf, std::size_t len) {
    return file.ReadUpTo(offset, buf, len);
  };
  return RenderAPFPageBitmapFrom(Engine, read, FileName, Page, Image, Invert);
}

}  // namespace vel
