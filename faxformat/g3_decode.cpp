#include "faxformat/g3_decode.h"

#include <algorithm>
#include <bit>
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

constexpr std::uint32_t kFastMask = (1u << kFastBits) - 1;
constexpr std::uint64_t kOnes = ~std::uint64_t{0};

// The 64 bits of a block from bit `bit` on, the first in bit 0; at least 57 of them are
// the block's own (a block is readable 8 bytes past its end).
std::uint64_t WindowAt(const std::uint8_t* buf, std::uint32_t bit) {
  std::uint64_t w;
  std::memcpy(&w, buf + (bit >> 3), sizeof w);
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  return w >> (bit & 7);
}

// Writes runs into a line 64 pixels at a time: the word that holds the position lives in
// a register and goes to the buffer when the position leaves it, so a short run costs a
// few register operations.  Every pixel from the position on is white (zero), so white
// runs only move the position.
class LineWriter {
 public:
  LineWriter(std::uint8_t* line, std::uint32_t pos) : line_(line), pos_(pos), at_(pos & ~63u) {
    // At a word's first pixel (a line's start) the word is white already.
    if (pos != at_ && at_ < kLineBits) word_ = Load();
  }
  std::uint32_t pos() const { return pos_; }
  // False for a run that would pass the buffer's end: such a run is dropped.
  bool Fits(std::uint32_t n) const { return pos_ + n <= kLineBits; }
  void White(std::uint32_t n) {
    pos_ += n;
    if (pos_ - at_ >= 64) {
      if (word_) Store();
      at_ = pos_ & ~63u;
      word_ = 0;
    }
  }
  void Black(std::uint32_t n) {
    const std::uint32_t end = pos_ + n;
    const std::uint32_t from = pos_ - at_;
    pos_ = end;
    if (end - at_ < 64) {
      word_ |= (kOnes >> from) & ~(kOnes >> (end - at_));
      return;
    }
    word_ |= kOnes >> from;
    Store();
    at_ += 64;
    if (const std::uint32_t whole = (end - at_) & ~63u; whole != 0) {  // words wholly black
      std::memset(line_ + (at_ >> 3), 0xFF, whole >> 3);
      at_ += whole;
      written_ = at_ >> 3;
    }
    word_ = ~(kOnes >> (end - at_));
  }
  // A run of `n` pixels of the colour `white`.
  void Run(bool white, std::uint32_t n) {
    if (white) {
      White(n);
    } else {
      Black(n);
    }
  }
  // Stores the word held: the end of the bytes written (0 when none).
  std::uint32_t Flush() {
    if (word_) Store();
    return written_;
  }

 private:
  std::uint64_t Load() const {
    std::uint64_t w;
    std::memcpy(&w, line_ + (at_ >> 3), sizeof w);
    if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
    return w;
  }
  void Store() {
    std::uint64_t w = word_;
    if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
    std::memcpy(line_ + (at_ >> 3), &w, sizeof w);
    written_ = (at_ >> 3) + 8;
  }

  std::uint8_t* const line_;
  std::uint32_t pos_;
  std::uint32_t at_;           // the first pixel of word_, a multiple of 64
  std::uint64_t word_ = 0;     // pixels at_ .. at_ + 63, the first in the top bit
  std::uint32_t written_ = 0;
};

// Walks one page's coded data.  Between steps, bit_ bits of the current block are handled
// and the per-byte work of every byte before them is done (while that work is idle,
// quiet_, nothing keeps count; otherwise hookedBytes_ does).
class PageDecoder {
 public:
  PageDecoder(TUnpackerEngine& e, const TUnpackReadUpTo& read, const char* name, const TAPFPageLocation& page)
      : e_(e),
        read_(read),
        name_(name),
        records_((page.Header.Flags & pgLineRecords) != 0),
        dataPos_(page.DataOffset),
        dataLen_(page.DataLength),
        buf_(e.ReadBuffer.get()),
        line_(e.LineBuffer.get()),
        trees_{e.BlackTree.get(), e.WhiteTree.get()},
        tables_{e.BlackFast.get(), e.WhiteFast.get()} {}

  int Run() {
    std::memset(line_, 0, kUnpackLineBufferSize);
    e_.LineBytes = 0;
    e_.LineBits = 0;
    SetColour(true);
    RefreshQuiet(0);
    while (eols_ < 3 && Refill() && DecodeBlock()) {
    }
    PublishLinePos();
    return result_;
  }

  static void ReportStatus(TUnpackerEngine& e, const char* name) {
    if (!e.Status) return;
    e.Status(e, name, e.PageNumber, std::min(e.BytesRead, e.PageDataLength), e.PageDataLength);
  }

 private:
  // ---- input -------------------------------------------------------------------------
  bool Fail(int code) {
    result_ = code;
    return false;
  }

  // Fills the block with the next bytes (raw form) or record (record form), never past
  // the page's data length.  False ends the page with result_ (0 at the page's end).
  bool Refill() {
    if (records_) return TakeStagedRecord() || ReadRecord();
    bit_ = 0;
    hookedBytes_ = 0;
    const std::uint64_t remain = dataLen_ - taken_;
    if (remain == 0) return Fail(0);
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kUnpackReadBufferSize, remain));
    buf_ = e_.ReadBuffer.get();
    const long got = read_(dataPos_ + taken_, e_.ReadBuffer.get(), want);
    if (got < 0) return Fail(static_cast<int>(got));
    if (got == 0) return Fail(kAPFBadFile);  // the file ends before the page's data does
    bits_ = static_cast<std::uint32_t>(got) * 8;
    Take(static_cast<std::uint32_t>(got));
    return true;
  }

  void Take(std::uint32_t bytes) {
    taken_ += bytes;
    e_.BytesRead += bytes;
  }

  // Record form: takes the next record when it lies wholly in what is read ahead already,
  // as most records do.  False (and nothing changed) when it does not.
  bool TakeStagedRecord() {
    // (The stage always starts at or before the bytes taken, and never reaches past the
    // page's data: a record that lies wholly in it needs no cut to the data length.  The
    // rare record that is cut, too long or empty is left to ReadRecord.)
    const std::uint8_t* word = stageNext_;
    if (stageEnd_ - word < 2) return false;
    const std::uint32_t len = static_cast<std::uint32_t>(word[0]) | (static_cast<std::uint32_t>(word[1]) << 8);
    if (len == 0 || len > kAPFMaxRecord || stageEnd_ - (word + 2) < len) return false;
    buf_ = word + 2;
    stageNext_ = buf_ + len;
    bit_ = 0;
    bits_ = len * 8;
    hookedBytes_ = 0;
    Take(2 + len);
    return true;
  }

  // Record form, the general case: length words and records read through the stage one
  // by one, empty records skipped.
  bool ReadRecord() {
    for (;;) {
      const std::uint64_t remain = dataLen_ - taken_;
      if (remain < 2) return Fail(0);
      const std::uint8_t* word;
      const long got = Staged(taken_, 2, word);
      if (got < 0) return Fail(static_cast<int>(got));
      if (got < 2) return Fail(-ioReadPastEnd);
      std::uint64_t len = static_cast<std::uint64_t>(word[0]) | (static_cast<std::uint64_t>(word[1]) << 8);
      len = std::min<std::uint64_t>({len, kAPFMaxRecord, remain - 2});
      Take(2);
      if (len == 0) continue;
      const std::uint8_t* body;
      const long have = Staged(taken_, static_cast<std::uint32_t>(len), body);
      if (have < 0) return Fail(static_cast<int>(have));
      if (static_cast<std::uint64_t>(have) < len) return Fail(-ioReadPastEnd);
      buf_ = body;  // decoded where it lies: the stage has room to read a word past any record
      stageNext_ = body + len;
      bit_ = 0;
      bits_ = static_cast<std::uint32_t>(len) * 8;
      hookedBytes_ = 0;
      Take(static_cast<std::uint32_t>(len));
      return true;
    }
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
    // (n never reaches past the page's data, so neither does the stage.)
    std::size_t asked = std::max<std::size_t>(std::min<std::uint64_t>(kStageBytes, dataLen_ - at), n);
    long got = read_(dataPos_ + at, stage_.get(), asked);
    if (got < 0) got = read_(dataPos_ + at, stage_.get(), asked = n);
    if (got < 0) return got;
    got = std::min<long>(got, static_cast<long>(asked));
    stageAt_ = at;
    stageLen_ = static_cast<std::uint32_t>(got);
    stageEnd_ = stage_.get() + stageLen_;
    // A word may be loaded from the end of the data.
    std::memset(stage_.get() + std::min<std::size_t>(static_cast<std::size_t>(got), kStageBytes), 0, 8);
    p = stage_.get();
    return std::min<long>(got, n);
  }

  // ---- per-byte work ---------------------------------------------------------------
  // Does the work after each completed byte before bit `handled` of the block.  False
  // ends the page.
  bool Hooks(std::uint32_t handled) {
    if (quiet_) return true;  // every byte's work is idle
    const std::uint32_t done = handled >> 3;
    while (hookedBytes_ < done) {
      ++hookedBytes_;
      PublishLinePos();
      const bool goOn = AfterByte();
      linePos_ = EngineLinePos();  // (as a handler may have left it)
      RefreshQuiet(hookedBytes_ * 8);
      if (!goOn) return false;
    }
    return true;
  }

  // quiet_: the work after a byte can do nothing, as there is no status callback, no
  // message to handle at this line count (or no hook on this thread to handle it), no
  // abort pending and fewer than three EOLs in a row.  Only an EOL (the line callback, the
  // line count, the EOL count) and that work itself (the message handler, the status
  // callback) can end it, so it is looked at again after those; a run can only make it
  // quieter.  While quiet_ holds the bytes done are not counted: when it ends, every byte
  // before bit `handled` of the block counts as done.
  void RefreshQuiet(std::uint32_t handled) {
    quiet_ = !e_.Status && !(e_.Flags & unpAbort) && eols_ < 3 &&
             !((e_.Flags & unpYield) && YieldLine() && YieldHookInstalled());
    if (!quiet_) hookedBytes_ = handled >> 3;
  }

  // Messages are handled on one line in sixteen (the line count is never negative).
  bool YieldLine() const { return (e_.LineCount & 15) == 0; }

  bool AfterByte() {
    if (e_.Flags & unpAbort) return false;
    if ((e_.Flags & unpYield) && YieldLine()) {
      if (const int r = PumpOneMessage(); r < 0) return Fail(r);
    }
    ReportStatus(e_, name_);
    return eols_ < 3;
  }

  // ---- decoding ----------------------------------------------------------------------
  void SetColour(bool white) { white_ = white; }

  // The line position is kept here and given to the engine (LineBytes, LineBits) before
  // anything outside can look: the status callback, a message handler, the line callback
  // and the caller after the page.
  std::uint32_t LinePos() const { return linePos_; }
  void SetLinePos(std::uint32_t pos) { linePos_ = pos; }
  void PublishLinePos() {
    e_.LineBytes = static_cast<std::int32_t>(linePos_ >> 3);
    e_.LineBits = static_cast<std::int32_t>(linePos_ & 7);
  }
  std::uint32_t EngineLinePos() const {
    return static_cast<std::uint32_t>(e_.LineBytes) * 8 + static_cast<std::uint32_t>(e_.LineBits);
  }

  // Decodes the block to its end.  False ends the page.
  bool DecodeBlock() {
    while (bit_ < bits_) {
      if (!DecodeLines()) return false;
      if (bit_ >= bits_) break;
      if (!Step()) return false;
    }
    return true;
  }

  // The common case, line after line: runs, then the fill and EOL that end the line, and
  // in record form the next record, while no byte's work is due (which also means fewer
  // than three EOLs in a row).  Leaves whatever else comes to Step, and the end of the
  // block to the page loop.  False ends the page.
  bool DecodeLines() {
    if (!(node_ == 0 && !skip_ && !wait_)) {  // not at the start of a code
      if (!quiet_ || skip_ || node_ > kDecodeFillNode) return true;
      bool ended = false;
      if (!TakeLineEnd(ended)) return !ended;
    }
    // From here on at the root after an EOL, or where the run loop stopped: nothing skipped.
    for (;;) {
      if (!DecodeRuns()) return false;
      if (!quiet_) return true;
      bool ended = false;
      if (!TakeLineEnd(ended)) return !ended;
    }
  }

  // While no byte's work is due: the fill and the EOL that end a line, in record form
  // across the records they span (the fill ends one record, the EOL begins the next).
  // False when they are not there (Step then takes what is), when the block ends and no
  // staged record follows (the page loop refills), or when the page ends (then `ended` is
  // set).
  bool TakeLineEnd(bool& ended) {
    for (;;) {
      if (bit_ >= bits_ && !(records_ && TakeStagedRecord())) return false;
      if (!TakeZeros(WindowAt(buf_, bit_), Avail(), ended)) return false;
      if (node_ == 0) return true;  // the EOL (zeros to the block's end leave node_ > 0)
    }
  }

  // Bits of the window at the position that belong to the block.
  std::uint32_t Avail() const { return std::min(bits_ - bit_, 64 - (bit_ & 7)); }

  // At the root or on the string of zeros (node k is k zeros): eleven or more zeros lead
  // to the fill node, and the next 1 bit after them is an EOL.  Fill at the end of a block
  // carries over.  Takes the EOL, or the zeros up to the end of what is here; false when
  // neither is there (a 1 bit comes before the fill node), or when the page ends (then
  // `ended` is set).
  bool TakeZeros(std::uint64_t w, std::uint32_t avail, bool& ended) {
    const auto zeros = std::min<std::uint32_t>(static_cast<std::uint32_t>(std::countr_zero(w)), avail);
    const auto need = static_cast<std::uint32_t>(kDecodeFillNode - node_);
    if (zeros >= need && zeros < avail) {
      const std::uint32_t last = bit_ + zeros;
      if (!Hooks(last) || !OnEol(last)) return !(ended = true);
      bit_ = last + 1;
    } else if (zeros == avail) {  // nothing but zeros up to the end of what is here
      node_ = std::min<std::int32_t>(kDecodeFillNode, node_ + static_cast<std::int32_t>(zeros));
      bit_ += zeros;
    } else {
      return false;
    }
    if (!Hooks(bit_)) return !(ended = true);
    return true;
  }

  // The bulk of a page: run codes from the root, one after another, while each lies wholly
  // in the block, with the work of each byte done where it falls due.  Stops in front of
  // the first code that is not a run (an EOL, fill, a bad code) or does not lie in the
  // block, which Step then takes.  False ends the page.
  bool DecodeRuns() {
    LineWriter line(line_, LinePos());
    std::uint32_t bit = bit_;
    bool white = white_;
    for (;;) {
      // Codes that end by `limit` complete no byte whose work is due before their last bit.
      const std::uint32_t limit = quiet_ ? bits_ : std::min(bits_, (hookedBytes_ + 1) * 8);
      while (RunCode(line, bit, white, limit)) {
      }
      const std::uint32_t due = quiet_ ? 0 : ByteWorkDue(bit, white);
      KeepRuns(line, bit, white);
      if (due == 0) return true;
      if (!Hooks(due)) return false;
    }
  }

  // After the run loop stopped at `bit`: the bit before which a byte's work is due, as
  // that byte ended there or the next run code ends in the byte after it; 0 when the loop
  // stopped for another reason.
  std::uint32_t ByteWorkDue(std::uint32_t bit, bool white) const {
    if ((bit >> 3) > hookedBytes_) return bit;
    if (bit >= bits_) return 0;
    const TFastEntry& en = (*tables_[white])[WindowAt(buf_, bit) & kFastMask];
    if (bit + en.RunLen > bits_) return 0;  // not a run, or not wholly in the block
    return bit + en.RunLen - 1;
  }

  // Hands what the run loop holds back to the decoder and the engine.
  void KeepRuns(LineWriter& line, std::uint32_t bit, bool white) {
    dirtyEnd_ = std::max(dirtyEnd_, line.Flush());
    SetLinePos(line.pos());
    SetColour(white);
    if (bit != bit_) eols_ = 0;
    bit_ = bit;
  }

  // One run code of the colour `white` at `bit`, or two when one table entry holds both (a
  // terminating code and the other colour's next one, or a make-up code and the terminating
  // code of the same run).  False when the code there is not a run or does not end by
  // `limit`.
  bool RunCode(LineWriter& line, std::uint32_t& bit, bool& white, std::uint32_t limit) const {
    const bool wasWhite = white;
    const TFastDecodeTable& codes = *tables_[wasWhite];
    const TFastEntry en = codes[WindowAt(buf_, bit) & kFastMask];
    // (Only runs have pairs.)
    if (en.PairLen != 0 && bit + en.PairLen <= limit && line.Fits(en.Value + en.PairRun)) {
      if (en.Value >= 64) {  // a make-up code and the terminating code of its run
        line.Run(wasWhite, en.Value + en.PairRun);
        white = !wasWhite;
      } else {  // two terminating codes, this colour's and the other's
        line.Run(wasWhite, en.Value);
        line.Run(!wasWhite, en.PairRun);
      }
      bit += en.PairLen;
      return true;
    }
    if (bit + en.RunLen > limit) return false;  // not a run, or it does not end by `limit`
    if (line.Fits(en.Value)) {
      line.Run(wasWhite, en.Value);
      if (en.Value < 64) white = !wasWhite;  // a terminating code; make-up codes keep the colour
    }
    bit += en.RunLen;
    return true;
  }

  // One decision at the current position, exactly as the bit-by-bit walk takes it, with
  // the per-byte work in its place: a string of zeros (fill, an EOL), a code from the
  // table, ones skipped after a bad code, or a single bit through the tree.  False ends
  // the page.
  bool Step() {
    const std::uint32_t remaining = bits_ - bit_;
    const std::uint64_t w = WindowAt(buf_, bit_);
    const std::uint32_t avail = Avail();
    if (skip_) return SkipOnes(w, avail);  // (the node is the root while skipping)
    if (node_ <= kDecodeFillNode) {
      bool ended = false;
      if (TakeZeros(w, avail, ended)) return true;
      if (ended) return false;
    }
    if (node_ == 0) {
      const TFastEntry& en = (*tables_[white_])[w & kFastMask];
      if (en.Kind != TFastKind::Slow && en.Kind != TFastKind::Fill && en.Len <= remaining) {
        const std::uint32_t last = bit_ + en.Len - 1;  // a code takes effect at its last bit
        if (!Hooks(last)) return false;
        if (en.Kind == TFastKind::Run) {
          OnRun(en.Value);
        } else if (en.Kind == TFastKind::Eol) {
          if (!OnEol(last)) return false;
        } else {
          OnBad();
        }
        bit_ = last + 1;
        return Hooks(bit_);
      }
    }
    return SlowBit();
  }

  // After a bad code 1 bits are ignored; a 0 bit clears the skip and starts the next code.
  bool SkipOnes(std::uint64_t w, std::uint32_t avail) {
    const auto ones = std::min<std::uint32_t>(static_cast<std::uint32_t>(std::countr_one(w)), avail);
    if (ones == 0) {
      skip_ = false;
      return true;
    }
    bit_ += ones;
    return Hooks(bit_);
  }

  // One bit through the tree, as the trees are meant to be walked.
  bool SlowBit() {
    const TDecodeTree& tree = *trees_[white_];
    const bool one = (buf_[bit_ >> 3] >> (bit_ & 7)) & 1;
    if (one) {
      if (!skip_) node_ = tree[node_].One;
    } else {
      skip_ = false;
      node_ = tree[node_].Zero;
    }
    const TDecodeNode& n = tree[node_];
    if (n.Zero == kNodeEol) {
      if (!OnEol(bit_)) return false;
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
      LineWriter line(line_, LinePos());
      if (line.Fits(run)) {
        line.Run(white_, run);
        dirtyEnd_ = std::max(dirtyEnd_, line.Flush());
        SetLinePos(line.pos());
        if (run < 64) SetColour(!white_);
      }
    }
    node_ = 0;
    eols_ = 0;
  }

  // The EOL whose last bit is bit `last` of the block.
  bool OnEol(std::uint32_t last) {
    if (const std::uint32_t bytes = linePos_ >> 3; bytes == 216 || bytes == 256) {  // (not empty)
      PublishLinePos();
      const int r = FinishLine();
      if (r < 0) {
        node_ = 0;
        return Fail(r);
      }
    } else {
      ResetLine();  // an empty line, or one of a length that no page has: dropped
    }
    node_ = 0;
    ++eols_;
    wait_ = false;
    RefreshQuiet(last);
    return true;
  }

  // Clears every byte the line wrote, the partly filled last one included, so that no pixel
  // of this line shows in the next.  White runs write nothing; black runs and the delivery
  // (inversion) record how far they wrote, never past the buffer.  (A bound the compiler
  // can see makes it clear with a string store, which costs one step per word.)
  void ResetLine() {
    if (dirtyEnd_ != 0) std::memset(line_, 0, dirtyEnd_);
    dirtyEnd_ = 0;
    linePos_ = 0;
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
      if (UsedLineLength(line_, e_.LineBytes) > 0) {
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
  std::uint8_t* const line_;       // the engine's line buffer
  const TDecodeTree* const trees_[2];          // black, white
  const TFastDecodeTable* const tables_[2];    // black, white
  std::uint64_t taken_ = 0;        // page data bytes taken (length words included)
  std::uint32_t bits_ = 0;         // bits in the block
  std::uint32_t bit_ = 0;          // bits of the block handled
  std::uint32_t hookedBytes_ = 0;  // bytes of the block whose per-byte work is done
  std::uint32_t dirtyEnd_ = 0;     // line buffer bytes written since the line began
  std::uint32_t linePos_ = 0;      // pixels of the line so far
  static constexpr std::size_t kStageBytes = 16384;
  std::unique_ptr<std::uint8_t[]> stage_;  // record form: page data read ahead
  std::uint64_t stageAt_ = 0;        // page offset of stage_[0]
  std::uint32_t stageLen_ = 0;
  // The stage's end, and where in it the next record's length word lies (the bytes taken)
  // once a record was taken from it.
  const std::uint8_t* stageEnd_ = nullptr;
  const std::uint8_t* stageNext_ = nullptr;
  bool white_ = true;
  std::int32_t node_ = 0;
  int eols_ = 0;
  bool quiet_ = false;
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
