// The service control manager over a service table kept in the registry store, as Windows keeps it:
// HKLM\SYSTEM\CurrentControlSet\Services\<name> with "Type", "Start", "ErrorControl" (REG_DWORD),
// "ImagePath" (REG_EXPAND_SZ) and "DisplayName" (REG_SZ). Whether a service runs is kept in the
// machine root's services/ folder. Nothing is loaded or run on the host: a service is its record.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/core/wide_text.h"

namespace platform {

constexpr uint32_t kServiceKernelDriver = 0x01;
constexpr uint32_t kServiceWin32OwnProcess = 0x10;
constexpr uint32_t kServiceDemandStart = 3;
constexpr uint32_t kServiceErrorIgnore = 0;

constexpr uint32_t kErrorServiceNotActive = 1062;

struct ServiceConfig {
  WString name;
  WString display_name;
  uint32_t type = kServiceWin32OwnProcess;
  uint32_t start_type = kServiceDemandStart;
  uint32_t error_control = kServiceErrorIgnore;
  WString binary_path;
};

struct ServiceEntry {
  ServiceConfig config;
  bool running = false;
};

// Every call returns a Windows error number. The manager (and every service through it) is opened
// for all access, which a process that is not elevated is refused (5); the admin tool may.
uint32_t OpenServiceManager();
// 1073 when a service of that name exists (names compared without regard to case); 123 for a name
// that is empty or holds a backslash.
uint32_t CreateService(const ServiceConfig& config);
// 1060 when there is no such service.
uint32_t OpenService(WStringView name);
// 1056 when it runs already.
uint32_t StartService(WStringView name);
// The stop control: 1062 when it does not run.
uint32_t StopService(WStringView name);
// Removes the service's record and run state.
uint32_t DeleteService(WStringView name);

// The services of the table, in name order.
std::vector<ServiceEntry> ListServices();

}  // namespace platform
