#include "faxformat/t4_encode.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>

#include "faxformat/converter.h"

namespace vel {
namespace {

constexpr int kMaxLineWidth = 2048;

// The whole code of every run one make-up code covers (0 .. 2623 pixels), per colour: the
// make-up code (for 64 and more) followed by the terminating code, at most 25 bits, in the
// low bits; the length in the top 6 bits.  One lookup per run instead of two.
constexpr int kTableRuns = kT4MaxMakeUpRun + 64;
constexpr int kRunLenShift = 26;

constexpr std::uint32_t WholeRunCode(int run, bool white) {
  const auto& term = white ? WhiteTermCodes : BlackTermCodes;
  const auto& makeUp = white ? WhiteMakeUpCodes : BlackMakeUpCodes;
  const TFaxCode t = term[static_cast<std::size_t>(run & 63)];
  if (run < 64) return std::uint32_t{t.Code} | (std::uint32_t{t.Len} << kRunLenShift);
  const TFaxCode m = makeUp[static_cast<std::size_t>((run >> 6) - 1)];
  return (std::uint32_t{m.Code} | (std::uint32_t{t.Code} << m.Len)) | (std::uint32_t(m.Len + t.Len) << kRunLenShift);
}

// Both colours in one table, black's runs first, then white's: a colour is the offset of
// its half (0 or kTableRuns), and the other colour is that offset XOR kTableRuns.
using TRunCodeTable = std::array<std::uint32_t, 2 * kTableRuns>;
constexpr TRunCodeTable MakeRunCodeTable() {
  TRunCodeTable t{};
  for (int r = 0; r < kTableRuns; ++r) {
    t[static_cast<std::size_t>(r)] = WholeRunCode(r, false);
    t[static_cast<std::size_t>(kTableRuns + r)] = WholeRunCode(r, true);
  }
  return t;
}
constexpr TRunCodeTable kRunCodes = MakeRunCodeTable();
constexpr int kBlackRuns = 0;
constexpr int kWhiteRuns = kTableRuns;

// Appends whole codes to OutBuffer through a 64-bit accumulator; the bytes it stores are
// exactly those that OR-ing code by code into a zeroed buffer would give.
class BitWriter {
 public:
  explicit BitWriter(TConverterEngine& e) : e_(e), out_(e.OutBuffer.get()), pos_(e.OutByteIndex) {
    nbits_ = e.OutBitIndex;
    acc_ = nbits_ ? out_[pos_] : 0;  // bits already in the partial byte; the rest are zero
  }

  void Put(std::uint32_t code, int len) {
    acc_ |= std::uint64_t{code} << nbits_;
    nbits_ += len;
    if (nbits_ >= 32) {
      Store4(static_cast<std::uint32_t>(acc_));
      acc_ >>= 32;
      nbits_ -= 32;
      pos_ += 4;
    }
  }

  void Run(int run, bool white) {
    if (run < 0) run = 0;
    // Longer runs than one make-up code covers take extra 2560 codes (T.4 allows it).
    while (run >= kTableRuns) {
      const TFaxCode m = (white ? WhiteMakeUpCodes : BlackMakeUpCodes)[kT4MakeUpCodes - 1];
      Put(m.Code, m.Len);
      run -= kT4MaxMakeUpRun;
    }
    TableRun(run, white);
  }

  // A run of 0 .. 2623 pixels, the colour 0 black or 1 white.
  void TableRun(int run, int colour) {
    PutRunCode(kRunCodes[static_cast<std::size_t>((colour ? kWhiteRuns : kBlackRuns) + run)]);
  }

  // A whole run code from the run code table.
  void PutRunCode(std::uint32_t c) { Put(c & ((1u << kRunLenShift) - 1), static_cast<int>(c >> kRunLenShift)); }

  // Stores the bits still held and hands the position back to the engine.
  void Finish() {
    if (pos_ + 8 <= kRasterLineBytes) {
      // The bytes past the bits held are zero, in the accumulator and in the buffer.
      std::uint64_t v = acc_;
      if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
      std::memcpy(out_ + pos_, &v, sizeof v);
    } else {
      const int bytes = (nbits_ + 7) / 8;
      for (int i = 0; i < bytes; ++i) out_[pos_ + i] = static_cast<std::uint8_t>(acc_ >> (8 * i));
    }
    e_.OutByteIndex = pos_ + nbits_ / 8;
    e_.OutBitIndex = nbits_ % 8;
  }

 private:
  void Store4(std::uint32_t v) {
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(out_ + pos_, &v, 4);
    } else {
      for (int i = 0; i < 4; ++i) out_[pos_ + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
  }

  TConverterEngine& e_;
  std::uint8_t* out_;
  int pos_;
  int nbits_;
  std::uint64_t acc_;
};

std::uint64_t Load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// From byte `from` of a line on, skips the 8-byte words that lie before byte `to` and are
// all white (0) or all black: the offset of the first word that is not, or that does not
// lie wholly before `to`.  512 pixels a step while it can (byte order does not matter).
int SkipUniformWords(const std::uint8_t* line, int from, int to, bool black) {
  const std::uint8_t* p = line + from;
  const std::uint8_t* const stop = line + to;
  if (black) {
    while (stop - p >= 64 && (Load64(p) & Load64(p + 8) & Load64(p + 16) & Load64(p + 24) & Load64(p + 32) &
                              Load64(p + 40) & Load64(p + 48) & Load64(p + 56)) == ~std::uint64_t{0})
      p += 64;
    while (stop - p >= 8 && Load64(p) == ~std::uint64_t{0}) p += 8;
  } else {
    while (stop - p >= 64 && (Load64(p) | Load64(p + 8) | Load64(p + 16) | Load64(p + 24) | Load64(p + 32) |
                              Load64(p + 40) | Load64(p + 48) | Load64(p + 56)) == 0)
      p += 64;
    while (stop - p >= 8 && Load64(p) == 0) p += 8;
  }
  return static_cast<int>(p - line);
}

std::uint64_t LoadBE64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  return v;
}

// The 64 pixels from byte `at` of a line of `bytes` bytes; bytes past the line read as 0.
std::uint64_t LoadPixels(const std::uint8_t* line, int at, int bytes) {
  if (at + 8 <= bytes) return LoadBE64(line + at);
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | (at + i < bytes ? line[at + i] : 0);
  return v;
}

// First pixel at or after `pos` (and before `end`) that is not of the given colour; `end`
// when there is none.  Reads only the (end + 7) / 8 bytes of the line.  After the first
// word the scan runs on whole bytes, 64 pixels per step without shifting.
int RunEnd(const std::uint8_t* line, int pos, int end, bool black) {
  const int bytes = (end + 7) / 8;
  const std::uint64_t flip = black ? ~std::uint64_t{0} : 0;
  const int skip = pos & 7;
  std::uint64_t x = (LoadPixels(line, pos >> 3, bytes) ^ flip) << skip;  // the shifted-in bits are 0
  if (x != 0) return std::min(pos + std::countl_zero(x), end);
  pos += 64 - skip;
  // Long runs: 128 pixels per step while two whole words lie inside the line.
  while (pos + 128 <= end) {
    const std::uint64_t a = LoadBE64(line + (pos >> 3)) ^ flip;
    const std::uint64_t b = LoadBE64(line + (pos >> 3) + 8) ^ flip;
    if ((a | b) != 0) break;
    pos += 128;
  }
  while (pos < end) {
    x = LoadPixels(line, pos >> 3, bytes) ^ flip;
    if (x != 0) return std::min(pos + std::countl_zero(x), end);
    pos += 64;
  }
  return end;
}

// True when the first `bytes` bytes are all zero.  Stops at the first ink, 32 bytes a step,
// so that a line with ink near its start pays little for the test.
bool IsBlank(const std::uint8_t* line, int bytes) {
  int i = 0;
  for (; i + 32 <= bytes; i += 32) {
    const std::uint8_t* p = line + i;
    if ((Load64(p) | Load64(p + 8) | Load64(p + 16) | Load64(p + 24)) != 0) return false;
  }
  for (; i + 8 <= bytes; i += 8)
    if (Load64(line + i) != 0) return false;
  for (; i < bytes; ++i)
    if (line[i] != 0) return false;
  return true;
}

int ClampedWidth(const TConverterEngine& e) { return std::clamp(e.Width, 8, kMaxLineWidth); }

}  // namespace

void ResetCoderOutput(TConverterEngine& Engine) noexcept {
  std::memset(Engine.OutBuffer.get(), 0, kRasterLineBytes);
  Engine.OutByteIndex = 0;
  Engine.OutBitIndex = 0;
}

void PutCode(TConverterEngine& Engine, std::uint16_t Code, int Len) noexcept {
  Len = std::clamp(Len, 0, 16);
  std::uint8_t* out = Engine.OutBuffer.get() + Engine.OutByteIndex;
  const std::uint32_t shifted = std::uint32_t{static_cast<std::uint16_t>(Code & ((1u << Len) - 1))}
                                << Engine.OutBitIndex;
  out[0] |= static_cast<std::uint8_t>(shifted);
  out[1] |= static_cast<std::uint8_t>(shifted >> 8);
  out[2] |= static_cast<std::uint8_t>(shifted >> 16);
  const int bits = Engine.OutBitIndex + Len;
  Engine.OutByteIndex += bits / 8;
  Engine.OutBitIndex = bits % 8;
}

void PutRun(TConverterEngine& Engine, int RunLength, bool IsWhite) noexcept {
  BitWriter w(Engine);
  w.Run(RunLength, IsWhite);
  w.Finish();
}

void EncodeLineRuns(TConverterEngine& Engine, const std::uint8_t* RasterLine) noexcept {
  const int width = ClampedWidth(Engine);
  const int margin = std::clamp(Engine.LeftMargin, 0, width);
  const int end = width - margin;  // raster pixels that reach the page

  const std::uint8_t* line = RasterLine;
  BitWriter w(Engine);
  if (!Engine.DoubleWidth) {
    // Transitions 64 pixels at a time: bit i of `d` (from the top) is set where pixel i of
    // the word differs from the pixel before it; each set bit ends a run.  The margin is
    // part of the first white run.
    const int bytes = (end + 7) / 8;
    // Every run is at most the width long, so it is in the table.  The colours alternate,
    // so each run flips the colour's offset into the table.
    int runStart = -margin;
    int colour = kWhiteRuns;  // white first
    std::uint64_t carry = 0;  // the pixel before the word (white before the line)
    for (int at = 0; at < end; at += 64) {
      const std::uint64_t x = LoadPixels(line, at >> 3, bytes);
      std::uint64_t d = x ^ ((x >> 1) | (carry << 63));
      if (end - at < 64) d &= ~std::uint64_t{0} << (64 - (end - at));  // pixels past the line
      carry = x & 1;
      // `d` is shifted so that its top bit is pixel `pos`: each transition taken is shifted
      // out (in two steps, as it may be the word's last pixel).
      int pos = at;
      while (d != 0) {
        const int lz = std::countl_zero(d);
        pos += lz;
        w.PutRunCode(kRunCodes[static_cast<std::size_t>(colour + pos - runStart)]);
        runStart = pos;
        colour ^= kTableRuns;
        d <<= lz;
        d <<= 1;
        ++pos;
      }
      // Long runs: when the next word is all of the last pixel's colour, skip the words
      // that are (a busy line pays one test per word).  `at` becomes the last of them.
      const std::uint64_t same = carry ? ~std::uint64_t{0} : 0;
      if (at + 128 <= end && Load64(line + ((at + 64) >> 3)) == same)
        at = SkipUniformWords(line, ((at + 64) >> 3) + 8, end >> 3, same != 0) * 8 - 64;
    }
    w.PutRunCode(kRunCodes[static_cast<std::size_t>(colour + end - runStart)]);
    w.Finish();
    return;
  }

  // Double width: every run counts twice, the margin with the first white run (also when
  // the line begins black, so that a column of the image lands in the same place on every
  // line); each run is clipped to the room left and the last one fills the line, so the
  // total is exactly the page width.
  int room = width;
  int pos = 0;
  bool white = true;
  int extra = margin;
  while (room > 0) {
    const int next = RunEnd(line, pos, end, !white);
    int run = 2 * (extra + next - pos);
    extra = 0;
    if (next >= end || run > room) run = room;
    w.Run(run, white);
    room -= run;
    pos = next;
    white = !white;
  }
  w.Finish();
}

namespace {
// Clears what the previous line left in the output buffer (its bytes and the partial one).
void ClearPreviousLine(TConverterEngine& Engine) noexcept {
  const int used = std::clamp(Engine.OutByteIndex + 1, 0, kRasterLineBytes);
  std::memset(Engine.OutBuffer.get(), 0, static_cast<std::size_t>(used));
}
}  // namespace

void EncodeFaxLine(TConverterEngine& Engine, const std::uint8_t* RasterLine) noexcept {
  ClearPreviousLine(Engine);
  Engine.OutByteIndex = 0;
  Engine.OutBitIndex = 0;
  const int width = ClampedWidth(Engine);
  const bool blank = IsBlank(RasterLine, width / 8);
  {
    BitWriter w(Engine);
    w.Put(Eol16.Code, Eol16.Len);
    if (blank) w.Run(width, true);
    w.Finish();
  }
  if (!blank) EncodeLineRuns(Engine, RasterLine);
  Engine.OutByteIndex += 2;  // 9 to 16 zero fill bits
}

void EncodeBlankMarginLine(TConverterEngine& Engine) noexcept {
  ClearPreviousLine(Engine);
  Engine.OutByteIndex = 0;
  Engine.OutBitIndex = 0;
  BitWriter w(Engine);
  w.Put(Eol12.Code, Eol12.Len);
  w.Run(ClampedWidth(Engine), true);
  w.Finish();
  // Always one byte past the last whole one: the partial byte, or a zero fill byte when
  // the codes end on a byte boundary (the 2048-pixel line is 5 bytes).
  Engine.OutByteIndex += 1;
}

void EncodeRtc(TConverterEngine& Engine, std::uint8_t* Dest, int& Len) noexcept {
  ResetCoderOutput(Engine);
  PutCode(Engine, Eol16.Code, Eol16.Len);
  for (int i = 0; i < 7; ++i) PutCode(Engine, Eol12.Code, Eol12.Len);
  std::memcpy(Dest, Engine.OutBuffer.get(), kRtcBytes);
  Len = kRtcBytes;
}

}  // namespace vel
