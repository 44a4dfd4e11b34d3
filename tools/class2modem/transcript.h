// The transcript of a run: every byte that passed between the DTE and the emulator, in the
// order and chunks it passed, with times, and the emulator's notes between them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace c2m {

class Transcript {
 public:
  ~Transcript();
  bool Open(const std::string& path);
  // dir: '>' from the DTE, '<' to the DTE.
  void Bytes(double seconds, char dir, const uint8_t* data, size_t len);
  void Note(double seconds, const std::string& text);

 private:
  std::FILE* f_ = nullptr;
};

// Printable form of a byte run: printable ASCII as is, \r \n, everything else \xNN.
std::string Escape(const uint8_t* data, size_t len);

}  // namespace c2m
