// spandsp's own T.30 frame decoder as an oracle for the DIS and DCS frames of the tests: it
// returns the field texts spandsp logs for a frame (address, control, FCF, FIF).
#pragma once

#include <spandsp.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace vel::test {

class SpandspFrameDecoder {
 public:
  SpandspFrameDecoder() {
    fax_ = fax_init(nullptr, false);
    t30_state_t* t30 = fax_get_t30_state(fax_);
    logging_state_t* log = t30_get_logging_state(t30);
    span_log_set_level(log, static_cast<int>(SPAN_LOG_SHOW_SEVERITY) | static_cast<int>(SPAN_LOG_FLOW));
    span_log_set_message_handler(log, &SpandspFrameDecoder::OnLog);
  }
  ~SpandspFrameDecoder() { fax_free(fax_); }
  SpandspFrameDecoder(const SpandspFrameDecoder&) = delete;
  SpandspFrameDecoder& operator=(const SpandspFrameDecoder&) = delete;

  // Field name -> value, e.g. "Selected data signalling rate" -> "V.17 14400bps".
  std::map<std::string, std::string> Decode(const std::vector<std::uint8_t>& frame) {
    std::lock_guard<std::mutex> lock(Mutex());
    Lines().clear();
    t30_decode_dis_dtc_dcs(fax_get_t30_state(fax_), frame.data(), static_cast<int>(frame.size()));
    std::map<std::string, std::string> fields;
    for (const std::string& line : Lines()) {
      const std::size_t eq = line.find("= ");
      const std::size_t colon = line.find(": ", eq == std::string::npos ? 0 : eq);
      if (eq == std::string::npos || colon == std::string::npos) continue;
      std::string name = line.substr(eq + 2, colon - eq - 2);
      std::string value = line.substr(colon + 2);
      while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
      fields[name] = value;
    }
    return fields;
  }

 private:
  static std::mutex& Mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  static void OnLog(int, const char* text) { Lines().emplace_back(text); }

  fax_state_t* fax_ = nullptr;
};

}  // namespace vel::test
