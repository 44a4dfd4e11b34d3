#include "platform/msg/message.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace vel {
namespace {

// One mutex guards every queue, window entry, message state and lock state: the sums of
// work under it are tiny, and one mutex leaves no room for lost wake-ups between them.
std::mutex& M() {
  static std::mutex m;
  return m;
}

struct ThreadQueue;

struct SentMsg {
  enum State { Pending, Running, Done, Abandoned, Dropped };
  WindowHandle window = 0;
  std::uint32_t message = 0;
  std::uintptr_t wParam = 0;
  std::intptr_t lParam = 0;
  State state = Pending;
  std::intptr_t answer = 0;
  std::weak_ptr<ThreadQueue> sender;
};

struct PostedMsg {
  WindowHandle window;
  std::uint32_t message;
  std::uintptr_t wParam;
  std::intptr_t lParam;
};

struct ThreadQueue {
  std::condition_variable cv;
  std::deque<std::shared_ptr<SentMsg>> sent;
  std::deque<PostedMsg> posted;
  bool quit = false;
  bool closed = false;  // its thread has ended
  std::function<void()> wakeHook;
};

struct WindowEntry {
  std::weak_ptr<ThreadQueue> owner;
  std::shared_ptr<WindowProc> proc;
};

std::map<WindowHandle, WindowEntry>& Windows() {
  static std::map<WindowHandle, WindowEntry> w;
  return w;
}
WindowHandle g_nextWindow = 0x100;

void FinishLocked(const std::shared_ptr<SentMsg>& s, SentMsg::State st, std::intptr_t answer) {
  s->state = st;
  s->answer = answer;
  if (auto q = s->sender.lock()) q->cv.notify_all();
}

// The calling thread's queue.  When the thread ends, whoever still waits for an answer
// from it gets none, and its windows take no more messages.
struct QueueHolder {
  std::shared_ptr<ThreadQueue> q = std::make_shared<ThreadQueue>();
  ~QueueHolder() {
    std::lock_guard lock(M());
    for (auto& s : q->sent)
      if (s->state == SentMsg::Pending) FinishLocked(s, SentMsg::Dropped, 0);
    q->sent.clear();
    q->posted.clear();
    q->closed = true;
    q->wakeHook = nullptr;
  }
};

const std::shared_ptr<ThreadQueue>& CurrentQueue() {
  thread_local QueueHolder holder;
  return holder.q;
}

// The live queue that owns a window, or null (called with the lock held).
std::shared_ptr<ThreadQueue> OwnerOf(WindowHandle w) {
  auto& ws = Windows();
  auto it = ws.find(w);
  if (it == ws.end()) return nullptr;
  auto q = it->second.owner.lock();
  return (q && !q->closed) ? q : nullptr;
}

// Wakes the owner of a queue after something was queued for it (call without the lock).
void Wake(const std::shared_ptr<ThreadQueue>& q, const std::function<void()>& hook) {
  q->cv.notify_all();
  if (hook) hook();
}

std::shared_ptr<WindowProc> ProcOf(WindowHandle w) {
  auto& ws = Windows();
  auto it = ws.find(w);
  return it == ws.end() ? nullptr : it->second.proc;
}

// Answers one waiting sent message of the calling thread; false when none waits.
bool AnswerOne(std::unique_lock<std::mutex>& lock, ThreadQueue& me) {
  while (!me.sent.empty()) {
    auto s = me.sent.front();
    me.sent.pop_front();
    if (s->state != SentMsg::Pending) continue;  // abandoned by its sender
    auto proc = ProcOf(s->window);
    if (!proc) {
      FinishLocked(s, SentMsg::Dropped, 0);
      continue;
    }
    s->state = SentMsg::Running;
    lock.unlock();
    const std::intptr_t answer = (*proc)(s->window, s->message, s->wParam, s->lParam);
    lock.lock();
    FinishLocked(s, SentMsg::Done, answer);
    return true;
  }
  return false;
}

}  // namespace

MessageWindow::MessageWindow(WindowProc proc) {
  auto me = CurrentQueue();
  std::lock_guard lock(M());
  handle_ = g_nextWindow++;
  Windows()[handle_] = WindowEntry{me, std::make_shared<WindowProc>(std::move(proc))};
}

MessageWindow::~MessageWindow() {
  std::lock_guard lock(M());
  auto& ws = Windows();
  auto it = ws.find(handle_);
  if (it == ws.end()) return;
  if (auto q = it->second.owner.lock()) {
    for (auto& s : q->sent)
      if (s->window == handle_ && s->state == SentMsg::Pending) FinishLocked(s, SentMsg::Dropped, 0);
    q->posted.erase(std::remove_if(q->posted.begin(), q->posted.end(),
                                   [&](const PostedMsg& p) { return p.window == handle_; }),
                    q->posted.end());
  }
  ws.erase(it);
}

bool IsWindow(WindowHandle window) {
  std::lock_guard lock(M());
  return OwnerOf(window) != nullptr;
}

int SendMessageTimeout(WindowHandle window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam,
                       std::chrono::milliseconds timeout, LatePolicy late, std::intptr_t* answer) {
  if (answer) *answer = 0;
  auto me = CurrentQueue();
  std::unique_lock lock(M());
  auto owner = OwnerOf(window);
  if (!owner) return kMsgNoWindow;
  if (owner == me) {
    // Same thread: a direct call, as the window's own thread would make it.
    auto proc = ProcOf(window);
    lock.unlock();
    const std::intptr_t a = (*proc)(window, message, wParam, lParam);
    if (answer) *answer = a;
    return kMsgOk;
  }
  auto s = std::make_shared<SentMsg>();
  s->window = window;
  s->message = message;
  s->wParam = wParam;
  s->lParam = lParam;
  s->sender = me;
  owner->sent.push_back(s);
  auto hook = owner->wakeHook;
  lock.unlock();
  Wake(owner, hook);
  lock.lock();

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (s->state == SentMsg::Done) {
      if (answer) *answer = s->answer;
      return kMsgOk;
    }
    if (s->state == SentMsg::Dropped) return kMsgNoWindow;
    // Keep answering what others send to this thread while waiting.
    if (AnswerOne(lock, *me)) continue;
    if (std::chrono::steady_clock::now() >= deadline) {
      if (s->state == SentMsg::Pending && late == LatePolicy::Abandon) s->state = SentMsg::Abandoned;
      return kMsgTimedOut;
    }
    me->cv.wait_until(lock, deadline);
  }
}

bool PostMessage(WindowHandle window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
  std::unique_lock lock(M());
  auto owner = OwnerOf(window);
  if (!owner) return false;
  owner->posted.push_back({window, message, wParam, lParam});
  auto hook = owner->wakeHook;
  lock.unlock();
  Wake(owner, hook);
  return true;
}

int ProcessSentMessages() {
  auto me = CurrentQueue();
  std::unique_lock lock(M());
  int n = 0;
  while (AnswerOne(lock, *me)) ++n;
  return n;
}

int PumpMessages() {
  auto me = CurrentQueue();
  std::unique_lock lock(M());
  int n = 0;
  while (AnswerOne(lock, *me)) ++n;
  std::size_t budget = me->posted.size();
  while (budget-- > 0 && !me->posted.empty() && !me->quit) {
    PostedMsg p = me->posted.front();
    me->posted.pop_front();
    auto proc = ProcOf(p.window);
    if (proc) {
      lock.unlock();
      (*proc)(p.window, p.message, p.wParam, p.lParam);
      lock.lock();
      ++n;
    }
    // Sent messages go ahead of the next posted one.
    while (AnswerOne(lock, *me)) ++n;
  }
  return n;
}

bool WaitForMessage(std::chrono::milliseconds timeout) {
  auto me = CurrentQueue();
  std::unique_lock lock(M());
  return me->cv.wait_for(lock, timeout, [&] { return !me->sent.empty() || !me->posted.empty() || me->quit; }) &&
         (!me->sent.empty() || !me->posted.empty());
}

bool WaitForPending(int sent, int posted, std::chrono::milliseconds timeout) {
  auto me = CurrentQueue();
  std::unique_lock lock(M());
  return me->cv.wait_for(lock, timeout, [&] {
    int s = 0;
    for (auto& m : me->sent) s += m->state == SentMsg::Pending ? 1 : 0;
    return s >= sent && static_cast<int>(me->posted.size()) >= posted;
  });
}

bool RunMessageLoop(const std::function<bool()>& done) {
  auto me = CurrentQueue();
  for (;;) {
    if (done && done()) return true;
    {
      std::unique_lock lock(M());
      if (me->quit) return false;
      if (AnswerOne(lock, *me)) continue;
      if (!me->posted.empty()) {
        PostedMsg p = me->posted.front();
        me->posted.pop_front();
        auto proc = ProcOf(p.window);
        lock.unlock();
        if (proc) (*proc)(p.window, p.message, p.wParam, p.lParam);
        continue;
      }
      // Nothing waits: sleep until something is queued.  `done` may depend on state other
      // threads change without messaging us, so wake now and then to look again.
      me->cv.wait_for(lock, std::chrono::milliseconds(50),
                      [&] { return !me->sent.empty() || !me->posted.empty() || me->quit; });
    }
  }
}

void PostQuitMessage(WindowHandle window) {
  std::unique_lock lock(M());
  auto owner = OwnerOf(window);
  if (!owner) return;
  owner->quit = true;
  auto hook = owner->wakeHook;
  lock.unlock();
  Wake(owner, hook);
}

bool QuitRequested() {
  auto me = CurrentQueue();
  std::lock_guard lock(M());
  return me->quit;
}

void ResetQuit() {
  auto me = CurrentQueue();
  std::lock_guard lock(M());
  me->quit = false;
}

void SetThreadWakeHook(std::function<void()> hook) {
  auto me = CurrentQueue();
  std::lock_guard lock(M());
  me->wakeHook = std::move(hook);
}

// ---- MessageAwareLock ----

struct MessageAwareLock::State {
  struct Waiter {
    std::shared_ptr<ThreadQueue> queue;
    std::thread::id id;
  };
  std::thread::id owner;
  int count = 0;
  // Waiting threads in the order they came: an unlock hands the lock to the first, so a thread
  // that enters again and again (the dispatch thread of a busy port) cannot starve another.
  std::deque<Waiter> waiters;
};

MessageAwareLock::MessageAwareLock() : s_(std::make_unique<State>()) {}
MessageAwareLock::~MessageAwareLock() = default;

void MessageAwareLock::lock() {
  auto me = CurrentQueue();
  const auto self = std::this_thread::get_id();
  std::unique_lock lock(M());
  if (s_->owner == self) {
    ++s_->count;
    return;
  }
  if (s_->count == 0 && s_->waiters.empty()) {
    s_->owner = self;
    s_->count = 1;
    return;
  }
  s_->waiters.push_back({me, self});
  // Until the lock is handed over (owner is this thread with the count the unlock set, though a
  // message answered meanwhile may have taken it once more and given it back).
  while (s_->owner != self) {
    // The holder may be sending to this thread: answer before sleeping again.
    if (AnswerOne(lock, *me)) continue;
    me->cv.wait(lock);
  }
}

bool MessageAwareLock::try_lock() {
  const auto self = std::this_thread::get_id();
  std::lock_guard lock(M());
  if (s_->owner == self) {
    ++s_->count;
    return true;
  }
  if (s_->count != 0 || !s_->waiters.empty()) return false;
  s_->owner = self;
  s_->count = 1;
  return true;
}

void MessageAwareLock::unlock() {
  std::lock_guard lock(M());
  if (s_->owner != std::this_thread::get_id() || s_->count == 0) return;  // not ours: ignore
  if (--s_->count == 0) {
    if (s_->waiters.empty()) {
      s_->owner = std::thread::id();
      return;
    }
    const State::Waiter next = s_->waiters.front();
    s_->waiters.pop_front();
    s_->owner = next.id;
    s_->count = 1;
    next.queue->cv.notify_all();
  }
}

bool MessageAwareLock::HeldByThisThread() const {
  std::lock_guard lock(M());
  return s_->count > 0 && s_->owner == std::this_thread::get_id();
}

}  // namespace vel
