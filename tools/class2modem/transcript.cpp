/*
 * Writes a log of the bytes passed and of notes, one line per entry, with a time in seconds.
 * Without an open file both writers do nothing, so a transcript is optional.
 */
#include "tools/class2modem/transcript.h"

namespace c2m {

std::string Escape(const uint8_t* data, size_t len) {
  std::string s;
  s.reserve(len);
  for (size_t i = 0; i < len; ++i) {
    uint8_t c = data[i];
    // Escaping line ends and backslashes keeps an entry on one line and unambiguous; byte 0x1B
    // becomes \x1b.
    if (c == '\r') s += "\\r";
    else if (c == '\n') s += "\\n";
    else if (c == '\\') s += "\\\\";
    else if (c >= 0x20 && c < 0x7F) s += char(c);
    else {
      static const char hex[] = "0123456789abcdef";
      s += "\\x";
      s += hex[c >> 4];
      s += hex[c & 15];
    }
  }
  return s;
}

Transcript::~Transcript() {
  if (f_) std::fclose(f_);
}

bool Transcript::Open(const std::string& path) {
  f_ = std::fopen(path.c_str(), "w");
  return f_ != nullptr;
}

void Transcript::Bytes(double seconds, char dir, const uint8_t* data, size_t len) {
  if (!f_) return;
  std::fprintf(f_, "%9.3f %c %zu \"%s\"\n", seconds, dir, len, Escape(data, len).c_str());
  // Flushing each entry keeps the log current if the process dies.
  std::fflush(f_);
}

void Transcript::Note(double seconds, const std::string& text) {
  if (!f_) return;
  std::fprintf(f_, "%9.3f # %s\n", seconds, text.c_str());
  std::fflush(f_);
}

}  // namespace c2m
