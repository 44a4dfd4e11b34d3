#include "platform/core/yield.h"

#include <utility>

namespace vel {
namespace {
// Each thread has its own hook: the user-interface thread installs the program's, and long
// work on any other thread (the port's dispatch thread) pumps nothing.
YieldHook& Hook() {
  thread_local YieldHook hook;
  return hook;
}
}  // namespace

void SetYieldHook(YieldHook hook) {
  Hook() = std::move(hook);
  detail::tYieldHookInstalled = static_cast<bool>(Hook());
}

int PumpOneMessage() {
  auto& hook = Hook();
  return hook ? hook() : 0;
}

}  // namespace vel
