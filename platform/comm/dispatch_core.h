// The dispatcher's bookkeeping shared by PosixSerialPort and FakePort: triggers and their
// handles, the input ring with the read-alike rule of data notifications, the queue of
// notifications, procedure handlers and user slots.  Not thread-safe: the owner holds its
// lock around every call (FakePort is single-threaded).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <thread>
#include <vector>

#include "platform/comm/port.h"
#include "platform/core/ticks.h"

namespace vel::comm_detail {

// The levels a status trigger looks at.
struct LevelState {
  std::size_t outUsed = 0;
  std::size_t outFree = 0;
  unsigned lines = 0;
};

struct Notification {
  std::uint32_t message = 0;
  std::uintptr_t wParam = 0;  // trigger handle; for data filled in when taken
};

class DispatchCore {
 public:
  explicit DispatchCore(std::size_t inSize = kDefaultBufferSize);

  void ResizeInput(std::size_t inSize);  // drops unread input
  void ResetTriggers();                  // on close: arms off, queue emptied

  // ---- triggers ----
  int SetDataThreshold(std::size_t count);
  std::size_t DataThreshold() const { return threshold_; }
  int AddTimer();
  int AddStatus(int type);
  int Remove(int handle);
  int ArmTimer(int handle, std::uint32_t ticks, bool active, std::uint64_t nowMs);
  int ArmStatus(int handle, std::uint32_t level, bool active, const LevelState& s);
  // Queues the status triggers whose condition now holds; returns true when any fired.
  bool CheckStatus(const LevelState& s);
  // Queues the timers due at nowMs; returns true when any fired.
  bool FireDueTimers(std::uint64_t nowMs);
  std::optional<std::uint64_t> NextTimerDeadline() const;
  bool HasStatusTriggerArmed(int type) const;

  // ---- input ----
  std::size_t InputFree() const { return capacity_ - size_; }
  // Appends up to InputFree() bytes; returns how many it took.  Queues a data
  // notification when the threshold is reached.
  std::size_t AppendInput(const std::uint8_t* data, std::size_t n);
  std::size_t InputUsed(std::thread::id caller) const;  // unread bytes as the caller sees them
  bool CharReady(std::thread::id caller) const { return InputUsed(caller) > 0; }
  int GetChar(std::uint8_t& c, std::thread::id caller);
  void FlushInput();
  // Bytes held in the input buffer: not yet consumed by any reader (inside a data
  // notification this counts what the handlers have read so far, too).  The flow-control
  // checks compare it with the buffer-full and resume levels.
  std::size_t UnreadTotal() const { return size_; }

  // ---- notifications ----
  bool HasPending() const { return !queue_.empty(); }
  // Takes the next deliverable notification (data gets its byte count; notifications of
  // removed triggers and data notifications without data are dropped).
  bool TakeNext(Notification& n);
  // Data delivery: every handler reads from the same start of the input.
  void BeginDataDelivery(std::thread::id deliverer);
  void BeforeHandlerCall();
  void EndDataDelivery();  // discards what the greediest handler read, re-raises if useful

  // ---- handlers and slots ----
  int Register(PortProcedure p);
  int Deregister(PortProcedure p);
  std::vector<PortProcedure> Procedures() const { return procs_; }
  bool IsRegistered(PortProcedure p) const;
  int SetUserPointer(int slot, void* p);
  void* UserPointer(int slot) const;

 private:
  struct Trigger {
    int handle = 0;
    bool timer = false;
    int type = 0;
    bool armed = false;
    std::uint32_t ticks = 0;
    std::uint64_t deadlineMs = 0;
    std::uint32_t level = 0;
    unsigned lineSnapshot = 0;
  };
  Trigger* Find(int handle);
  const Trigger* Find(int handle) const;
  bool Holds(const Trigger& t, const LevelState& s) const;
  void QueueData();
  void DropQueued(int handle);  // queued timer or status notifications of the trigger
  std::uint8_t At(std::size_t i) const { return ring_[(head_ + i) % capacity_]; }
  void Discard(std::size_t n);

  std::vector<Trigger> triggers_;
  int nextHandle_ = 1;
  std::size_t threshold_ = 0;
  std::deque<Notification> queue_;
  bool dataQueued_ = false;

  std::vector<std::uint8_t> ring_;
  std::size_t capacity_ = 0, head_ = 0, size_ = 0;

  bool inData_ = false;
  std::thread::id deliverer_;
  std::size_t cursor_ = 0, maxRead_ = 0;

  std::vector<PortProcedure> procs_;
  void* slots_[kUserSlots] = {};
};

}  // namespace vel::comm_detail
