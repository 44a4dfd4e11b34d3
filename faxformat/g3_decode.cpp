#include "faxformat/g3_decode.h"

#include <algorithm>
#include <bit>
#include <type_traits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "faxformat/unpack_file.h"
#include "faxformat/unpack_internal.h"
#include "platform/core/io_result.h"
#include "platform/core/yield.h"

namespace vel {
namespace {

constexpr std::uint32_t kLineBits = kUnpackLineBufferSize * 8;  // 4096 pixels

// The library's memset, called: an inlined string instruction costs more than the short
// fills of a line (tens of bytes) take.
void* (*volatile const FillBytes)(void*, int, std::size_t) = std::memset;

int Deliver(TUnpackerEngine& e, int len) {
  return e.OutputLine ? e.OutputLine(e, ulLine, e.LineBuffer.get(), len, e.PageNumber) : 0;
}

bool CompressionActive(const TUnpackerEngine& e) { return e.WhitespaceFrom != 0 && e.WhitespaceTo != 0; }

// Delivers `count` held-back blank lines as lines of length 0.
int DeliverBlankLines(TUnpackerEngine& e, std::uint32_t count) {
  const std::int32_t saved = e.LineBytes;
  int r = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    e.LineBytes = 0;
    ++e.LineCount;
    r = EmitUnpackedLine(e, ulLine);
    if (r < 0) break;
  }
  e.LineBytes = saved;
  return r;
}

std::uint32_t BlankLinesToDeliver(const TUnpackerEngine& e) {
  const auto pending = static_cast<std::uint32_t>(e.PendingBlankLines);
  return pending >= e.WhitespaceFrom ? e.WhitespaceTo : pending;
}

// Walks one page's coded data.  The invariant between steps: `bit` bits of the current
// buffer are handled and the per-byte work of every completed byte is done.
class PageDecoder {
 public:
  PageDecoder(TUnpackerEngine& e, const TUnpackReadUpTo& read, const char* name, const TAPFPageLocation& page)
      : e_(e),
        read_(read),
        name_(name),
        records_((page.Header.Flags & pgLineRecords) != 0),
        dataPos_(page.DataOffset),
        dataLen_(page.DataLength),
        buf_(e.ReadBuffer.get()) {}

  int Run() {
    std::memset(e_.LineBuffer.get(), 0, kUnpackLineBufferSize);
    e_.LineBytes = 0;
    e_.LineBits = 0;
    SetColour(true);
    while (eols_ < 3) {
      if (!Refill()) break;
      if (!DecodeBuffer()) break;
    }
    return result_;
  }

 private:
  // ---- input -------------------------------------------------------------------------
  bool Fail(int code) {
    result_ = code;
    return false;
  }

  // Fills the buffer with the next block (raw form) or record (record form), never past
  // the page's data length.  False ends the loop with result_ (0 at the page's end).
  bool Refill() {
    bit_ = 0;
    hookedBytes_ = 0;
    std::uint32_t n = 0;
    if (!records_) {
      const std::uint64_t remain = dataLen_ - taken_;
      if (remain == 0) return Fail(0);
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kUnpackReadBufferSize, remain));
      buf_ = e_.ReadBuffer.get();
      const long got = read_(dataPos_ + taken_, e_.ReadBuffer.get(), want);
      if (got < 0) return Fail(static_cast<int>(got));
      if (got == 0) return Fail(kAPFBadFile);  // the file ends before the page's data does
      n = static_cast<std::uint32_t>(got);
      taken_ += n;
      e_.BytesRead += n;
    } else {
      if (TakeStagedRecord()) return true;
      for (;;) {
        const std::uint64_t remain = dataLen_ - taken_;
        if (remain < 2) return Fail(0);
        const std::uint8_t* word;
        const long got = Staged(taken_, 2, word);
        if (got < 0) return Fail(static_cast<int>(got));
        if (got < 2) return Fail(-ioReadPastEnd);
        std::uint64_t len = static_cast<std::uint64_t>(word[0]) | (static_cast<std::uint64_t>(word[1]) << 8);
        len = std::min<std::uint64_t>({len, kAPFMaxRecord, remain - 2});
        taken_ += 2;
        e_.BytesRead += 2;
        if (len == 0) continue;
        const std::uint8_t* body;
        const long have = Staged(taken_, static_cast<std::uint32_t>(len), body);
        if (have < 0) return Fail(static_cast<int>(have));
        if (static_cast<std::uint64_t>(have) < len) return Fail(-ioReadPastEnd);
        buf_ = body;  // decoded where it lies: the stage has room to read a word past any record
        n = static_cast<std::uint32_t>(len);
        taken_ += n;
        e_.BytesRead += n;
        break;
      }
    }
    bits_ = n * 8;
    return true;
  }

  // Record form: takes the next record when it lies wholly in what is read ahead already,
  // as most records do.  False (and nothing changed) when it does not.
  [[gnu::always_inline]] bool TakeStagedRecord() {
    // (The stage always starts at or before the bytes taken.)
    const std::uint64_t taken = taken_;
    const std::uint64_t remain = dataLen_ - taken;
    const std::uint64_t off = taken - stageAt_;
    if (remain < 2 || off + 2 > stageLen_) return false;
    const std::uint8_t* word = stage_.get() + off;
    std::uint32_t len = static_cast<std::uint32_t>(word[0]) | (static_cast<std::uint32_t>(word[1]) << 8);
    len = std::min<std::uint32_t>(len, kAPFMaxRecord);
    if (len > remain - 2) len = static_cast<std::uint32_t>(remain - 2);
    if (len == 0 || off + 2 + len > stageLen_) return false;
    bit_ = 0;
    hookedBytes_ = 0;
    buf_ = word + 2;
    taken_ = taken + 2 + len;
    e_.BytesRead += 2 + len;
    bits_ = len * 8;
    return true;
  }

  // Record form reads the page data ahead in blocks (never past the page's data length) and
  // takes the records from there.  Makes `n` bytes at page offset `at` available at `p`:
  // the number available (fewer only where the file ends), or a negative I/O result.  A
  // failed read ahead is retried for just the bytes needed, so an error surfaces at the
  // record it belongs to, as with reading record by record.
  long Staged(std::uint64_t at, std::uint32_t n, const std::uint8_t*& p) {
    if (at >= stageAt_ && at + n <= stageAt_ + stageLen_) {
      p = stage_.get() + (at - stageAt_);
      return n;
    }
    // Not cleared: only what a read put there is looked at (and the word after it, below).
    if (!stage_) stage_.reset(new std::uint8_t[kStageBytes + 8]);
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kStageBytes, dataLen_ - at));
    long got = read_(dataPos_ + at, stage_.get(), std::max<std::size_t>(want, n));
    if (got < 0) got = read_(dataPos_ + at, stage_.get(), n);
    if (got < 0) return got;
    stageAt_ = at;
    stageLen_ = static_cast<std::uint32_t>(got);
    // A word may be loaded from the end of the data.
    std::memset(stage_.get() + std::min<std::size_t>(static_cast<std::size_t>(got), kStageBytes), 0, 8);
    p = stage_.get();
    return std::min<long>(got, n);
  }

  std::uint64_t Window() const {
    std::uint64_t w;
    std::memcpy(&w, buf_ + (bit_ >> 3), sizeof w);  // little-endian: first stream bit lowest
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    return w >> (bit_ & 7);
  }

  // ---- per-byte work ---------------------------------------------------------------
  // Does the work after each completed byte before bit `handled` of the buffer.  False
  // ends the loop.
  bool Hooks(std::uint32_t handled) {
    const std::uint32_t done = handled >> 3;
    if (hookedBytes_ >= done) return true;
    if (Quiet()) {  // nothing changed since the last visit, so every byte's work is idle
      hookedBytes_ = done;
      return true;
    }
    while (hookedBytes_ < done) {
      ++hookedBytes_;
      if (!AfterByte()) return false;
    }
    return true;
  }

  // True when the work after a byte can do nothing: no status callback, no message to
  // handle at this line count, no abort pending, fewer than three EOLs in a row.
  bool Quiet() const {
    return !e_.Status && !(e_.Flags & unpAbort) && eols_ < 3 && !((e_.Flags & unpYield) && e_.LineCount % 16 == 0);
  }

  bool AfterByte() {
    if (e_.Flags & unpAbort) return false;
    if ((e_.Flags & unpYield) && e_.LineCount % 16 == 0) {
      if (const int r = PumpOneMessage(); r < 0) return Fail(r);
    }
    ReportStatus(e_, name_);
    return eols_ < 3;
  }

 public:
  static void ReportStatus(TUnpackerEngine& e, const char* name) {
    if (!e.Status) return;
    e.Status(e, name, e.PageNumber, std::min(e.BytesRead, e.PageDataLength), e.PageDataLength);
  }

 private:
  // ---- decoding ----------------------------------------------------------------------
  void SetColour(bool white) {
    white_ = white;
    tree_ = white ? e_.WhiteTree.get() : e_.BlackTree.get();
    fast_ = white ? e_.WhiteFast.get() : e_.BlackFast.get();
  }

  bool DecodeBuffer() {
    while (bit_ < bits_) {
      if (!skip_ && node_ <= kDecodeFillNode) {
        if (!RunLoop()) return false;
        if (bit_ >= bits_) break;
      }
      const std::uint32_t remaining = bits_ - bit_;
      const std::uint64_t w = Window();
      const std::uint32_t avail = std::min(remaining, 64 - (bit_ & 7));  // bits of w that are real
      if (!skip_ && node_ <= kDecodeFillNode) {
        // At the root or on the string of zeros (node k is k zeros): eleven or more zeros lead
        // to the fill node, and the next 1 bit after them is an EOL.
        const auto zeros = std::min<std::uint32_t>(static_cast<std::uint32_t>(std::countr_zero(w)), avail);
        const auto need = static_cast<std::uint32_t>(kDecodeFillNode - node_);
        if (zeros >= need) {
          if (zeros < avail) {
            const std::uint32_t last = bit_ + zeros;
            if (!Hooks(last)) return false;
            if (!OnEol()) return false;
            bit_ = last + 1;
          } else {
            bit_ += zeros;
            node_ = kDecodeFillNode;
          }
          if (!Hooks(bit_)) return false;
          continue;
        }
        if (zeros == avail) {  // nothing but zeros up to the end of what is here
          node_ += static_cast<std::int32_t>(zeros);
          bit_ += zeros;
          if (!Hooks(bit_)) return false;
          continue;
        }
      }
      if (node_ == 0 && !skip_) {
        const TFastEntry& en = (*fast_)[w & ((1u << kFastBits) - 1)];
        if (en.Kind != TFastKind::Slow && en.Kind != TFastKind::Fill && en.Len <= remaining) {
          const std::uint32_t last = bit_ + en.Len - 1;  // the code takes effect at its last bit
          if (!Hooks(last)) return false;
          switch (en.Kind) {
            case TFastKind::Run:
              OnRun(en.Value);
              break;
            case TFastKind::Eol:
              if (!OnEol()) return false;
              break;
            default:
              OnBad();
              break;
          }
          bit_ = last + 1;
          if (!Hooks(bit_)) return false;
          continue;
        }
      } else if (node_ == 0) {  // skipping after a bad code: 1 bits are ignored
        const auto ones = std::min<std::uint32_t>(static_cast<std::uint32_t>(std::countr_one(w)), avail);
        if (ones > 0) {
          bit_ += ones;
          if (!Hooks(bit_)) return false;
          continue;
        }
        // A 0 bit is next: it clears the skip and starts the next code.
        skip_ = false;
        continue;
      }
      if (!SlowBit()) return false;
    }
    return true;
  }

  // Decodes run codes one after another from the root while nothing else comes, with the
  // state in locals; the per-byte work is done in between as usual.  Leaves at the first
  // code that is not a run or does not lie wholly in the buffer.  False ends the loop.
  bool RunLoop() {
    const std::uint8_t* buf = buf_;
    std::uint8_t* const line = e_.LineBuffer.get();
    std::uint32_t bits = bits_;
    const TFastDecodeTable* const whiteTable = e_.WhiteFast.get();
    const TFastDecodeTable* const blackTable = e_.BlackFast.get();
    std::uint32_t bit = bit_;
    std::int32_t node = node_;  // the root, or k zeros on the way to the fill node (node k)
    std::uint32_t pos, dirty, hookAt;
    // A code that ends at or before this bit lies wholly in the block and completes no byte
    // whose work is due: min(bits, hookAt - 1).
    std::uint32_t fastEnd;
    bool white, wait, quiet, anyRun;
    auto load = [&] {
      pos = static_cast<std::uint32_t>(e_.LineBytes) * 8 + static_cast<std::uint32_t>(e_.LineBits);
      dirty = dirtyEnd_;
      white = white_;
      wait = wait_;
      anyRun = false;
      // While the per-byte work is idle, completed bytes need no visit: runs call nothing
      // that could change that, and an EOL looks again.
      quiet = Quiet();
      hookAt = quiet ? UINT32_MAX : (hookedBytes_ + 1) * 8;  // bits handled when the next byte completes
      fastEnd = std::min(bits, hookAt - 1);
    };
    auto store = [&] {
      dirtyEnd_ = dirty;
      bit_ = bit;
      node_ = node;
      e_.LineBytes = static_cast<std::int32_t>(pos >> 3);
      e_.LineBits = static_cast<std::int32_t>(pos & 7);
      if (white != white_) SetColour(white);
      if (anyRun) eols_ = 0;
      anyRun = false;
      if (quiet) hookedBytes_ = std::max(hookedBytes_, bit >> 3);
    };
    auto hooks = [&](std::uint32_t handled) {
      store();
      if (!Hooks(handled)) return false;
      hookAt = (hookedBytes_ + 1) * 8;
      fastEnd = std::min(bits, hookAt - 1);
      return true;
    };
    // The stream from `bit` on, `have` bits of it (at least 16 when looked at).
    std::uint64_t acc = 0;
    std::uint32_t have = 0;
    auto consume = [&](std::uint32_t n) {
      bit += n;
      if (n >= have) {
        have = 0;
      } else {
        acc >>= n;
        have -= n;
      }
    };
    // One run code from the root in the colour given: 1 done, 0 not a run that lies here,
    // -1 the loop ends.
    auto runCode = [&](auto isWhite) -> int {
      constexpr bool kWhite = decltype(isWhite)::value;
      const TFastEntry en = (kWhite ? *whiteTable : *blackTable)[acc & ((1u << kFastBits) - 1)];
      if (en.Kind != TFastKind::Run) return 0;
      if (bit + en.Len <= fastEnd && !wait) {
        // The common case: nothing to do but the run (or two).
        if (en.PairLen != 0 && bit + en.PairLen <= fastEnd && pos + en.Value + en.PairRun <= kLineBits) {
          // Two terminating runs, this colour and the other: both applied at once, and the
          // colour is this one again.
          const std::uint32_t first = en.Value, second = en.PairRun;
          const std::uint32_t black = kWhite ? pos + first : pos;
          const std::uint32_t blackRun = kWhite ? second : first;
          SetBlack(line, black, blackRun);
          dirty = std::max(dirty, (black + blackRun + 7) >> 3);
          pos += first + second;
          anyRun = true;
          consume(en.PairLen);
          return 1;
        }
        const std::uint32_t run = en.Value;
        if (pos + run <= kLineBits) {
          if constexpr (!kWhite) {
            SetBlack(line, pos, run);
            dirty = std::max(dirty, (pos + run + 7) >> 3);
          }
          pos += run;
          if (run < 64) white = !kWhite;
        }
        anyRun = true;
        consume(en.Len);
        return 1;
      }
      if (en.Len > bits - bit) return 0;
      const std::uint32_t last = bit + en.Len - 1;
      if (last >= hookAt && !hooks(last)) return -1;
      if (!wait) {
        const std::uint32_t run = en.Value;
        if (pos + run <= kLineBits) {
          if constexpr (!kWhite) {
            SetBlack(line, pos, run);
            dirty = std::max(dirty, (pos + run + 7) >> 3);
          }
          pos += run;
          if (run < 64) white = !kWhite;
        }
      }
      anyRun = true;
      consume(en.Len);
      if (bit >= hookAt && !hooks(bit)) return -1;
      return 1;
    };
    load();
    for (;;) {
      if (bit >= bits) {
        // The block is done, and with it the work of its last byte: take the next one here
        // (as the page loop would) unless three EOLs have ended the page.
        if (!anyRun && eols_ >= 3) {
          store();
          return true;
        }
        if (!(records_ && TakeStagedRecord()) && !Refill()) {
          store();
          return false;
        }
        if (anyRun) eols_ = 0;
        anyRun = false;
        buf = buf_;
        bits = bits_;
        bit = 0;
        have = 0;
        hookAt = quiet ? UINT32_MAX : 8;
        fastEnd = std::min(bits, hookAt - 1);
        continue;
      }
      if (have < 16) {
        std::memcpy(&acc, buf + (bit >> 3), sizeof acc);
        if constexpr (std::endian::native == std::endian::big) acc = __builtin_bswap64(acc);
        acc >>= bit & 7;
        have = 64 - (bit & 7);
      }
      if (node == 0) {
        // The colour is kept in the branch taken rather than in the table looked at, so the
        // next lookup never waits for this one's colour switch.
        const int r = white ? runCode(std::true_type{}) : runCode(std::false_type{});
        if (r < 0) return false;
        if (r > 0) continue;
      }
      const std::uint64_t w = acc;
      // Zeros: eleven or more of them (from the root or on from node k) lead to the fill
      // node, and the next 1 bit is the EOL.  Fill at the end of a record carries over.
      const std::uint32_t avail = std::min(bits - bit, have);  // bits of w that are real
      const auto zeros = std::min<std::uint32_t>(static_cast<std::uint32_t>(std::countr_zero(w)), avail);
      const auto need = static_cast<std::uint32_t>(kDecodeFillNode - node);
      if (zeros == avail) {  // nothing but zeros in what is here
        node = std::min<std::int32_t>(kDecodeFillNode, node + static_cast<std::int32_t>(zeros));
        consume(zeros);
        if (bit >= hookAt && !hooks(bit)) return false;
        continue;
      }
      if (zeros < need) break;  // a 1 before the fill node: some other code
      const std::uint32_t last = bit + zeros;
      if (last >= hookAt && !hooks(last)) return false;
      node = 0;
      if (const std::uint32_t lineBytes = pos >> 3; (lineBytes == 216 || lineBytes == 256) && !CompressionActive(e_)) {
        // A line of full length, the common case: finished here without the round trip
        // through the decoder's members.
        e_.LineBytes = static_cast<std::int32_t>(lineBytes);
        e_.LineBits = static_cast<std::int32_t>(pos & 7);
        dirtyEnd_ = dirty;
        if (quiet) hookedBytes_ = std::max(hookedBytes_, last >> 3);
        const int r = Deliver();
        ResetLine();
        ++e_.LineCount;
        if (r < 0) {
          node_ = 0;
          return Fail(r);
        }
        eols_ = anyRun ? 1 : eols_ + 1;
        wait_ = false;
        consume(zeros + 1);
        // The next line starts white at the buffer's start; the line callback may have
        // changed what the per-byte work must do.
        pos = 0;
        dirty = 0;
        white = true;
        wait = false;
        anyRun = false;
        quiet = Quiet();
        hookAt = quiet ? UINT32_MAX : (hookedBytes_ + 1) * 8;
        fastEnd = std::min(bits, hookAt - 1);
        if (bit >= hookAt && !hooks(bit)) return false;
        continue;
      }
      bit = last;
      store();
      if (!OnEol()) return false;
      bit -= zeros;  // back to the code's start, then past it with the accumulator
      consume(zeros + 1);
      load();  // the line callback may have changed what the per-byte work must do
      if (bit >= hookAt && !hooks(bit)) return false;
    }
    store();
    return true;
  }

  // One bit through the tree, as the trees are meant to be walked.
  bool SlowBit() {
    const bool one = (buf_[bit_ >> 3] >> (bit_ & 7)) & 1;
    if (one) {
      if (!skip_) node_ = (*tree_)[node_].One;
    } else {
      skip_ = false;
      node_ = (*tree_)[node_].Zero;
    }
    const TDecodeNode& n = (*tree_)[node_];
    if (n.Zero == kNodeEol) {
      if (!OnEol()) return false;
    } else if (n.Zero == kNodeRun) {
      OnRun(static_cast<std::uint32_t>(n.One));
    } else if (n.Zero == kNodeBad) {
      OnBad();
    }
    ++bit_;
    return Hooks(bit_);
  }

  void OnBad() {
    node_ = 0;
    skip_ = true;
  }

  void OnRun(std::uint32_t run) {
    if (!wait_) {
      const std::uint32_t pos = static_cast<std::uint32_t>(e_.LineBytes) * 8 + static_cast<std::uint32_t>(e_.LineBits);
      if (pos + run <= kLineBits) {
        if (!white_) {
          SetBlack(e_.LineBuffer.get(), pos, run);
          dirtyEnd_ = std::max(dirtyEnd_, (pos + run + 7) >> 3);
        }
        const std::uint32_t end = pos + run;
        e_.LineBytes = static_cast<std::int32_t>(end >> 3);
        e_.LineBits = static_cast<std::int32_t>(end & 7);
        if (run < 64) SetColour(!white_);
      }
    }
    node_ = 0;
    eols_ = 0;
  }

  static void SetBlack(std::uint8_t* b, std::uint32_t pos, std::uint32_t n) {
    if (n == 0) return;
    const std::uint32_t end = pos + n;
    const std::uint32_t fb = pos >> 3, lb = (end - 1) >> 3;
    const auto head = static_cast<std::uint8_t>(0xFF >> (pos & 7));
    const auto tail = static_cast<std::uint8_t>(0xFF << (7 - ((end - 1) & 7)));
    if (fb == lb) {
      b[fb] |= head & tail;
      return;
    }
    b[fb] |= head;
    std::uint8_t* mid = b + fb + 1;
    switch (const std::uint32_t k = lb - fb - 1) {  // most black runs are short
      case 3: mid[2] = 0xFF; [[fallthrough]];
      case 2: mid[1] = 0xFF; [[fallthrough]];
      case 1: mid[0] = 0xFF; [[fallthrough]];
      case 0: break;
      default: FillBytes(mid, 0xFF, k);
    }
    b[lb] |= tail;
  }

  bool OnEol() {
    if (e_.LineBytes > 0 || e_.LineBits > 0) {
      if (e_.LineBytes == 216 || e_.LineBytes == 256) {
        const int r = FinishLine();
        if (r < 0) {
          node_ = 0;
          return Fail(r);
        }
      } else {
        ResetLine();
      }
    } else {
      ResetLine();
    }
    node_ = 0;
    ++eols_;
    wait_ = false;
    return true;
  }

  // Clears every byte the line wrote, the partly filled last one included, so that no pixel
  // of this line shows in the next.  White runs write nothing; black runs and the delivery
  // (inversion) record how far they wrote.
  void ResetLine() {
    if (dirtyEnd_ != 0) FillBytes(e_.LineBuffer.get(), 0, std::min<std::uint32_t>(dirtyEnd_, kUnpackLineBufferSize));
    dirtyEnd_ = 0;
    e_.LineBytes = 0;
    e_.LineBits = 0;
    SetColour(true);
  }

  int Deliver() {
    // Inversion rewrites the whole line in place.
    if (e_.Invert) dirtyEnd_ = std::max(dirtyEnd_, static_cast<std::uint32_t>(e_.LineBytes));
    // A high-resolution line without inversion goes out once as it is.
    else if (e_.PageHeader.Flags & pgHighResolution) return vel::Deliver(e_, e_.LineBytes);
    return EmitUnpackedLine(e_, ulLine);
  }

  int FinishLine() {
    int r;
    if (CompressionActive(e_)) {
      if (UsedLineLength(e_.LineBuffer.get(), e_.LineBytes) > 0) {
        r = DeliverBlankLines(e_, BlankLinesToDeliver(e_));
        if (r < 0) return r;
        e_.PendingBlankLines = 0;
        r = Deliver();
      } else {
        ++e_.PendingBlankLines;
        r = 0;
      }
    } else {
      r = Deliver();
    }
    ResetLine();
    ++e_.LineCount;
    return r;
  }

  TUnpackerEngine& e_;
  const TUnpackReadUpTo& read_;
  const char* name_;
  const bool records_;
  const std::uint64_t dataPos_;
  const std::uint64_t dataLen_;
  const std::uint8_t* buf_;        // the block being decoded, readable 8 bytes past its end
  std::uint64_t taken_ = 0;        // page data bytes taken (length words included)
  std::uint32_t bits_ = 0;         // bits in the buffer
  std::uint32_t bit_ = 0;          // bits of the buffer handled
  std::uint32_t hookedBytes_ = 0;  // bytes of the buffer whose per-byte work is done
  std::uint32_t dirtyEnd_ = 0;     // line buffer bytes written since the line began
  static constexpr std::size_t kStageBytes = 16384;
  std::unique_ptr<std::uint8_t[]> stage_;  // record form: page data read ahead
  std::uint64_t stageAt_ = 0;        // page offset of stage_[0]
  std::uint32_t stageLen_ = 0;
  bool white_ = true;
  const TDecodeTree* tree_ = nullptr;
  const TFastDecodeTable* fast_ = nullptr;
  std::int32_t node_ = 0;
  int eols_ = 0;
  bool skip_ = false;
  bool wait_ = true;  // nothing counts before the first EOL
  int result_ = 0;
};

}  // namespace

int EmitUnpackedLine(TUnpackerEngine& Engine, std::uint16_t Flags) {
  TUnpackerEngine& e = Engine;
  if (Flags != ulLine) return e.OutputLine ? e.OutputLine(e, Flags, e.LineBuffer.get(), e.LineBytes, e.PageNumber) : 0;
  int len = e.LineBytes;
  std::uint8_t* line = e.LineBuffer.get();
  const bool halve = !(e.PageHeader.Flags & pgHighResolution) && !((e.Flags & unpDoubleHeight) && e.OutputLine);
  // Halving ORs neighbouring pixels, so it runs while a set bit is still ink: a lone black
  // pixel must survive it whether or not the line is then inverted.
  if (halve) HalveLineWidth(line, len);
  if (e.Invert)
    for (int i = 0; i < len; ++i) line[i] = static_cast<std::uint8_t>(~line[i]);
  if (halve || (e.PageHeader.Flags & pgHighResolution)) return Deliver(e, len);
  const int r = Deliver(e, len);
  if (r < 0) return r;
  return Deliver(e, len);
}

APFReadAt ExactReadOf(const TUnpackReadUpTo& Read) {
  return [&Read](std::uint64_t offset, void* buf, std::size_t len) -> int {
    const long n = Read(offset, buf, len);
    if (n < 0) return static_cast<int>(n);
    return static_cast<std::size_t>(n) < len ? -ioReadPastEnd : 0;
  };
}

int DecodeAPFPageUnguarded(TUnpackerEngine& Engine, const TUnpackReadUpTo& Read, const char* FileName, int Page) {
  TUnpackerEngine& e = Engine;
  e.PendingBlankLines = 0;
  e.LineCount = 0;

  const APFReadAt readAt = ExactReadOf(Read);
  // The file header: a failure here ends the call without a line or a status report.
  TAPFFileHeader fileHeader;
  if (const int rc = ReadAPFFileHeaderAt(readAt, fileHeader); rc != 0) return rc;
  e.FileHeader = fileHeader;
  if (Page < 1 || Page > fileHeader.PageCount) return kAPFBadFile;

  TAPFPageLocation where;
  int result = FindAPFPage(readAt, Page, fileHeader, where, kAPFBadFile);
  if (result == 0) {
    e.PageHeader = where.Header;
    PageDecoder decoder(e, Read, FileName, where);
    result = decoder.Run();
  }
  if (result == 0 && e.PendingBlankLines > 0 && e.WhitespaceFrom != e.WhitespaceTo) {
    result = DeliverBlankLines(e, BlankLinesToDeliver(e));
    if (result > 0) result = 0;
  }
  PageDecoder::ReportStatus(e, FileName);
  return result;
}

int DecodeAPFPageFrom(TUnpackerEngine& Engine, const TUnpackReadUpTo& Read, const char* FileName, int Page) {
  BusyGuard busy(Engine.Busy);
  if (!busy.acquired()) return kUnpackBusy;
  return DecodeAPFPageUnguarded(Engine, Read, FileName, Page);
}

TUnpackReadUpTo ReadFromMemory(const std::uint8_t* data, std::size_t size) {
  return [data, size](std::uint64_t offset, void* buf, std::size_t len) -> long {
    if (offset >= size) return 0;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(len, size - offset));
    std::memcpy(buf, data + offset, n);
    return static_cast<long>(n);
  };
}

int DecodeAPFPage(TUnpackerEngine& Engine, const char* FileName, int Page) {
  UnpackFile file;
  if (const int rc = file.Open(FileName); rc != 0) return rc;
  const TUnpackReadUpTo read = [&file](std::uint64_t offset, void* buf, std::size_t len) {
    return file.ReadUpTo(offset, buf, len);
  };
  return DecodeAPFPageFrom(Engine, read, FileName, Page);
}

}  // namespace vel
