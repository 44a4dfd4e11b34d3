// Hanging up the modem at the end of a call, for the sender and the receiver alike.
#pragma once

namespace vel {

struct TFaxEngine;

// How long the modem has to answer ATH0 with OK before the line is reset instead.
inline constexpr unsigned kHangupAnswerTicks = 19;  // about 1 s

// Hangs up whatever the modem is doing.  Our unsent output is dropped first (in a Class 1
// data phase it would only keep the modem transmitting).  With carrier: 1000 ms, "+++",
// 1000 ms.  Then ATH0; unless OK comes within about 1000 ms (in a data phase "+++" and ATH0
// are data, and carrier detect is often off while we transmit) the line is reset by the
// DTR drop.  Input is flushed at the end.
void HangUpFaxLine(TFaxEngine* engine);

}  // namespace vel
