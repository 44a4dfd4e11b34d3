// The far end as a real T.30 fax terminal (spandsp's fax engine on an analogue line): it
// answers and writes what it receives into a TIFF file, or calls and sends a TIFF file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/faxline/options.h"
#include "tools/faxline/station.h"

struct fax_state_s;
struct t30_state_s;

namespace faxline {

class Line;
class Report;

class FaxTerminal : public Station {
 public:
  // `port` is the station at the other end; a calling terminal dials once its port is open.
  FaxTerminal(const Options& options, Line& line, const Station& port);
  ~FaxTerminal() override;

  void Ring() override;
  void FarAnswered() override;
  void Answered() override;
  void CallFailed(DialResult why) override;
  void FarHungUp() override;
  void Transmit(std::int16_t* amp, int len) override;
  void Receive(std::int16_t* amp, int len) override;
  void Service() override;

  bool finished() const { return finished_; }
  void AppendReport(Report& report) const;

 private:
  struct Frame {
    double at;
    bool incoming;
    std::vector<std::uint8_t> bytes;
  };
  struct Stats {
    int bitRate = 0;
    int ecm = 0;
    int pagesTx = 0;
    int pagesRx = 0;
    int xResolution = 0;
    int yResolution = 0;
    int width = 0;
    int length = 0;
    int badRows = 0;
    int longestBadRowRun = 0;
  };

  void Start(bool calling);
  void Snapshot();
  static int PhaseB(t30_state_s* s, void* user, int result);
  static int PhaseD(t30_state_s* s, void* user, int result);
  static void PhaseE(t30_state_s* s, void* user, int completion);
  static void OnFrame(t30_state_s* s, void* user, int direction, const std::uint8_t* msg, int len);

  const Options& options_;
  Line& line_;
  const Station& port_;
  fax_state_s* fax_ = nullptr;
  t30_state_s* t30_ = nullptr;
  bool calling_ = false;
  bool dialled_ = false;
  bool answerPending_ = false;
  bool inCall_ = false;
  bool finished_ = false;  // phase E was reached (or the call dropped before it)
  bool hungUp_ = false;
  int rings_ = 0;
  std::int64_t answerAt_ = 0;
  std::int64_t finishedAt_ = 0;
  std::int64_t portOpenAt_ = -1;
  int completion_ = -1;  // T.30 completion code, -1 while none
  std::string callFailure_;
  std::string remoteId_;
  std::string remoteNsf_;
  std::string remoteVendor_;
  int phaseBCount_ = 0;
  int phaseDCount_ = 0;
  Stats stats_;
  std::vector<Frame> frames_;
};

}  // namespace faxline
