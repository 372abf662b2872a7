// The virtualization state as the product's kernel driver reports it, probed at most once.
#pragma once

#include <cstdint>
#include <mutex>

class VtDriverProbe {
 public:
  // 1 virtualization on, 0 off, -1 the probe failed. The first call probes; later calls return
  // the cached state.
  int32_t GetVtState();

 private:
  std::mutex mutex_;
  int32_t state_ = -2;  // not probed yet
};
