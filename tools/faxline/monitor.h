// A listener on the line: a V.21 receiver and an HDLC decoder on each direction, so that the
// report shows the T.30 frames that crossed the line whatever sits at either end (also two
// modems, where no T.30 engine of ours takes part).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/faxline/options.h"

struct fsk_rx_state_s;
struct hdlc_rx_state_s;

namespace faxline {

class Report;

class LineMonitor {
 public:
  LineMonitor();
  ~LineMonitor();
  LineMonitor(const LineMonitor&) = delete;
  LineMonitor& operator=(const LineMonitor&) = delete;

  // The audio as the port (to-port) or the far end (to-far) hears it, at `seconds`.
  void Hear(Direction d, const std::int16_t* amp, int len, double seconds);

  struct Frame {
    double at;
    Direction direction;
    std::vector<std::uint8_t> bytes;  // address, control, FCF, ... without the CRC
  };
  const std::vector<Frame>& frames() const { return frames_; }
  // Called with each frame heard (address, control, FCF, ...).
  void SetFrameObserver(std::function<void(const std::uint8_t*, int)> observer) { observer_ = std::move(observer); }
  void AppendReport(Report& report) const;

 private:
  struct Ear {
    LineMonitor* owner = nullptr;
    Direction direction = Direction::Both;
    fsk_rx_state_s* fsk = nullptr;
    hdlc_rx_state_s* hdlc = nullptr;
  };
  static void PutBit(void* user, int bit);
  static void OnFrame(void* user, const std::uint8_t* pkt, int len, int ok);

  Ear toPort_;
  Ear toFar_;
  double now_ = 0;
  std::vector<Frame> frames_;
  std::function<void(const std::uint8_t*, int)> observer_;
};

}  // namespace faxline
