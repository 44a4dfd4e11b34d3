// Pieces the unpacker's sources share (not for other rooms).
#pragma once

#include "faxformat/g3_decode.h"

namespace vel {

// DecodeAPFPageFrom without the engine's re-entry guard, for a caller that holds it.
int DecodeAPFPageUnguarded(TUnpackerEngine& Engine, const TUnpackReadUpTo& Read, const char* FileName, int Page);

// Exactly-`len` reads over a read-up-to source, for the page-chain walk: 0, -100 when the
// source ends first, or the negative I/O result.
APFReadAt ExactReadOf(const TUnpackReadUpTo& Read);

}  // namespace vel
