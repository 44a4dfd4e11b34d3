// Small routines shared by the modem command layer, the frame layer and the state machines:
// the millisecond clock and short delays, the wall clock of the engine, trims and matchers for
// modem responses, bit reversal, draining unread input and two file-name helpers.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "platform/core/ticks.h"
#include "platform/core/text.h"

namespace vel {

struct TFaxEngine;

// ---- millisecond clock ------------------------------------------------------------------

// The clock is the platform's millisecond clock (platform/core/ticks.h): FaxClockMs gives
// it masked to 31 bits, and DelayMs, the short pause of the modem dialogue, sleeps until its
// deadline (it never spins and handles no messages).  Both run on the steady clock in the
// program and on a test's clock in unit tests.  Init and Done bind and release nothing: they
// stay for the program's start and exit sequence and may be called any number of times.
void InitFaxEngineClock();
void DoneFaxEngineClock();

// ---- wall clock ---------------------------------------------------------------------------

// The engine's "now" for header tags, received-file date names and APF dates: thin names
// over the program's one wall clock (platform/core/wall_clock.h), so that a test fixing it
// fixes the windows' clock too.  nullptr restores the system clock.
using FaxWallClock = std::time_t (*)();
void SetFaxWallClock(FaxWallClock clock);
std::time_t FaxNow();
// Local broken-down time of FaxNow().
std::tm FaxLocalNow();

// ---- messages -----------------------------------------------------------------------------

// The quit message number that PumpEngineMessage reports.
inline constexpr int kEngineQuitMessage = 18;
// Handles the pending window messages of the calling thread once (the program's yield hook,
// then the message windows of this thread).  0 normally; kEngineQuitMessage when the program
// is quitting (the quit request stays pending for the program's own loop).
int PumpEngineMessage();

// ---- strings ------------------------------------------------------------------------------

// The text without leading and trailing characters 0 to 32.
std::string TrimLine(std::string_view s);
// Cleans a station ID reported by a Class 2/2.0 modem: trimmed, a leading double quote
// becomes a blank, trailing characters that are neither digits nor letters are dropped, and
// trimmed again.
std::string TrimRemoteID(std::string_view s);
// The text padded with `fill` up to `length`; unchanged when it is already that long.
std::string PadString(std::string_view s, char fill, std::size_t length);
// The current local date and time (FaxNow) in the DOS packed form of the APF header; 0
// outside the years 1980 to 2099.
std::uint32_t PackedNow();
// The byte with its bit order reversed (bit 0 becomes bit 7).
std::uint8_t ReverseByteBits(std::uint8_t b) noexcept;

// ---- modem responses ----------------------------------------------------------------------

// A response line holds at most this many characters.
inline constexpr std::size_t kResponseLineCapacity = 129;
using TResponseLine = FixedString<kResponseLineCapacity>;

// Appends one character; when the line is full the oldest character is dropped.
void AppendResponseChar(TResponseLine& line, char c);
void AppendResponseChar(std::string& line, char c);
// Trims the line and cuts it to 128 characters; then removes everything up to and including
// the first colon, or, without a colon, up to and including the first equals sign; trims and
// cuts again.  A report line comes back as its bare value.
void StripResponsePrefix(TResponseLine& line);
void StripResponsePrefix(std::string& line);

// Feeds one received character to a running search for `pattern` (written in upper case);
// `position` holds the characters matched so far (0 at the start).  True when the character
// completes the pattern; the position is then 0 again.  For a pattern that begins with DLE
// (0x10) a doubled DLE is data: DLE DLE followed by the rest of the pattern is no match.
bool MatchResponseChar(std::uint8_t& position, char c, std::string_view pattern) noexcept;

// The data-link escape of the modem's data streams.
inline constexpr char kDLE = 0x10;
inline constexpr char kETX = 0x03;

// Reads and discards input while the session's port has characters ready.
void DrainInput(TFaxEngine* engine);

// ---- file names ---------------------------------------------------------------------------

// True when the last path component of `name` holds a point (searched back over at most 64
// characters from the end, stopping at a folder separator); `position` is that of the last
// point (npos when there is none).
bool HasExtension(std::string_view name, std::size_t& position) noexcept;
// The name itself when it has an extension, the empty name when it is empty, else
// name + "." + ext.
std::string DefaultExtension(std::string_view name, std::string_view ext);

}  // namespace vel
