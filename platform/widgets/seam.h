// The one slot per seam through which a test puts its fake in place of the program's own
// implementation: Current() is the installed one, else the fallback.
#pragma once

namespace vel {

template <class T>
class SeamSlot {
 public:
  // The installed object, else `fallback`.
  T& Current(T& fallback) const noexcept { return installed_ ? *installed_ : fallback; }
  T* Installed() const noexcept { return installed_; }
  // Installs `t` (nullptr: back to the fallback); returns the one it replaces.
  T* Install(T* t) noexcept {
    T* old = installed_;
    installed_ = t;
    return old;
  }

 private:
  T* installed_ = nullptr;
};

}  // namespace vel
