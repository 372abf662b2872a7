/*
 * Models the virtualization driver's device. OpenInfoDriver checks the name first, then that the
 * driver's service is loaded, then the machine.json switch. InfoDriverControl answers its one
 * request from machine.json or else from the processor's facts. The fixture is read afresh on each
 * call, so a test can change it between calls.
 */
#include "platform/hardware/info_driver.h"

#include "platform/core/machine_json.h"
#include "platform/core/win_error.h"
#include "platform/core/win_path.h"
#include "platform/files/file_info.h"
#include "platform/hardware/cpuid.h"
#include "platform/hardware/system_info.h"
#include "platform/registry/services.h"

namespace platform {
namespace {

nlohmann::json Fixture() {
  nlohmann::json fixture = MachineValue("vt_driver");
  // Anything but an object becomes an empty object, so the value lookups below fall back to their
  // defaults instead of throwing.
  return fixture.is_object() ? fixture : nlohmann::json::object();
}

// The driver is loaded while its service runs from an image file that exists.
bool DriverLoaded() {
  for (const ServiceEntry& service : ListServices()) {
    const ServiceConfig& config = service.config;
    if (!service.running || config.type != kServiceKernelDriver) continue;
    if (!EqualsNoCase(winpath::FileName(config.binary_path), kInfoDriverImage)) continue;
    // A matching running service whose image file is gone does not count; the loop moves on to the
    // next service.
    if (GetFileAttributesEx(config.binary_path).ok()) return true;
  }
  return false;
}

bool VirtualizationUsable() {
  bool vmx = Cpuid(1).ecx & (1u << 5);
  bool svm = Cpuid(0x80000001).ecx & (1u << 2);
  return (vmx || svm) && IsProcessorFeaturePresent(kProcessorFeatureVirtFirmwareEnabled);
}

}  // namespace

Result<InfoDriver> OpenInfoDriver(WStringView path) {
  if (!EqualsNoCase(path, kInfoDriverDevice)) return Result<>::Failure(kErrorFileNotFound, "no such device");
  if (!DriverLoaded()) return Result<>::Failure(kErrorFileNotFound, "the driver is not loaded");
  if (Fixture().value("open", true) == false) {
    return Result<>::Failure(kErrorAccessDenied, "the device's open is switched to fail");
  }
  return InfoDriver();
}

uint32_t InfoDriverControl(const InfoDriver&, uint32_t code, uint32_t input, uint32_t* output) {
  if (code != kIoctlVirtualizationState) return kErrorInvalidFunction;
  if (input != kVirtualizationQueryWord) return kErrorInvalidParameter;
  nlohmann::json answer = Fixture().value("answer", nlohmann::json());
  // Only an integer answer is taken, cast to 32 bits, so -1 becomes 0xFFFFFFFF; any other value
  // falls back to the processor's facts.
  if (answer.is_number_integer()) {
    *output = static_cast<uint32_t>(answer.get<long long>());
  } else {
    *output = VirtualizationUsable() ? kVirtualizationEnabled : kVirtualizationDisabled;
  }
  return 0;
}

}  // namespace platform
