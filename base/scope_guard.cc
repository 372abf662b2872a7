/*
 * Runs the stored action when the guard is destroyed, unless the action is empty. Any exception
 * the action throws is logged instead of leaving the destructor.
 */
#include "base/scope_guard.h"

#include <exception>

#include "base/log.h"

namespace base {

ScopeGuard::~ScopeGuard() {
  if (!action_) return;
  try {
    action_();
  } catch (const std::exception& e) {
    TLOG("clean-up action failed: {}", e.what());
  } catch (...) {
    TLOG("clean-up action failed");
  }
}

}  // namespace base
