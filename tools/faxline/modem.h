// A Class 1 fax modem (spandsp's T.31 AT interpreter and modems) on a pseudo-terminal.
#pragma once

#include <memory>
#include <string>

#include "tools/faxline/modem_lines.h"
#include "tools/faxline/pty_port.h"
#include "tools/faxline/station.h"

struct t31_state_s;
struct at_state_s;

namespace faxline {

class Line;
class Report;

class T31Modem : public Station {
 public:
  // Makes the pseudo-terminal, links `link` to it and starts the modem. Null on failure.
  // With `xonXoff` the modem also sends XOFF and XON to the program as its buffer fills and
  // drains.
  static std::unique_ptr<T31Modem> Create(const std::string& name, const std::string& link, Line& line,
                                          bool xonXoff, std::string& error);
  ~T31Modem() override;

  void Ring() override;
  void FarAnswered() override;
  void Answered() override;
  void CallFailed(DialResult why) override;
  void FarHungUp() override;
  void Transmit(std::int16_t* amp, int len) override;
  void Receive(std::int16_t* amp, int len) override;
  void Service() override;
  bool portOpen() const override { return port_->dteOpen(); }
  bool portEverOpened() const override { return port_->everOpened(); }

  void AppendReport(Report& report) const;

 private:
  T31Modem(const std::string& name, Line& line) : Station(name), line_(line) {}
  static int AtOutput(at_state_s* s, void* user, const std::uint8_t* buf, size_t len);
  static int Control(t31_state_s* s, void* user, int op, const char* num);
  int OnControl(int op, const char* num);
  void WriteLines();
  void HangUpForTheProgram(const char* why);

  Line& line_;
  std::unique_ptr<PtyPort> port_;
  t31_state_s* t31_ = nullptr;
  bool offHook_ = false;
  bool xonXoff_ = false;
  bool cts_ = true;  // false while the modem's transmit buffer is full: stop reading the DTE
  bool carrier_ = false;
  bool ringIndicator_ = false;
  std::int64_t ringIndicatorOffAt_ = 0;
  bool dtr_ = false;
  int turns_ = 0;
  std::unique_ptr<ModemLinesHook> lines_;
  int dials_ = 0;
  int answers_ = 0;
  int ringsShown_ = 0;
  long long bytesFromDte_ = 0;
  long long bytesToDte_ = 0;
};

}  // namespace faxline
