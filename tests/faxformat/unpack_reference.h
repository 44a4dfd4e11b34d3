// The reference page decoder of the unpacker's tests and fuzz target: the page loop walked
// one bit at a time through the decode trees, exactly as the page decoder is specified.
// It shares nothing with the table-driven decoder but the trees, the headers and
// EmitUnpackedLine, so that the two can be compared on any input.  No test framework here.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "faxformat/apf.h"
#include "faxformat/decode_tree.h"
#include "faxformat/g3_decode.h"
#include "faxformat/unpack.h"
#include "platform/core/io_result.h"
#include "platform/core/yield.h"

namespace vel::test {

using Bytes = std::vector<std::uint8_t>;

// What a status callback finds in the engine when it is called.
struct StatusSeen {
  std::int32_t lineBytes, lineBits, lineCount;
  std::uint32_t bytesRead;
  bool operator==(const StatusSeen&) const = default;
};
inline StatusSeen SeenBy(const TUnpackerEngine& e) { return {e.LineBytes, e.LineBits, e.LineCount, e.BytesRead}; }

// The reference decoder: the page loop walked one bit at a time through the trees.  It
// shares nothing with the page decoder but the trees, the headers and EmitUnpackedLine.
// Returns the result; lines reach the engine's line callback.
// `seen`, when given, gets the engine's state at every status report.
inline int ReferenceDecode(TUnpackerEngine& e, const Bytes& file, int page, int* statusCalls = nullptr,
                           std::vector<StatusSeen>* seen = nullptr) {
  auto status = [&] {
    if (statusCalls) ++*statusCalls;
    if (seen) seen->push_back(SeenBy(e));
  };
  // Both counters restart with each page, while BytesRead is left alone and goes on from the value
  // the engine already holds. The header checks below return without a status report; from the
  // page chain on, every exit passes the final one.
  e.PendingBlankLines = 0;
  e.LineCount = 0;
  if (file.size() < 64) return -ioReadPastEnd;
  const TAPFFileHeader fh = TAPFFileHeader::Decode(file.data());
  if (!fh.HasSignature()) return kAPFBadFile;
  e.FileHeader = fh;
  if (page < 1 || page > fh.PageCount) return kAPFBadFile;
  // Offsets are 64 bits wide, so a DataLength near 2^32 can't wrap the sum. With a first page of
  // 100 bytes at offset 64, page 2 is looked for at 64 + 16 + 100 = 180.
  std::uint64_t pos = fh.FirstPageOffset;
  TAPFPageHeader ph;
  int result = 0;
  for (int n = 1; n <= page; ++n) {
    if (pos + 16 > file.size()) {
      result = -ioReadPastEnd;
      break;
    }
    ph = TAPFPageHeader::Decode(file.data() + pos);
    if (n < page) pos += 16 + static_cast<std::uint64_t>(ph.DataLength);
  }
  // Emits blank lines as lines of zero bytes, counting each before it goes out. The length of the
  // line in progress is put back at the end, also after a failed emit, because finish() still has
  // to send that line.
  auto blanks = [&](std::uint32_t count) {
    int r = 0;
    const std::int32_t saved = e.LineBytes;
    for (std::uint32_t i = 0; i < count; ++i) {
      e.LineBytes = 0;
      ++e.LineCount;
      r = EmitUnpackedLine(e, 0);
      if (r < 0) break;
    }
    e.LineBytes = saved;
    return r;
  };
  // With WhitespaceFrom 3 and WhitespaceTo 1, two pending blank lines come out as two, but five
  // come out as one.
  auto toDeliver = [&] {
    return static_cast<std::uint32_t>(e.PendingBlankLines) >= e.WhitespaceFrom
               ? e.WhitespaceTo
               : static_cast<std::uint32_t>(e.PendingBlankLines);
  };
  if (result == 0) {
    e.PageHeader = ph;
    const bool records = ph.Flags & pgLineRecords;
    const std::uint64_t start = pos + 16, len = ph.DataLength;
    std::uint8_t* line = e.LineBuffer.get();
    std::memset(line, 0, 512);
    e.LineBytes = e.LineBits = 0;
    bool white = true, skip = false, wait = true;
    int node = 0, eols = 0;
    std::uint64_t taken = 0;
    Bytes buf;
    std::size_t next = 0;
    auto reset = [&] {
      // Must run before the lengths are zeroed, since they say how much of the buffer was used.
      // The cap matters for a part-filled byte at the very end of the 512.
      std::memset(line, 0, static_cast<std::size_t>(std::min(e.LineBytes + (e.LineBits ? 1 : 0), 512)));
      e.LineBytes = e.LineBits = 0;
      white = true;
    };
    // With whitespace settings on, a line without ink is only counted as pending; the next line
    // with ink first releases the pending ones, which keeps the order of the page.
    auto finish = [&]() -> int {
      int r = 0;
      if (e.WhitespaceFrom && e.WhitespaceTo) {
        bool ink = false;
        for (int i = 0; i < e.LineBytes; ++i) ink |= line[i] != 0;
        if (ink) {
          r = blanks(toDeliver());
          if (r < 0) return r;
          e.PendingBlankLines = 0;
          r = EmitUnpackedLine(e, 0);
        } else {
          ++e.PendingBlankLines;
        }
      } else {
        r = EmitUnpackedLine(e, 0);
      }
      reset();
      ++e.LineCount;
      return r;
    };
    bool ended = false;
    // Three EOLs with no run code between them end the page. The test is made between bytes, so
    // the rest of the byte holding the third EOL is still decoded.
    while (eols < 3 && !ended) {
      if (next >= buf.size()) {  // refill, bounded by the page's data length
        buf.clear();
        next = 0;
        // Loops because a record of length 0 leaves the buffer empty and the next record has to be
        // read.
        while (buf.empty()) {
          const std::uint64_t remain = len - taken;
          if (!records) {
            if (remain == 0) {
              ended = true;
              break;
            }
            const std::uint64_t want = std::min<std::uint64_t>(4096, remain);
            const std::uint64_t at = start + taken;
            // A raw page cut short by the end of the file is decoded as far as it goes; only a
            // read that yields nothing is an error.
            const std::uint64_t have = at < file.size() ? std::min<std::uint64_t>(want, file.size() - at) : 0;
            if (have == 0) {
              result = kAPFBadFile;
              ended = true;
              break;
            }
            buf.assign(file.begin() + static_cast<std::ptrdiff_t>(at),
                       file.begin() + static_cast<std::ptrdiff_t>(at + have));
            taken += have;
            e.BytesRead += static_cast<std::uint32_t>(have);
          } else {
            if (remain < 2) {
              ended = true;
              break;
            }
            const std::uint64_t at = start + taken;
            if (at + 2 > file.size()) {
              result = -ioReadPastEnd;
              ended = true;
              break;
            }
            std::uint64_t l = file[at] | (file[at + 1] << 8);
            // A length beyond 4096 or beyond the page is cut, and the next record is then taken to
            // begin right after the cut bytes.
            l = std::min<std::uint64_t>({l, 4096, remain - 2});
            taken += 2;
            e.BytesRead += 2;
            if (at + 2 + l > file.size()) {
              result = -ioReadPastEnd;
              ended = true;
              break;
            }
            buf.assign(file.begin() + static_cast<std::ptrdiff_t>(at + 2),
                       file.begin() + static_cast<std::ptrdiff_t>(at + 2 + l));
            taken += l;
            e.BytesRead += static_cast<std::uint32_t>(l);
          }
        }
        if (ended) break;
      }
      const std::uint8_t byte = buf[next++];
      for (int b = 0; b < 8 && !ended; ++b) {
        // The tree is chosen anew for each bit, since a run can end and change the colour in the
        // middle of a byte.
        const TDecodeTree& t = white ? *e.WhiteTree : *e.BlackTree;
        if ((byte >> b) & 1) {
          // After a bad code, ones are passed over at the root. The first zero ends the skipping
          // and also counts as the first bit of the next code.
          if (!skip) node = t[node].One;
        } else {
          skip = false;
          node = t[node].Zero;
        }
        const TDecodeNode n = t[node];
        if (n.Zero == kNodeEol) {
          if (e.LineBytes > 0 || e.LineBits > 0) {
            // 216 bytes are 1728 pixels and 256 are 2048. A line of another width is dropped
            // without being delivered or counted.
            if (e.LineBytes == 216 || e.LineBytes == 256) {
              const int r = finish();
              if (r < 0) {
                result = r;
                ended = true;
              }
            } else {
              reset();
            }
          } else {
            reset();
          }
          node = 0;
          ++eols;
          wait = false;
        } else if (n.Zero == kNodeRun) {
          if (!wait) {
            const int p = e.LineBytes * 8 + e.LineBits;
            // A run that would pass pixel 4096 is ignored whole and leaves the colour as it was:
            // at 4000, a run of 100 draws nothing.
            if (p + n.One <= 4096) {
              // Pixels go most significant bit first, unlike the coded input. A black run of 3 at
              // pixel 10 sets 0x38 in byte 1 and leaves LineBytes 1, LineBits 5.
              if (!white)
                for (int x = p; x < p + n.One; ++x) line[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
              e.LineBytes = (p + n.One) >> 3;
              e.LineBits = (p + n.One) & 7;
              // A make-up code keeps the colour because its terminating code is still to come:
              // white 100 is 64, then 36.
              if (n.One < 64) white = !white;
            }
          }
          node = 0;
          eols = 0;
        } else if (n.Zero == kNodeBad) {
          node = 0;
          skip = true;
        }
      }
      if (ended) break;
      if (e.Flags & unpAbort) break;
      if ((e.Flags & unpYield) && e.LineCount % 16 == 0) {
        if (const int r = PumpOneMessage(); r < 0) {
          result = r;
          break;
        }
      }
      status();
    }
  }
  // Blank lines still held at the end of the page are released here. An abort leaves the result at
  // 0, so it comes this way too.
  if (result == 0 && e.PendingBlankLines > 0 && e.WhitespaceFrom != e.WhitespaceTo) {
    const int r = blanks(toDeliver());
    if (r < 0) result = r;
  }
  status();
  return result;
}

}  // namespace vel::test
