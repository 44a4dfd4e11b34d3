// A Class 2 or 2.0 modem played on FakePort for the sender's tests, fed with what the engine
// writes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/comm/fake_port.h"

namespace vel::test {

// A Class 2 or 2.0 modem: set-up commands answered OK, a call with the remote's reports, page
// data taken until its end characters, and a scripted verdict per page.
class Class2Modem {
 public:
  Class2Modem(FakePort& port, bool class20) : port_(port), class20_(class20) {}

  std::vector<std::string> commands;
  std::vector<std::vector<std::uint8_t>> pages;  // de-stuffed page data, per try
  std::vector<char> pageEnds;                    // the character after DLE that ended each
  std::deque<std::string> verdicts;              // Class 2: "+FPTS:1" ... lines before OK; 2.0: "OK"/"ERROR"
  std::string askedStatus = "2";                 // Class 2.0: the answer to AT+FPS?
  std::string lastFET;
  std::deque<std::string> dialResults;           // a dial's result instead of the call ("BUSY", ...)

  void Take(const std::string& written) {
    for (char ch : written) Byte(static_cast<std::uint8_t>(ch));
  }

 private:
  void Reply(const std::string& s) { port_.FeedIn(30, s); }
  void Command(const std::string& raw) {
    const std::string cmd = raw.substr(std::min(raw.find_first_not_of(' '), raw.size()));
    commands.push_back(cmd);
    if (cmd.rfind("ATD", 0) == 0 && !dialResults.empty()) {
      Reply("\r\n" + dialResults.front() + "\r\n");
      dialResults.pop_front();
    } else if (cmd.rfind("ATD", 0) == 0) {
      Reply(class20_ ? "\r\n+FCO\r\n\r\n+FCI:\"REMOTE\"\r\n\r\n+FIS:1,5,0,2,0,0,0,0\r\n\r\nOK\r\n"
                     : "\r\n+FCON\r\n\r\n+FCSI:\"REMOTE\"\r\n\r\n+FDIS:1,5,0,2,0,0,0,0\r\n\r\nOK\r\n");
    } else if (cmd == "AT+FDT") {
      data_ = true;
      pages.emplace_back();
      Reply(class20_ ? "\r\n+FCS:0,5,0,2,0,0,0,0\r\n\r\nCONNECT\r\n" : "\r\n+FDCS:0,5,0,2,0,0,0,0\r\n\r\nCONNECT\r\n\x11");
    } else if (cmd.rfind("AT+FET=", 0) == 0) {
      lastFET = cmd;
      std::string v = verdicts.empty() ? "+FPTS:1" : verdicts.front();
      if (!verdicts.empty()) verdicts.pop_front();
      Reply("\r\n" + v + "\r\n" + (cmd == "AT+FET=2" && v == "+FPTS:1" ? "\r\n+FHNG:0\r\n" : "") + "\r\nOK\r\n");
    } else if (cmd == "AT+FPS?") {
      Reply("\r\n" + askedStatus + "\r\n\r\nOK\r\n");
    } else {
      Reply("\r\nOK\r\n");
    }
  }
  void PageEnd(char end) {
    data_ = false;
    pageEnds.push_back(end);
    if (!class20_) {
      Reply("\r\nOK\r\n");
      return;
    }
    std::string v = verdicts.empty() ? "OK" : verdicts.front();
    if (!verdicts.empty()) verdicts.pop_front();
    Reply((end == '.' && v == "OK" ? "\r\n+FHS:00\r\n" : "") + std::string("\r\n") + v + "\r\n");
  }
  void Byte(std::uint8_t b) {
    if (!data_) {
      if (b == '\r') {
        if (!line_.empty()) Command(line_);
        line_.clear();
      } else if (b >= 32) {
        line_.push_back(static_cast<char>(b));
      }
      return;
    }
    if (afterDLE_) {
      afterDLE_ = false;
      if (b == 0x10) pages.back().push_back(b);
      else PageEnd(static_cast<char>(b));
      return;
    }
    if (b == 0x10) afterDLE_ = true;
    else pages.back().push_back(b);
  }

  FakePort& port_;
  bool class20_;
  bool data_ = false;
  bool afterDLE_ = false;
  std::string line_;
};

}  // namespace vel::test
