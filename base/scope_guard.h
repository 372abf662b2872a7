// Runs a clean-up action when the block that owns the guard is left, normally or by an exception.
#pragma once

#include <functional>

namespace base {

class ScopeGuard {
 public:
  explicit ScopeGuard(std::function<void()> action) : action_(std::move(action)) {}
  // Runs the action once. An exception from the action is logged, not raised: the guard may be
  // ending because of another exception already.
  ~ScopeGuard();

  ScopeGuard(const ScopeGuard&) = delete;
  ScopeGuard& operator=(const ScopeGuard&) = delete;

 private:
  std::function<void()> action_;
};

}  // namespace base
