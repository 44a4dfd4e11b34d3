// One end of the telephone line: a Class 1 modem on a pseudo-terminal or a T.30 terminal.
//
// The line calls a station only from its own turn, never from inside a spandsp callback, so
// a station may drive its spandsp state from these calls. A station asks the line for
// something (dial, answer, hang up) through Line's Request functions, which are queued and
// carried out at the line's next turn for the same reason.
#pragma once

#include <cstdint>
#include <string>

#include "tools/faxline/options.h"

namespace faxline {

class Station {
 public:
  explicit Station(std::string name) : name_(std::move(name)) {}
  virtual ~Station() = default;
  const std::string& name() const { return name_; }

  virtual void Ring() = 0;                     // an incoming call rings once
  virtual void FarAnswered() = 0;              // the call this station made was answered
  virtual void Answered() = 0;                 // this station answered: the call is up
  virtual void CallFailed(DialResult why) = 0; // the call this station made did not connect
  virtual void FarHungUp() = 0;                // the line went dead during the call

  // One turn of audio, `len` samples at 8000 Hz: what the station sends, and what it hears.
  virtual void Transmit(std::int16_t* amp, int len) = 0;
  virtual void Receive(std::int16_t* amp, int len) = 0;

  // Once a turn before the audio: port input and output, the station's own timers.
  virtual void Service() = 0;

  // True while a program holds the station's port open (a terminal has none: false).
  virtual bool portOpen() const { return false; }
  virtual bool portEverOpened() const { return false; }

 private:
  std::string name_;
};

}  // namespace faxline
