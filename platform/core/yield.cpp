#include "platform/core/yield.h"

#include <utility>

namespace vel {
namespace {
YieldHook& Hook() {
  static YieldHook hook;
  return hook;
}
}  // namespace

void SetYieldHook(YieldHook hook) { Hook() = std::move(hook); }

int PumpOneMessage() {
  auto& hook = Hook();
  return hook ? hook() : 0;
}

}  // namespace vel
