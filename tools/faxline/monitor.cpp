#include "tools/faxline/monitor.h"

#include <spandsp.h>

#include <cstdio>

#include "tools/faxline/log.h"
#include "tools/faxline/report.h"

namespace faxline {
namespace {

// A bounded record: a call that loops on retries must not grow the report without end.
constexpr size_t kMaxFrames = 2000;

}  // namespace

LineMonitor::LineMonitor() {
  for (Ear* ear : {&toPort_, &toFar_}) {
    ear->owner = this;
    ear->direction = ear == &toPort_ ? Direction::ToPort : Direction::ToFar;
    // T.30's preamble is a second of flags; five in a row mark the start of framing.
    ear->hdlc = hdlc_rx_init(nullptr, FALSE, FALSE, 5, OnFrame, ear);
    ear->fsk = fsk_rx_init(nullptr, &preset_fsk_specs[FSK_V21CH2], FSK_FRAME_MODE_SYNC, PutBit, ear);
  }
}

LineMonitor::~LineMonitor() {
  for (Ear* ear : {&toPort_, &toFar_}) {
    if (ear->fsk) fsk_rx_free(ear->fsk);
    if (ear->hdlc) hdlc_rx_free(ear->hdlc);
  }
}

void LineMonitor::PutBit(void* user, int bit) {
  auto* ear = static_cast<Ear*>(user);
  // Negative values are the receiver's status changes, which the HDLC decoder takes too.
  hdlc_rx_put_bit(ear->hdlc, bit);
}

void LineMonitor::OnFrame(void* user, const std::uint8_t* pkt, int len, int ok) {
  auto* ear = static_cast<Ear*>(user);
  // Status reports come with a negative length; bad frames are not reported at all.
  if (!ok || pkt == nullptr || len < 3) return;
  LineMonitor* self = ear->owner;
  if (self->observer_) self->observer_(pkt, len);
  if (self->frames_.size() >= kMaxFrames) return;
  self->frames_.push_back({self->now_, ear->direction, std::vector<std::uint8_t>(pkt, pkt + len)});
  const char* name = t30_frametype(pkt[2]);
  LogEvent("monitor: %s %s", ear->direction == Direction::ToPort ? "to-port" : "to-far", name ? name : "?");
}

void LineMonitor::Hear(Direction d, const std::int16_t* amp, int len, double seconds) {
  now_ = seconds;
  Ear& ear = d == Direction::ToPort ? toPort_ : toFar_;
  if (ear.fsk) fsk_rx(ear.fsk, amp, len);
}

void LineMonitor::AppendReport(Report& r) const {
  r.Add("line_frames", static_cast<long long>(frames_.size()));
  for (const auto& f : frames_) {
    char at[32];
    std::snprintf(at, sizeof at, "%.3f", f.at);
    std::string name = t30_frametype(f.bytes[2]) ? t30_frametype(f.bytes[2]) : "?";
    for (char& c : name)
      if (c == ' ') c = '_';
    r.Add("line_frame", std::string(at) + (f.direction == Direction::ToPort ? " to-port " : " to-far ") + name +
                            " " + Report::Hex(f.bytes.data(), f.bytes.size()));
  }
}

}  // namespace faxline
