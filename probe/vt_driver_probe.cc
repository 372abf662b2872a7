/*
 * Asks the product's kernel driver for the virtualization state and caches the answer per object.
 * GetVtState serialises callers with the mutex and runs Probe once. Probe first removes any
 * leftover service, then checks the driver file, creates or opens the service and starts it. It
 * then queries the device, stores VtState through param::SetVtState and removes the service again.
 */
#include "probe/vt_driver_probe.h"

#include "base/log.h"
#include "base/product_env.h"
#include "base/scope_guard.h"
#include "base/system_helpers.h"
#include "base/text_conv.h"
#include "platform/files/code_trust.h"
#include "platform/core/win_error.h"
#include "platform/hardware/info_driver.h"
#include "platform/registry/services.h"
#include "probe/virtualization_probe.h"

using platform::WString;

namespace probe {

namespace {

constexpr char16_t kServiceName[] = u"GET_VT";
constexpr char16_t kDebugPrivilege[] = u"SeDebugPrivilege";
constexpr uint32_t kErrorIoPending = 997;

}  // namespace

int32_t VtDriverProbe::GetVtState() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Every outcome, -1 included, is cached, so this object never retries a failed probe.
  if (state_ != -2) return state_;
  state_ = -1;
  state_ = Probe();
  return state_;
}

int32_t VtDriverProbe::Probe() {
  const WString folder = base::MultiInst::Instance().GetComponentVersionDir(base::kComponentApplication, false);
  if (folder.empty()) return -1;
  const WString driver = folder + u"\\" + platform::kInfoDriverImage;

  base::SetPrivilege(true, kDebugPrivilege);
  // The guard drops the debug privilege on every return path below.
  base::ScopeGuard drop_privilege([] { base::DisablePrivilege(kDebugPrivilege); });
  // Removing first clears a service that an earlier probe left behind after failing to open the
  // device.
  base::RemoveGetVtService();
  if (platform::OpenServiceManager() != 0) return -1;
  // The driver runs in the kernel: one that someone else could have replaced is not loaded.
  if (!platform::IsTrustedCodeFile(driver)) {
    TLOG("vt driver {} may be replaced by another user, not loaded", base::WideToUtf8(driver));
    return -1;
  }
  platform::ServiceConfig config{kServiceName, kServiceName, platform::kServiceKernelDriver,
                                 platform::kServiceDemandStart, platform::kServiceErrorIgnore, driver};
  uint32_t created = platform::CreateService(config);
  // An existing service, or the pending-I/O code, is used once it can be opened.
  if (created == platform::kErrorServiceExists || created == kErrorIoPending) {
    if (platform::OpenService(kServiceName) != 0) return -1;
  } else if (created != 0) {
    return -1;
  }
  uint32_t started = platform::StartService(kServiceName);
  // A service that is already running counts as started.
  if (started != 0 && started != platform::kErrorServiceAlreadyRunning) return -1;

  platform::Result<platform::InfoDriver> device = platform::OpenInfoDriver(platform::kInfoDriverDevice);
  // The service stays behind; the next probe removes it first.
  if (!device.ok()) return -1;
  uint32_t answer = 0;
  platform::InfoDriverControl(*device, platform::kIoctlVirtualizationState, platform::kVirtualizationQueryWord, &answer);
  // Any other answer becomes -1, and it is stored as VtState all the same.
  int32_t state = answer == platform::kVirtualizationEnabled ? 1 : answer == platform::kVirtualizationDisabled ? 0 : -1;
  param::SetVtState(state);
  base::RemoveGetVtService();
  return state;
}

}  // namespace probe
