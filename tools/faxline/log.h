// The protocol log: faxline's own call events and spandsp's messages, time-stamped with the
// line's clock, into the file given by --log (nothing when none was given).
#pragma once

#include <cstdio>

namespace faxline {

// Opens the log file; an empty name turns the log off. Returns false when it cannot be opened.
bool OpenLog(const char* path);
void CloseLog();

// The time stamp of later lines, in seconds since the line started.
void SetLogClock(double seconds);

// One line of faxline's own events.
void LogEvent(const char* format, ...) __attribute__((format(printf, 1, 2)));

// For span_log_set_message_handler: spandsp's own lines.
void LogSpandsp(int level, const char* text);

// True when a log file is open, so callers can skip turning on spandsp's logging.
bool LogEnabled();

}  // namespace faxline
