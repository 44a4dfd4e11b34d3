/*
 * Writes time-stamped lines to one global file; while none is open, the logging calls do nothing.
 */
#include "tools/faxline/log.h"

#include <cstdarg>
#include <cstring>

namespace faxline {
namespace {
FILE* g_log = nullptr;
double g_clock = 0;
}  // namespace

bool OpenLog(const char* path) {
  CloseLog();
  if (path == nullptr || *path == '\0') return true;
  g_log = std::fopen(path, "w");
  // Line buffering hands over finished lines at once, so the log survives a crash of the program.
  if (g_log) std::setvbuf(g_log, nullptr, _IOLBF, 0);
  return g_log != nullptr;
}

void CloseLog() {
  if (g_log) std::fclose(g_log);
  g_log = nullptr;
}

void SetLogClock(double seconds) { g_clock = seconds; }

bool LogEnabled() { return g_log != nullptr; }

void LogEvent(const char* format, ...) {
  if (!g_log) return;
  std::fprintf(g_log, "%9.3f line: ", g_clock);
  va_list args;
  va_start(args, format);
  std::vfprintf(g_log, format, args);
  va_end(args);
  std::fputc('\n', g_log);
}

void LogSpandsp(int /*level*/, const char* text) {
  if (!g_log || text == nullptr) return;
  size_t n = std::strlen(text);
  // A newline is added when the text lacks one, so the next entry starts on its own line.
  std::fprintf(g_log, "%9.3f %s%s", g_clock, text, (n > 0 && text[n - 1] == '\n') ? "" : "\n");
}

}  // namespace faxline
