/*
 * Keeps an input ring, a table of timer and status triggers, and a queue of notifications.
 * Arriving bytes, passed deadlines and reached levels are queued, and TakeNext hands them out,
 * dropping those that no longer apply. A data notification is framed by BeginDataDelivery and
 * EndDataDelivery, with BeforeHandlerCall ahead of each handler: the deliverer's reads only move a
 * cursor, and the bytes leave the ring at the end, so every handler can see the same input.
 * Nothing here locks, so callers on several threads must serialise their calls.
 */
#include "platform/comm/dispatch_core.h"

#include <algorithm>

namespace vel::comm_detail {

DispatchCore::DispatchCore(std::size_t inSize) { ResizeInput(inSize); }

// Drops all held input and never goes below 16 bytes. A data notification still queued is
// discarded later by TakeNext, which finds the ring empty.
void DispatchCore::ResizeInput(std::size_t inSize) {
  capacity_ = std::max<std::size_t>(inSize, 16);
  ring_.assign(capacity_, 0);
  head_ = size_ = 0;
  cursor_ = maxRead_ = 0;
}

// Triggers are disarmed but stay in the table, so their handles remain valid. dataQueued_ must
// fall with the queue, or QueueData would never queue again.
void DispatchCore::ResetTriggers() {
  for (auto& t : triggers_) t.armed = false;
  queue_.clear();
  dataQueued_ = false;
}

// Bytes already waiting count at once, without new input. A threshold of 0 stops further data
// notifications from being queued.
int DispatchCore::SetDataThreshold(std::size_t count) {
  threshold_ = count;
  if (threshold_ > 0 && size_ >= threshold_) QueueData();
  return 0;
}

int DispatchCore::AddTimer() {
  const auto n = std::count_if(triggers_.begin(), triggers_.end(), [](const Trigger& t) { return t.timer; });
  if (n >= kMaxTimerTriggers) return kErrNoTriggerSlot;
  Trigger t;
  // Handles count upwards and are not given out again after Remove, so an old handle does not
  // reach a newer trigger.
  t.handle = nextHandle_++;
  t.timer = true;
  triggers_.push_back(t);
  return t.handle;
}

int DispatchCore::AddStatus(int type) {
  if (type != kStatusModemLines && type != kStatusOutFree && type != kStatusOutUsed) return kErrBadArgument;
  const auto n = std::count_if(triggers_.begin(), triggers_.end(), [](const Trigger& t) { return !t.timer; });
  if (n >= kMaxStatusTriggers) return kErrNoTriggerSlot;
  Trigger t;
  t.handle = nextHandle_++;
  t.type = type;
  triggers_.push_back(t);
  return t.handle;
}

DispatchCore::Trigger* DispatchCore::Find(int handle) {
  for (auto& t : triggers_)
    if (t.handle == handle) return &t;
  return nullptr;
}
const DispatchCore::Trigger* DispatchCore::Find(int handle) const {
  for (const auto& t : triggers_)
    if (t.handle == handle) return &t;
  return nullptr;
}

int DispatchCore::Remove(int handle) {
  auto it = std::find_if(triggers_.begin(), triggers_.end(), [&](const Trigger& t) { return t.handle == handle; });
  if (it == triggers_.end()) return kErrBadTrigger;
  triggers_.erase(it);
  DropQueued(handle);  // a notification already queued for it is dropped
  return 0;
}

// Data notifications are spared because their wParam is not a trigger handle.
void DispatchCore::DropQueued(int handle) {
  queue_.erase(std::remove_if(queue_.begin(), queue_.end(),
                              [&](const Notification& n) {
                                return n.message != kPortDataMessage && n.wParam == static_cast<std::uintptr_t>(handle);
                              }),
               queue_.end());
}

int DispatchCore::ArmTimer(int handle, std::uint32_t ticks, bool active, std::uint64_t nowMs) {
  Trigger* t = Find(handle);
  if (!t || !t->timer) return kErrBadTrigger;
  // What fell due under the old arming is not news to a caller that arms it again or stops it.
  DropQueued(handle);
  if (!active) {
    t->armed = false;
    return 0;
  }
  // Zero ticks reuse the last interval: after arming with 18, arming with 0 runs another 18 ticks
  // from nowMs.
  if (ticks != 0) t->ticks = ticks;
  t->armed = true;
  t->deadlineMs = nowMs + TicksToMs(t->ticks);
  return 0;
}

bool DispatchCore::Holds(const Trigger& t, const LevelState& s) const {
  switch (t.type) {
    case kStatusOutFree: return s.outFree >= t.level;
    case kStatusOutUsed: return s.outUsed <= t.level;
    // XOR finds the lines changed since arming, and level selects those that matter: snapshot
    // 0x30, now 0x10, mask 0x20 leaves 0x20, so the trigger holds.
    case kStatusModemLines: return ((s.lines ^ t.lineSnapshot) & t.level) != 0;
    default: return false;
  }
}

int DispatchCore::ArmStatus(int handle, std::uint32_t level, bool active, const LevelState& s) {
  Trigger* t = Find(handle);
  if (!t || t->timer) return kErrBadTrigger;
  DropQueued(handle);
  t->armed = active;
  t->level = level;
  t->lineSnapshot = s.lines;
  // A level already reached is reported at once, and the trigger is spent. This concerns the
  // buffer levels only: the line snapshot was just taken, so no line differs yet.
  if (active && Holds(*t, s)) {
    t->armed = false;
    queue_.push_back({kPortStatusMessage, static_cast<std::uintptr_t>(t->handle)});
  }
  return 0;
}

bool DispatchCore::CheckStatus(const LevelState& s) {
  bool any = false;
  for (auto& t : triggers_) {
    if (t.timer || !t.armed) continue;
    if (Holds(t, s)) {
      // Triggers fire once; the caller must arm them again for another notification.
      t.armed = false;
      queue_.push_back({kPortStatusMessage, static_cast<std::uintptr_t>(t.handle)});
      any = true;
    }
  }
  return any;
}

bool DispatchCore::HasStatusTriggerArmed(int type) const {
  return std::any_of(triggers_.begin(), triggers_.end(),
                     [&](const Trigger& t) { return !t.timer && t.armed && t.type == type; });
}

bool DispatchCore::FireDueTimers(std::uint64_t nowMs) {
  // Earliest deadline first, so that timers due in one step keep their order.
  bool any = false;
  // Each pass disarms the timer it picks, so the loop ends. At time 40, deadlines 30 and 20 are
  // queued as 20, then 30; equal deadlines keep table order.
  for (;;) {
    Trigger* best = nullptr;
    for (auto& t : triggers_)
      if (t.timer && t.armed && t.deadlineMs <= nowMs && (!best || t.deadlineMs < best->deadlineMs)) best = &t;
    if (!best) break;
    best->armed = false;
    queue_.push_back({kPortTimerMessage, static_cast<std::uintptr_t>(best->handle)});
    any = true;
  }
  return any;
}

std::optional<std::uint64_t> DispatchCore::NextTimerDeadline() const {
  std::optional<std::uint64_t> next;
  for (const auto& t : triggers_)
    if (t.timer && t.armed && (!next || t.deadlineMs < *next)) next = t.deadlineMs;
  return next;
}

void DispatchCore::QueueData() {
  if (dataQueued_) return;
  dataQueued_ = true;
  queue_.push_back({kPortDataMessage, 0});
}

// Takes only what fits and returns that count; the rest stays with the caller. Writing wraps:
// capacity 16, head 14 and one byte held put the next three at 15, 0 and 1.
std::size_t DispatchCore::AppendInput(const std::uint8_t* data, std::size_t n) {
  n = std::min(n, InputFree());
  for (std::size_t i = 0; i < n; ++i) ring_[(head_ + size_ + i) % capacity_] = data[i];
  size_ += n;
  if (n > 0 && threshold_ > 0 && size_ >= threshold_) QueueData();
  return n;
}

std::size_t DispatchCore::InputUsed(std::thread::id caller) const {
  if (inData_ && caller == deliverer_) return size_ - cursor_;
  return size_;
}

// The delivering thread reads ahead through the cursor and removes nothing; any other caller takes
// the oldest byte out of the ring.
int DispatchCore::GetChar(std::uint8_t& c, std::thread::id caller) {
  if (inData_ && caller == deliverer_) {
    if (cursor_ >= size_) return kErrNoInput;
    c = At(cursor_++);
    maxRead_ = std::max(maxRead_, cursor_);
    return 0;
  }
  if (size_ == 0) return kErrNoInput;
  if (inData_) {
    // Another thread consumes while a data notification runs: keep the deliverer's view
    // of the bytes still ahead of it.
    cursor_ = cursor_ > 0 ? cursor_ - 1 : 0;
    // Both marks count from the front of the ring, which has just moved by one: of 5 bytes read, 4
    // are left for EndDataDelivery to discard.
    maxRead_ = maxRead_ > 0 ? maxRead_ - 1 : 0;
  }
  c = At(0);
  Discard(1);
  return 0;
}

void DispatchCore::Discard(std::size_t n) {
  n = std::min(n, size_);
  head_ = (head_ + n) % capacity_;
  size_ -= n;
}

void DispatchCore::FlushInput() {
  head_ = size_ = 0;
  cursor_ = maxRead_ = 0;
}

bool DispatchCore::TakeNext(Notification& n) {
  while (!queue_.empty()) {
    n = queue_.front();
    queue_.pop_front();
    if (n.message == kPortDataMessage) {
      // Cleared before the staleness test, so that later input can queue a new notification even
      // if this one is dropped.
      dataQueued_ = false;
      // Input may have been read since queueing. A threshold of 0 counts as 1 here, so a
      // notification queued earlier still goes out if a byte is left.
      if (size_ == 0 || size_ < std::max<std::size_t>(threshold_, 1)) continue;
      n.wParam = size_;
      return true;
    }
    if (Find(static_cast<int>(n.wParam))) return true;
  }
  return false;
}

void DispatchCore::BeginDataDelivery(std::thread::id deliverer) {
  inData_ = true;
  deliverer_ = deliverer;
  cursor_ = maxRead_ = 0;
}

// Rewinds the cursor for the next handler but keeps maxRead_: if one handler reads 3 bytes and
// another 5, 5 are discarded in the end.
void DispatchCore::BeforeHandlerCall() { cursor_ = 0; }

void DispatchCore::EndDataDelivery() {
  inData_ = false;
  const std::size_t taken = std::min(maxRead_, size_);
  Discard(taken);
  cursor_ = maxRead_ = 0;
  // Raised again only when the handlers took something: a state that ignores its input
  // must not be called in a loop.
  if (taken > 0 && threshold_ > 0 && size_ >= threshold_) QueueData();
}

int DispatchCore::Register(PortProcedure p) {
  if (!p) return kErrBadArgument;
  // Registering a procedure twice succeeds but keeps one entry, so one Deregister removes it.
  if (!IsRegistered(p)) procs_.push_back(p);
  return 0;
}

int DispatchCore::Deregister(PortProcedure p) {
  auto it = std::find(procs_.begin(), procs_.end(), p);
  if (it == procs_.end()) return kErrBadArgument;
  procs_.erase(it);
  return 0;
}

bool DispatchCore::IsRegistered(PortProcedure p) const {
  return std::find(procs_.begin(), procs_.end(), p) != procs_.end();
}

int DispatchCore::SetUserPointer(int slot, void* p) {
  // Slots are numbered from 1; slot 1 is stored at index 0.
  if (slot < 1 || slot > kUserSlots) return kErrBadArgument;
  slots_[slot - 1] = p;
  return 0;
}

void* DispatchCore::UserPointer(int slot) const {
  if (slot < 1 || slot > kUserSlots) return nullptr;
  return slots_[slot - 1];
}

}  // namespace vel::comm_detail
