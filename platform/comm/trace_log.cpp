/*
 * Collects port traffic and events in memory and turns them into text files when the mode changes
 * to dump or append. Traffic is kept raw and stamped only when written, while events are stamped
 * on arrival, so the origin has to be set before the first event. The mode setters decide whether
 * a buffer is kept, discarded or written.
 */
#include "platform/comm/trace_log.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/core/io_result.h"

namespace vel::comm_detail {
namespace {

// Writes through a temporary name and renames, so that a failed dump leaves no half file;
// append mode appends to the file in place.
int WriteFile(const std::string& path, const std::string& text, bool append) {
  // An empty name switches the output off and counts as success.
  if (path.empty()) return 0;
  if (append) {
    std::FILE* f = std::fopen(path.c_str(), "ab");
    if (!f) return IoResultFromErrno(errno);
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // Saved before fclose, which can overwrite errno. fclose runs even after a short write, and
    // its own failure counts too because it flushes the buffered rest.
    const int err = errno;
    if (std::fclose(f) != 0 || !ok) return ok ? IoResultFromErrno(errno) : IoResultFromErrno(err);
    return 0;
  }
  const std::string tmp = path + ".tmp";
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) return IoResultFromErrno(errno);
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  const int err = errno;
  if (std::fclose(f) != 0 || !ok) {
    std::remove(tmp.c_str());
    return IoResultFromErrno(ok ? errno : err);
  }
  // The rename replaces an existing file in one step, so a reader finds either the old dump or the
  // complete new one.
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    const int e = errno;
    std::remove(tmp.c_str());
    return IoResultFromErrno(e);
  }
  return 0;
}

}  // namespace

std::string TraceLog::Stamp(std::uint64_t ms) const {
  // A time before the origin shows as zero instead of wrapping around. With origin 1000, time
  // 13345 becomes 12345 and prints as 12.345.
  const std::uint64_t rel = ms >= originMs_ ? ms - originMs_ : 0;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%6llu.%03llu", static_cast<unsigned long long>(rel / 1000),
                static_cast<unsigned long long>(rel % 1000));
  return buf;
}

void TraceLog::Bytes(bool in, const std::uint8_t* data, std::size_t n, std::uint64_t ms) {
  if (!TracingOn() || n == 0) return;
  for (std::size_t i = 0; i < n; ++i) {
    // A change of direction or time, or 16 bytes already held, starts a new line; 20 bytes in one
    // call give lines of 16 and 4.
    if (trace_.empty() || trace_.back().in != in || trace_.back().bytes.size() >= 16 || trace_.back().ms != ms)
      trace_.push_back({ms, in, {}});
    trace_.back().bytes.push_back(static_cast<char>(data[i]));
    ++traceBytes_;
  }
  // Keep the newest TraceSize bytes.
  while (traceBytes_ > traceSize_ && !trace_.empty()) {
    Line& first = trace_.front();
    // The oldest line may be cut in part: with a limit of 20 and two lines of 16, 12 bytes go and
    // 4 + 16 remain.
    const std::size_t drop = std::min(first.bytes.size(), traceBytes_ - traceSize_);
    first.bytes.erase(0, drop);
    traceBytes_ -= drop;
    if (first.bytes.empty()) trace_.pop_front();
  }
}

void TraceLog::Event(std::string_view text, std::uint64_t ms) {
  if (!LoggingOn()) return;
  log_.push_back(Stamp(ms) + " " + std::string(text));
}

int TraceLog::WriteTrace(bool append) {
  std::string out;
  for (const Line& l : trace_) {
    out += Stamp(l.ms);
    out += l.in ? " in   " : " out  ";
    std::string text;
    for (std::size_t i = 0; i < 16; ++i) {
      if (i < l.bytes.size()) {
        const auto b = static_cast<unsigned char>(l.bytes[i]);
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X ", b);
        out += hex;
        text.push_back(b >= 32 && b < 127 ? static_cast<char>(b) : '.');
      } else {
        // Pads each missing byte by the width of a hex pair, which keeps the text column aligned
        // on short lines.
        out += "   ";
      }
    }
    out += ' ';
    out += text;
    out += '\n';
  }
  trace_.clear();
  traceBytes_ = 0;
  return WriteFile(traceName_, out, append);
}

int TraceLog::WriteLog(bool append) {
  std::string out;
  for (const auto& l : log_) out += l + '\n';
  log_.clear();
  return WriteFile(logName_, out, append);
}

int TraceLog::SetTracing(TraceMode m) {
  int rc = 0;
  switch (m) {
    case TraceMode::tlOn:
      tracing_ = m;
      break;
    case TraceMode::tlOff:
      trace_.clear();
      traceBytes_ = 0;
      tracing_ = m;
      break;
    case TraceMode::tlDump:
    case TraceMode::tlAppend:
      // Only a running trace is written, so a second dump in a row leaves the file from the first
      // one alone.
      if (tracing_ == TraceMode::tlOn) rc = WriteTrace(m == TraceMode::tlAppend);
      tracing_ = TraceMode::tlOff;
      break;
  }
  return rc;
}

int TraceLog::SetLogging(TraceMode m) {
  int rc = 0;
  switch (m) {
    case TraceMode::tlOn:
      logging_ = m;
      break;
    case TraceMode::tlOff:
      log_.clear();
      logging_ = m;
      break;
    case TraceMode::tlDump:
    case TraceMode::tlAppend:
      if (logging_ == TraceMode::tlOn) rc = WriteLog(m == TraceMode::tlAppend);
      logging_ = TraceMode::tlOff;
      break;
  }
  return rc;
}

// Depends on a dump doing nothing while its mode is off: a port that was not traced or logged
// creates no file.
void TraceLog::DumpOnClose() {
  SetTracing(TraceMode::tlDump);
  SetLogging(TraceMode::tlDump);
}

}  // namespace vel::comm_detail
