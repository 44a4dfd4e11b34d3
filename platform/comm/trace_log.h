// The port's trace (.TRC) and event log (.LOG), collected in memory while on and written
// out on dump or when the port closes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "platform/comm/port.h"

namespace vel::comm_detail {

// Trace: every byte in and out, grouped in lines of up to 16 bytes of one direction, with
// the time in milliseconds since the port opened, hex and text:
//   "    12.345 out  41 54 0D                                          AT."
// Event log: one line per event with its time: "    12.345 open /dev/pts/3 19200 8N1".
class TraceLog {
 public:
  void SetTraceName(std::string p) { traceName_ = std::move(p); }
  void SetLogName(std::string p) { logName_ = std::move(p); }
  const std::string& TraceName() const { return traceName_; }
  const std::string& LogName() const { return logName_; }
  void SetTraceSize(std::size_t n) { traceSize_ = n ? n : 1; }

  // Modes: on collects, off discards, dump/append write the file and stop.  Returns 0 or
  // the I/O result of a failed write.
  int SetTracing(TraceMode m);
  int SetLogging(TraceMode m);
  TraceMode Tracing() const { return tracing_; }
  TraceMode Logging() const { return logging_; }
  bool TracingOn() const { return tracing_ == TraceMode::tlOn; }
  bool LoggingOn() const { return logging_ == TraceMode::tlOn; }

  void SetOrigin(std::uint64_t ms) { originMs_ = ms; }
  // Bytes in (true) or out (false) at time ms.
  void Bytes(bool in, const std::uint8_t* data, std::size_t n, std::uint64_t ms);
  void Event(std::string_view text, std::uint64_t ms);

  // On close: write both files when they were on, then both off.
  void DumpOnClose();

 private:
  struct Line {
    std::uint64_t ms;
    bool in;
    std::string bytes;
  };
  std::string Stamp(std::uint64_t ms) const;
  int WriteTrace(bool append);
  int WriteLog(bool append);

  std::string traceName_ = "PORT.TRC";
  std::string logName_ = "PORT.LOG";
  std::size_t traceSize_ = kDefaultTraceSize;
  TraceMode tracing_ = TraceMode::tlOff, logging_ = TraceMode::tlOff;
  std::uint64_t originMs_ = 0;
  std::deque<Line> trace_;
  std::size_t traceBytes_ = 0;
  std::deque<std::string> log_;
};

}  // namespace vel::comm_detail
