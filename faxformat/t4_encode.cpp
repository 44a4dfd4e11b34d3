#include "faxformat/t4_encode.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "faxformat/converter.h"

namespace vel {
namespace {

constexpr int kMaxLineWidth = 2048;
constexpr int kMaxLineBytes = kMaxLineWidth / 8;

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
    const TFaxCode* term = white ? WhiteTermCodes.data() : BlackTermCodes.data();
    const TFaxCode* makeUp = white ? WhiteMakeUpCodes.data() : BlackMakeUpCodes.data();
    if (run < 0) run = 0;
    // Longer runs than one make-up code covers take extra 2560 codes (T.4 allows it).
    while (run > kT4MaxMakeUpRun + 63) {
      const TFaxCode m = makeUp[kT4MakeUpCodes - 1];
      Put(m.Code, m.Len);
      run -= kT4MaxMakeUpRun;
    }
    const TFaxCode t = term[run & 63];
    if (run >= 64) {
      const TFaxCode m = makeUp[(run >> 6) - 1];
      Put(std::uint32_t{m.Code} | (std::uint32_t{t.Code} << m.Len), m.Len + t.Len);
    } else {
      Put(t.Code, t.Len);
    }
  }

  // Stores the bits still held and hands the position back to the engine.
  void Finish() {
    const int bytes = (nbits_ + 7) / 8;
    for (int i = 0; i < bytes; ++i) out_[pos_ + i] = static_cast<std::uint8_t>(acc_ >> (8 * i));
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

std::uint64_t LoadBE64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  return v;
}

// First pixel at or after `pos` (and before `end`) that is not of the given colour; `end`
// when there is none.  `line` must be readable 8 bytes past (end + 7) / 8.
int RunEnd(const std::uint8_t* line, int pos, int end, bool black) {
  while (pos < end) {
    std::uint64_t x = LoadBE64(line + (pos >> 3));
    if (black) x = ~x;
    const int skip = pos & 7;
    x <<= skip;
    if (x == 0) {
      pos += 64 - skip;
      continue;
    }
    pos += std::countl_zero(x);
    break;
  }
  return std::min(pos, end);
}

int ClampedWidth(const TConverterEngine& e) { return std::clamp(e.Width, 8, kMaxLineWidth); }

}  // namespace

void ResetCoderOutput(TConverterEngine& Engine) noexcept {
  std::memset(Engine.OutBuffer.get(), 0, kRasterLineBytes);
  Engine.OutByteIndex = 0;
  Engine.OutBitIndex = 0;
}

void PutCode(TConverterEngine& Engine, std::uint16_t Code, int Len) noexcept {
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

  // A private copy with zero padding lets the run scanner read whole words.
  std::uint8_t line[kMaxLineBytes + 16];
  const int lineBytes = (end + 7) / 8;
  std::memcpy(line, RasterLine, static_cast<std::size_t>(lineBytes));
  std::memset(line + lineBytes, 0, sizeof line - static_cast<std::size_t>(lineBytes));

  BitWriter w(Engine);
  if (!Engine.DoubleWidth) {
    // The margin is part of the first white run.
    int pos = 0;
    bool white = true;
    int run = margin;
    while (true) {
      const int next = RunEnd(line, pos, end, !white);
      run += next - pos;
      w.Run(run, white);
      if (next >= end) break;
      pos = next;
      white = !white;
      run = 0;
    }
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

void EncodeFaxLine(TConverterEngine& Engine, const std::uint8_t* RasterLine) noexcept {
  std::memset(Engine.OutBuffer.get(), 0, static_cast<std::size_t>(Engine.OutByteIndex) + 1);
  Engine.OutByteIndex = 0;
  Engine.OutBitIndex = 0;
  const int width = ClampedWidth(Engine);
  const int bytes = width / 8;
  bool blank = true;
  for (int i = 0; i < bytes; i += 8) {
    std::uint64_t v = 0;
    std::memcpy(&v, RasterLine + i, static_cast<std::size_t>(std::min(8, bytes - i)));
    if (v != 0) {
      blank = false;
      break;
    }
  }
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
  std::memset(Engine.OutBuffer.get(), 0, static_cast<std::size_t>(Engine.OutByteIndex) + 1);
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
