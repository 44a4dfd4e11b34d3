// The UI yield hook: long work on the user-interface thread (conversion, decoding, modem
// waits) calls PumpOneMessage so that windows stay responsive.  The Qt program installs a
// hook that handles pending events once; without a hook nothing is pumped.
//
// The hook belongs to the thread that installs it: PumpOneMessage on any other thread (the
// serial port's dispatch thread, where the session runs) does nothing, so that Qt's event
// handling never runs off the user-interface thread.
#pragma once

#include <functional>

namespace vel {

// The hook returns 0, or -1003 when the program is quitting (the quit request is kept
// for the real event loop to see again).
using YieldHook = std::function<int()>;

// Installs (or, with nullptr, removes) the calling thread's hook.
void SetYieldHook(YieldHook hook);

// Handles one pending message through the calling thread's hook: 0, or -1003 when quitting.
int PumpOneMessage();

namespace detail {
// Mirrors "the calling thread has a hook", so that work which would pump often can skip
// the calls cheaply; kept by SetYieldHook.
inline thread_local constinit bool tYieldHookInstalled = false;
}  // namespace detail

// True when the calling thread has a hook, that is when PumpOneMessage can do anything.
inline bool YieldHookInstalled() noexcept { return detail::tYieldHookInstalled; }

// Guards against re-entry through the hook: work started while another guarded piece of
// work is inside the hook is refused.
class BusyGuard {
 public:
  explicit BusyGuard(bool& flag) : flag_(flag), acquired_(!flag) { if (acquired_) flag_ = true; }
  ~BusyGuard() { if (acquired_) flag_ = false; }
  BusyGuard(const BusyGuard&) = delete;
  BusyGuard& operator=(const BusyGuard&) = delete;
  bool acquired() const noexcept { return acquired_; }

 private:
  bool& flag_;
  bool acquired_;
};

}  // namespace vel
