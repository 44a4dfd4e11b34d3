// Message windows between threads.
//
// Every thread that creates a MessageWindow owns it; the window's procedure runs only on
// that thread.  Each thread has a queue of sent messages and one of posted messages.
//
// - SendMessageTimeout to a window of the calling thread is a direct call.
// - To another thread's window it queues the message and waits up to the time-out; while
//   it waits, the calling thread keeps answering messages sent to its own windows (so two
//   threads that send to each other never deadlock).
// - A send that timed out is either abandoned (LatePolicy::Abandon: it is never delivered
//   late; the choice for requests whose answer writes shared state) or delivered late in
//   its order (LatePolicy::DeliverLate: notifications, never lost).
// - Posted messages keep their order; a thread handles sent messages before posted ones.
// - A thread handles its messages when it runs a loop (RunMessageLoop, PumpMessages, the
//   Qt adapter of platform/msg/qt), when it waits in a send, or in a MessageAwareLock wait.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace vel {

using WindowHandle = std::uintptr_t;  // 0 is no window

// The window procedure: window, message, wParam, lParam -> answer.
using WindowProc = std::function<std::intptr_t(WindowHandle, std::uint32_t, std::uintptr_t, std::intptr_t)>;

// Result codes of the message functions.
inline constexpr int kMsgOk = 0;
inline constexpr int kMsgTimedOut = -1;    // the window's thread did not answer in time
inline constexpr int kMsgNoWindow = -2;    // no such window, or it was destroyed before answering

enum class LatePolicy : std::uint8_t { Abandon, DeliverLate };

// A window of the creating thread.  Destroying it (on its thread) drops the messages
// still queued for it; senders waiting for them get kMsgNoWindow.
class MessageWindow {
 public:
  explicit MessageWindow(WindowProc proc);
  ~MessageWindow();
  MessageWindow(const MessageWindow&) = delete;
  MessageWindow& operator=(const MessageWindow&) = delete;

  WindowHandle handle() const noexcept { return handle_; }

 private:
  WindowHandle handle_;
};

// True when the window exists.
bool IsWindow(WindowHandle window);

// Sends and waits for the answer (at most `timeout`).  kMsgOk with *answer set, or
// kMsgTimedOut / kMsgNoWindow with *answer 0.
int SendMessageTimeout(WindowHandle window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam,
                       std::chrono::milliseconds timeout, LatePolicy late, std::intptr_t* answer = nullptr);

// Queues the message behind the window's earlier posts; false when there is no window.
bool PostMessage(WindowHandle window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);

// ---- the calling thread's message handling ----

// Answers every message sent to this thread's windows that is waiting; returns how many.
int ProcessSentMessages();

// Handles what is waiting (sent messages first, then posted ones, including posts queued
// by the procedures meanwhile up to the number waiting at the start); returns how many.
// Stops early when a quit was posted to this thread (see PostQuitMessage).
int PumpMessages();

// Waits up to `timeout` for a message for this thread (sent or posted) without handling
// it; true when one is waiting.
bool WaitForMessage(std::chrono::milliseconds timeout);

// Waits up to `timeout` until at least `sent` sent and `posted` posted messages wait for
// this thread, without handling them; true when they do.  For tests of ordering.
bool WaitForPending(int sent, int posted, std::chrono::milliseconds timeout);

// Handles messages until `done` returns true (checked after each message and when woken)
// or a quit is posted; true when `done` ended it.  For worker threads and tests.
bool RunMessageLoop(const std::function<bool()>& done);

// Asks the loop of the thread that owns `window` to end; RunMessageLoop returns false
// and PumpMessages stops.  The request stays set until ResetQuit on that thread.
void PostQuitMessage(WindowHandle window);
bool QuitRequested();  // for the calling thread
void ResetQuit();

// The calling thread's wake-up hook: called (on the sending thread) whenever a message is
// queued for this thread.  The Qt adapter uses it to schedule PumpMessages on its loop.
void SetThreadWakeHook(std::function<void()> hook);

// A lock whose waiters keep answering messages sent to their windows: a thread that waits
// for a session's lock never blocks a holder that is sending to it.  Recursive for the
// thread that holds it.
class MessageAwareLock {
 public:
  MessageAwareLock();
  ~MessageAwareLock();
  MessageAwareLock(const MessageAwareLock&) = delete;
  MessageAwareLock& operator=(const MessageAwareLock&) = delete;

  void lock();
  bool try_lock();
  void unlock();
  bool HeldByThisThread() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace vel
