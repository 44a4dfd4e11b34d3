// A session and modem record on a FakePort for the modem-layer tests, and a clock that
// records every pause of the engine together with how much had been written by then.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "faxsession/engine_record.h"
#include "faxsession/modem.h"
#include "faxsession/session.h"
#include "platform/comm/fake_port.h"

namespace vel::test {

// One sleep of the engine: its length, the bytes written to the line and the port calls
// recorded before it.
struct Pause {
  std::uint64_t ms;
  std::size_t written;
  std::size_t calls;
};

// Forwards to the FakePort's virtual clock and notes each sleep.
class PauseClock final : public MsClock {
 public:
  explicit PauseClock(FakePort& port) : port_(port) {}
  std::uint64_t NowMs() const override { return port_.NowMs(); }
  void SleepUntilMs(std::uint64_t ms) override {
    const std::uint64_t now = port_.NowMs();
    if (ms > now) pauses.push_back({ms - now, port_.Written().size(), port_.Calls().size()});
    port_.SleepUntilMs(ms);
  }
  // Pauses of at least `minMs` (leaves out the short polls of an awaited answer).
  std::vector<Pause> Pauses(std::uint64_t minMs = 20) const {
    std::vector<Pause> out;
    for (const auto& p : pauses)
      if (p.ms >= minMs) out.push_back(p);
    return out;
  }
  std::vector<Pause> pauses;

 private:
  FakePort& port_;
};

struct ModemRig {
  FakePort port;
  PauseClock clock{port};
  ScopedMsClock scoped{&clock};
  TFaxSession* session = nullptr;
  TFaxModemState* modem = nullptr;
  TFaxEngine engine;

  explicit ModemRig(const char* stationID = "+1 555 0100") {
    CreateFaxSession(session, stationID, port.Handle(), 0);
    CreateModemState(modem);
    engine.Session = session;
    engine.Modem = modem;
  }
  ~ModemRig() {
    FreeModemState(modem);
    FreeFaxSession(session);
  }
  ModemRig(const ModemRig&) = delete;
  ModemRig& operator=(const ModemRig&) = delete;

  TFaxEngine* e() { return &engine; }
  std::string Written() const { return port.Written(); }
};

// Recorded calls of the fake port that begin with `prefix`.
inline int CountCalls(const FakePort& port, std::string_view prefix) {
  return static_cast<int>(std::count_if(port.Calls().begin(), port.Calls().end(),
                                        [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
}

inline std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back(static_cast<char>(c));
  return s;
}

}  // namespace vel::test
