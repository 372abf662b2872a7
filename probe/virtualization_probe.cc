#include "probe/virtualization_probe.h"

#include <chrono>

#include "base/clock.h"
#include "base/machine_info.h"
#include "base/product_env.h"
#include "base/registry.h"
#include "probe/graphic_info_detector.h"
#include "platform/core/machine_root.h"

using platform::WStringView;

namespace param {
namespace {

constexpr auto kSettleTime = std::chrono::milliseconds(500);

bool WriteState(WStringView name, int32_t state) {
  return base::reg::SetQword(base::reg::Hive::kLocalMachine,
                             base::MultiInst::Instance().GetRegKey(base::kComponentProduct), name,
                             static_cast<uint64_t>(static_cast<int64_t>(state)));
}

}  // namespace

void VirtualizationProbeThread() { VirtualizationProbe(); }

void VirtualizationProbe() {
  base::CurrentClock().SleepFor(kSettleTime);
  if (platform::MachineDescriptionHold hold; !base::IsWindows7()) {
    // The states are read and kept from one description of the machine.
    int32_t hyperv = base::IsHyperVPresent();
    if (hyperv != -1) WriteState(u"HyperVState", hyperv);
    // Hyper-V running, else VMX or SVM enabled by the firmware; -1 for another processor vendor.
    int32_t state = base::IsVirtualizationAvailable();
    if (state != -1) SetVtState(state);
  }
  probe::GraphicInfoDetector::GetInstance().FetchOpenglInfo();
}

bool SetVtState(int32_t state) { return WriteState(u"VtState", state); }

}  // namespace param
