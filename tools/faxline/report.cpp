/*
 * Collects the entries of a run in memory and writes them out in one go, with text values made
 * printable as they are added.
 */
#include "tools/faxline/report.h"

#include <unistd.h>

#include <cstdio>

namespace faxline {

void Report::Add(const std::string& key, const std::string& value) { entries_.emplace_back(key, Clean(value)); }

void Report::Add(const std::string& key, long long value) { entries_.emplace_back(key, std::to_string(value)); }

void Report::AddSeconds(const std::string& key, double seconds) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", seconds);
  entries_.emplace_back(key, buf);
}

// The backslash is escaped too, so an escape cannot be confused with literal text: a newline
// becomes \x0a and a backslash \x5c. The unsigned loop variable keeps bytes from 0x80 up to two
// hex digits.
std::string Report::Clean(const std::string& value) {
  std::string out;
  for (unsigned char c : value) {
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  return out;
}

std::string Report::Hex(const std::uint8_t* bytes, size_t len) {
  std::string out;
  char buf[4];
  for (size_t i = 0; i < len; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", bytes[i]);
    out += buf;
  }
  return out;
}

bool Report::WriteTo(const std::string& path) const {
  std::string tmp = path + ".tmp-" + std::to_string(getpid());
  FILE* f = std::fopen(tmp.c_str(), "w");
  if (!f) return false;
  bool ok = true;
  for (const auto& [k, v] : entries_) ok = ok && std::fprintf(f, "%s=%s\n", k.c_str(), v.c_str()) > 0;
  ok = (std::fflush(f) == 0) && ok;
  // Closed even after a failed write, and its result counts because buffered data may fail late.
  ok = (std::fclose(f) == 0) && ok;
  if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}

}  // namespace faxline
