/*
 * Runs a spandsp fax session as one station on the line and records how it went. The line drives
 * it: Service dials or answers through queued requests, the line's reply (FarAnswered or Answered)
 * calls Start, and from then on Transmit and Receive exchange audio with the engine. That audio
 * work triggers the phase and frame callbacks, which only record state; the hang-up they lead to
 * is requested later, from Service. inCall_ gates the audio, finished_ marks the end of the
 * session, and AppendReport turns the collected data into report entries.
 */
#include "tools/faxline/terminal.h"

#include <spandsp.h>

#include <cstdio>
#include <cstring>

#include "tools/faxline/line.h"
#include "tools/faxline/log.h"
#include "tools/faxline/report.h"

namespace faxline {
namespace {

// Times are compared as sample counts of the line's clock: at 8000 Hz, 0.5 s is 4000 samples.
// Fractions of a sample are cut off.
constexpr std::int64_t Samples(double seconds) { return static_cast<std::int64_t>(seconds * kSampleRate); }

// A fax machine puts the line down shortly after its last frame; the pause lets the DCN's
// audio reach the other end first.
constexpr double kHangupAfterFinish = 1.5;
// A terminal lifts the handset a moment after the ring it answers.
constexpr double kAnswerDelay = 0.5;

const char* ResolutionName(int yResolution) {
  switch (yResolution) {
    case T4_Y_RESOLUTION_STANDARD: return "standard";
    case T4_Y_RESOLUTION_FINE: return "fine";
    case T4_Y_RESOLUTION_SUPERFINE: return "superfine";
    case 0: return "none";
    default: return "other";
  }
}

// The third byte of a T.30 frame, after address and control, tells its type. Spaces become
// underscores so that the name stays one word in the space-separated "frame" entry.
std::string FrameName(const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() < 3) return "SHORT";
  const char* name = t30_frametype(bytes[2]);
  std::string s = name ? name : "?";
  for (char& c : s)
    if (c == ' ') c = '_';
  return s;
}

}  // namespace

FaxTerminal::FaxTerminal(const Options& options, Line& line, const Station& port)
    : Station("far"), options_(options), line_(line), port_(port) {
  calling_ = options.far == FarEnd::Call;
}

FaxTerminal::~FaxTerminal() {
  // fax_ is null when no call ever connected. t30_ is part of the fax state and is not freed
  // separately.
  if (fax_) fax_free(fax_);
}

void FaxTerminal::Start(bool calling) {
  fax_ = fax_init(nullptr, calling ? TRUE : FALSE);
  if (!fax_) {
    LogEvent("far: fax_init failed");
    finished_ = true;
    completion_ = T30_ERR_NOMEM;
    return;
  }
  t30_ = fax_get_t30_state(fax_);
  if (LogEnabled()) {
    const int level = SPAN_LOG_SHOW_SEVERITY | SPAN_LOG_SHOW_PROTOCOL | SPAN_LOG_SHOW_TAG | SPAN_LOG_FLOW;
    for (logging_state_t* ls : {fax_get_logging_state(fax_), t30_get_logging_state(t30_)}) {
      span_log_set_level(ls, level);
      span_log_set_tag(ls, "far");
      span_log_set_message_handler(ls, LogSpandsp);
    }
  }
  fax_set_transmit_on_idle(fax_, TRUE);
  fax_set_tep_mode(fax_, FALSE);
  t30_set_tx_ident(t30_, options_.ident.c_str());
  if (!options_.header.empty()) t30_set_tx_page_header_info(t30_, options_.header.c_str());

  // The option masks are translated bit by bit, so the constants in options.h need not match
  // spandsp's values.
  int modems = 0;
  if (options_.modems & kModemV27ter) modems |= T30_SUPPORT_V27TER;
  if (options_.modems & kModemV29) modems |= T30_SUPPORT_V29;
  if (options_.modems & kModemV17) modems |= T30_SUPPORT_V17;
  t30_set_supported_modems(t30_, modems);
  // The R8 horizontal resolution is offered whatever the options say; they choose only among the
  // vertical ones.
  int resolutions = T30_SUPPORT_R8_RESOLUTION;
  if (options_.resolutions & kResStandard) resolutions |= T30_SUPPORT_STANDARD_RESOLUTION;
  if (options_.resolutions & kResFine) resolutions |= T30_SUPPORT_FINE_RESOLUTION;
  if (options_.resolutions & kResSuperfine) resolutions |= T30_SUPPORT_SUPERFINE_RESOLUTION;
  t30_set_supported_resolutions(t30_, resolutions);
  t30_set_ecm_capability(t30_, options_.ecm ? TRUE : FALSE);
  if (!options_.nsf.empty())
    t30_set_tx_nsf(t30_, options_.nsf.data(), static_cast<int>(options_.nsf.size()));
  // The -1 arguments set no page limits: the whole file is sent, or every page is received.
  if (calling) t30_set_tx_file(t30_, options_.txTiff.c_str(), -1, -1);
  else t30_set_rx_file(t30_, options_.rxTiff.c_str(), -1);

  // The callbacks are static and get this object back through the user pointer, so it must stay at
  // its address while the session exists.
  t30_set_phase_b_handler(t30_, PhaseB, this);
  t30_set_phase_d_handler(t30_, PhaseD, this);
  t30_set_phase_e_handler(t30_, PhaseE, this);
  t30_set_real_time_frame_handler(t30_, OnFrame, this);
  inCall_ = true;
  LogEvent("far: T.30 terminal %s", calling ? "calling, sending" : "answering, receiving");
}

// Copies the engine's current figures over the previous ones, so the last call wins. The remote
// strings are replaced only when the engine has a value; one learnt earlier is kept otherwise.
void FaxTerminal::Snapshot() {
  if (!t30_) return;
  t30_stats_t st;
  std::memset(&st, 0, sizeof st);
  t30_get_transfer_statistics(t30_, &st);
  stats_.bitRate = st.bit_rate;
  stats_.ecm = st.error_correcting_mode;
  stats_.pagesTx = st.pages_tx;
  stats_.pagesRx = st.pages_rx;
  stats_.xResolution = st.x_resolution;
  stats_.yResolution = st.y_resolution;
  stats_.width = st.width;
  stats_.length = st.length;
  stats_.badRows = st.bad_rows;
  stats_.longestBadRowRun = st.longest_bad_row_run;
  if (const char* id = t30_get_rx_ident(t30_)) remoteId_ = id;
  const std::uint8_t* nsf = nullptr;
  size_t nsfLen = t30_get_rx_nsf(t30_, &nsf);
  if (nsf && nsfLen > 0) remoteNsf_ = Report::Hex(nsf, nsfLen);
  if (const char* v = t30_get_rx_vendor(t30_)) remoteVendor_ = v;
}

int FaxTerminal::PhaseB(t30_state_s*, void* user, int result) {
  auto* self = static_cast<FaxTerminal*>(user);
  ++self->phaseBCount_;
  self->Snapshot();
  LogEvent("far: phase B (0x%02x)", result);
  // T30_ERR_OK lets the call go on; another code would make spandsp end it.
  return T30_ERR_OK;
}

int FaxTerminal::PhaseD(t30_state_s*, void* user, int result) {
  auto* self = static_cast<FaxTerminal*>(user);
  ++self->phaseDCount_;
  self->Snapshot();
  LogEvent("far: phase D (0x%02x), %d pages sent, %d received", result, self->stats_.pagesTx, self->stats_.pagesRx);
  return T30_ERR_OK;
}

void FaxTerminal::PhaseE(t30_state_s*, void* user, int completion) {
  auto* self = static_cast<FaxTerminal*>(user);
  self->Snapshot();
  self->completion_ = completion;
  // The time is taken only once, because Service measures the pause before hanging up from it.
  if (!self->finished_) {
    self->finished_ = true;
    self->finishedAt_ = self->line_.now();
  }
  LogEvent("far: phase E, %d %s", completion, t30_completion_code_to_str(completion));
}

void FaxTerminal::OnFrame(t30_state_s*, void* user, int direction, const std::uint8_t* msg, int len) {
  auto* self = static_cast<FaxTerminal*>(user);
  if (msg == nullptr || len <= 0) return;
  Frame f{self->line_.seconds(), direction != 0, std::vector<std::uint8_t>(msg, msg + len)};
  // Done before the limit below, so frames beyond the 2000th still reach the line's phase tracking
  // and the log, though not the report.
  self->line_.phases().OnFrame(msg, len);
  LogEvent("far: %s %s", f.incoming ? "<<" : ">>", FrameName(f.bytes).c_str());
  // A bounded record: a call that loops on retries must not grow the report without end.
  if (self->frames_.size() < 2000) self->frames_.push_back(std::move(f));
}

void FaxTerminal::Ring() {
  if (inCall_ || finished_ || calling_) return;
  ++rings_;
  // With rings set to 2, the first ring only counts and the second sets the answer time.
  // answerPending_ keeps a further ring from pushing that time back.
  if (rings_ >= options_.rings && !answerPending_) {
    answerPending_ = true;
    answerAt_ = line_.now() + Samples(kAnswerDelay);
  }
}

void FaxTerminal::FarAnswered() { Start(true); }

void FaxTerminal::Answered() { Start(false); }

void FaxTerminal::CallFailed(DialResult why) {
  switch (why) {
    case DialResult::Busy: callFailure_ = "busy"; break;
    case DialResult::NoAnswer: callFailure_ = "no-answer"; break;
    case DialResult::NoDialTone: callFailure_ = "no-dialtone"; break;
    // Not a failure: callFailure_ stays empty and the report leaves the entry out.
    case DialResult::Answer: break;
  }
}

void FaxTerminal::FarHungUp() {
  if (!inCall_) return;
  // Cleared first, so that Service does not request a hang-up for a line that is already dead.
  inCall_ = false;
  if (fax_ && !finished_) {
    // Ends the T.30 session as a dropped line does; phase E reports how far it came.
    t30_terminate(t30_);
    Snapshot();
    // t30_terminate may already have run PhaseE, which sets the completion code; this covers the
    // case where it did not.
    if (!finished_) {
      finished_ = true;
      finishedAt_ = line_.now();
      completion_ = T30_ERR_CALLDROPPED;
    }
  }
}

void FaxTerminal::Transmit(std::int16_t* amp, int len) {
  int n = 0;
  if (fax_ && inCall_) n = fax_tx(fax_, amp, len);
  if (n < 0) n = 0;
  // The line gets a full block each turn: if the engine yields 100 of 160 samples, the other 60
  // are silence. Outside a call the whole block is silence.
  if (n < len) std::memset(amp + n, 0, sizeof(std::int16_t) * static_cast<size_t>(len - n));
}

void FaxTerminal::Receive(std::int16_t* amp, int len) {
  if (fax_ && inCall_) fax_rx(fax_, amp, len);
}

void FaxTerminal::Service() {
  if (calling_ && !dialled_) {
    // Records the first turn on which the port was seen open; -1 means not yet. Closing the port
    // later does not restart the delay. With callDelay at 1.0 the dialling follows 8000 samples
    // after this.
    if (portOpenAt_ < 0 && port_.portOpen()) portOpenAt_ = line_.now();
    if (portOpenAt_ >= 0 && line_.now() - portOpenAt_ >= Samples(options_.callDelay)) {
      dialled_ = true;
      line_.RequestDial(*this, "");
    }
  }
  if (answerPending_ && line_.now() >= answerAt_) {
    answerPending_ = false;
    line_.RequestAnswer(*this);
  }
  // If phase E came at sample 80000, the request goes out from sample 92000 on. Clearing inCall_
  // stops the audio and makes a later FarHungUp return at once.
  if (finished_ && inCall_ && !hungUp_ && line_.now() - finishedAt_ >= Samples(kHangupAfterFinish)) {
    hungUp_ = true;
    inCall_ = false;
    line_.RequestHangup(*this);
  }
}

void FaxTerminal::AppendReport(Report& r) const {
  r.Add("far", calling_ ? "call" : "answer");
  r.Add("file", calling_ ? options_.txTiff : options_.rxTiff);
  if (!callFailure_.empty()) r.Add("far_call_failure", callFailure_);
  r.Add("result", completion_);
  // -1 is this class's own mark for a session that never completed, not a spandsp code, so it is
  // not looked up.
  r.Add("result_text", completion_ < 0 ? std::string("no session") : t30_completion_code_to_str(completion_));
  r.Add("pages", calling_ ? stats_.pagesTx : stats_.pagesRx);
  r.Add("pages_tx", stats_.pagesTx);
  r.Add("pages_rx", stats_.pagesRx);
  r.Add("bit_rate", stats_.bitRate);
  r.Add("ecm", stats_.ecm);
  r.Add("resolution", ResolutionName(stats_.yResolution));
  r.Add("x_resolution", stats_.xResolution);
  r.Add("y_resolution", stats_.yResolution);
  r.Add("width", stats_.width);
  r.Add("length", stats_.length);
  r.Add("bad_rows", stats_.badRows);
  r.Add("longest_bad_row_run", stats_.longestBadRowRun);
  r.Add("remote_id", remoteId_);
  r.Add("remote_nsf", remoteNsf_);
  r.Add("remote_vendor", remoteVendor_);
  r.Add("phase_b", phaseBCount_);
  r.Add("phase_d", phaseDCount_);
  r.Add("frames", static_cast<long long>(frames_.size()));
  // One entry per frame with time, direction, name and raw bytes: a two-byte frame heard at 12.34
  // s reads "12.340 rx SHORT ff03".
  for (const auto& f : frames_) {
    char at[32];
    std::snprintf(at, sizeof at, "%.3f", f.at);
    r.Add("frame", std::string(at) + " " + (f.incoming ? "rx " : "tx ") + FrameName(f.bytes) + " " +
                       Report::Hex(f.bytes.data(), f.bytes.size()));
  }
}

}  // namespace faxline
