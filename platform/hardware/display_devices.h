// SetupAPI's present devices of the display class {4D36E968-E325-11CE-BFC1-08002BE10318} with the
// three registry properties the probes read. machine.json "display_adapters" describes them:
// [{"description": "...", "hardware_id": "PCI\\VEN_10DE&DEV_1C82..." (or a list), "driver":
// "{4d36e968-e325-11ce-bfc1-08002be10318}\\0000"}] (a property left out fails), or false: the class
// cannot be enumerated. Without it they come from the host's PCI devices.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "platform/core/wide_text.h"

namespace platform {

constexpr char16_t kDisplayClassGuid[] = u"{4d36e968-e325-11ce-bfc1-08002be10318}";

struct DisplayDevice {
  std::optional<WString> description;                // SPDRP_DEVICEDESC
  std::optional<std::vector<WString>> hardware_ids;  // SPDRP_HARDWAREID
  std::optional<WString> driver;                     // SPDRP_DRIVER: the driver's key under the class key
};

// In the system's enumeration order; none when the class cannot be enumerated.
std::optional<std::vector<DisplayDevice>> GetDisplayDevices();

// EnumDisplayDevices without a device name: the description (DeviceString) of display device
// `index`, counted from 0; empty for a device the system gives none; none past the last device or
// when the display class cannot be enumerated.
std::optional<WString> EnumDisplayDeviceString(uint32_t index);

// The host's display controllers (PCI class 0x03) under a PCI devices folder, in address order:
// the hardware id "PCI\VEN_v&DEV_d&SUBSYS_sdsv&REV_r", the description from a pci.ids file (none
// when it lacks the device), and a driver key numbered among the devices that have a driver bound.
std::vector<DisplayDevice> ReadHostDisplayDevices(const std::filesystem::path& pci_devices_dir,
                                                  const std::filesystem::path& pci_ids);

}  // namespace platform
