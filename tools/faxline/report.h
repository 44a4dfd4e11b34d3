// The report of a run: "key=value" lines in the order they were added; a key may repeat
// (one "frame=" line per T.30 frame). Written under a temporary name and renamed, so a reader
// never sees half a report.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace faxline {

class Report {
 public:
  void Add(const std::string& key, const std::string& value);
  void Add(const std::string& key, long long value);
  void AddSeconds(const std::string& key, double seconds);
  const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }

  // Returns false (and leaves no file) when it cannot be written.
  bool WriteTo(const std::string& path) const;

  // Values are single lines of printable text: anything else is shown as "\xNN".
  static std::string Clean(const std::string& value);
  static std::string Hex(const std::uint8_t* bytes, size_t len);

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

}  // namespace faxline
