// The virtualization state as the product's kernel driver reports it, probed at most once per
// object: the driver is installed as the temporary service "GET_VT", asked through its device, and
// removed again; the answer is stored as VtState.
#pragma once

#include <cstdint>
#include <mutex>

namespace probe {

class VtDriverProbe {
 public:
  // 1 virtualization on, 0 off, -1 the probe failed or the answer was not recognised. The first
  // call probes; later calls return the cached state.
  int32_t GetVtState();

 private:
  int32_t Probe();

  std::mutex mutex_;
  int32_t state_ = -2;  // not probed yet
};

}  // namespace probe
