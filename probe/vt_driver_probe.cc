#include "probe/vt_driver_probe.h"

#include "base/log.h"

int32_t VtDriverProbe::GetVtState() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ == -2) {
    state_ = -1;
    // The driver probe is not part of this build yet: the probe fails.
    TLOG("vt driver probe not available, state {}", state_);
  }
  return state_;
}
