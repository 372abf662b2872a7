/*
 * Gives the display-class device list, either from machine.json "display_adapters" or from a scan
 * of the host's PCI devices, with GetDisplayDevices choosing on each call. Described turns a JSON
 * entry into the three optional properties. ReadHostDisplayDevices builds them from sysfs numbers,
 * a pci.ids lookup and a running driver count. EnumDisplayDeviceString indexes the resulting list.
 */
#include "platform/hardware/display_devices.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

#include "platform/core/host_facts.h"
#include "platform/core/machine_json.h"

namespace platform {
namespace fs = std::filesystem;
namespace {

constexpr long long kDisplayClass = 0x03;

template <typename... Args>
std::string Format(const char* pattern, Args... args) {
  // snprintf cuts any text past 95 characters.
  char text[96];
  std::snprintf(text, sizeof text, pattern, args...);
  return text;
}

std::optional<WString> TextOf(const nlohmann::json& entry, const char* key) {
  auto it = entry.find(key);
  if (it == entry.end() || !it->is_string()) return std::nullopt;
  return Utf8ToUtf16(it->get<std::string>());
}

DisplayDevice Described(const nlohmann::json& entry) {
  DisplayDevice device;
  // A non-object entry still counts as a device, with every property absent.
  if (!entry.is_object()) return device;
  device.description = TextOf(entry, "description");
  device.driver = TextOf(entry, "driver");
  // A text becomes a one-item list; an array keeps only its texts and may end up empty; any other
  // value leaves the property absent.
  auto ids = entry.find("hardware_id");
  if (ids != entry.end() && ids->is_string()) {
    device.hardware_ids = std::vector<WString>{Utf8ToUtf16(ids->get<std::string>())};
  } else if (ids != entry.end() && ids->is_array()) {
    device.hardware_ids.emplace();
    for (const auto& id : *ids) {
      if (id.is_string()) device.hardware_ids->push_back(Utf8ToUtf16(id.get<std::string>()));
    }
  }
  return device;
}

// The device's name in pci.ids: "vvvv  Vendor" lines, each followed by "\tdddd  Device" lines.
std::optional<std::string> PciDeviceName(const fs::path& pci_ids, unsigned vendor, unsigned device) {
  // A vendor line must start with the four lower-case hex digits and a space, and once inside it
  // the next unindented line ends the search. Lines with two tabs never match the device key. A
  // missing file reads no lines and gives none.
  std::ifstream in(pci_ids);
  const std::string vendor_key = Format("%04x", vendor);
  const std::string device_key = Format("\t%04x", device);
  bool in_vendor = false;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    if (line[0] != '\t') {
      if (in_vendor) return std::nullopt;
      in_vendor = line.rfind(vendor_key, 0) == 0 && line.size() > 4 && line[4] == ' ';
    } else if (in_vendor && line.rfind(device_key, 0) == 0 && line.size() > 5 && line[5] == ' ') {
      size_t name = line.find_first_not_of(' ', 5);
      if (name != std::string::npos) return line.substr(name);
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<DisplayDevice> ReadHostDisplayDevices(const fs::path& pci_devices_dir, const fs::path& pci_ids) {
  std::vector<fs::path> slots;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(pci_devices_dir, ec)) slots.push_back(entry.path());
  std::sort(slots.begin(), slots.end());

  std::vector<DisplayDevice> devices;
  unsigned drivers = 0;
  for (const fs::path& slot : slots) {
    std::optional<long long> pci_class = ReadHostNumber(slot / "class");
    // The class value holds class, subclass and interface; 0x030000 shifted by 16 gives 0x03.
    if (!pci_class || (*pci_class >> 16) != kDisplayClass) continue;
    unsigned vendor = static_cast<unsigned>(ReadHostNumber(slot / "vendor").value_or(0));
    unsigned device_id = static_cast<unsigned>(ReadHostNumber(slot / "device").value_or(0));
    unsigned sub_vendor = static_cast<unsigned>(ReadHostNumber(slot / "subsystem_vendor").value_or(0));
    unsigned sub_device = static_cast<unsigned>(ReadHostNumber(slot / "subsystem_device").value_or(0));
    unsigned revision = static_cast<unsigned>(ReadHostNumber(slot / "revision").value_or(0));
    DisplayDevice device;
    // The subsystem device precedes the subsystem vendor: vendor 0x1043 with device 0x8613 gives
    // SUBSYS_86131043.
    device.hardware_ids = std::vector<WString>{Utf8ToUtf16(Format(
        "PCI\\VEN_%04X&DEV_%04X&SUBSYS_%04X%04X&REV_%02X", vendor, device_id, sub_device, sub_vendor, revision))};
    if (auto name = PciDeviceName(pci_ids, vendor, device_id)) device.description = Utf8ToUtf16(*name);
    // Only devices with a driver link take a number: with drivers on the first and third
    // controllers they get \0000 and \0001, and the second gets no driver key.
    if (fs::exists(slot / "driver", ec)) {
      device.driver = WString(kDisplayClassGuid) + Utf8ToUtf16(Format("\\%04u", drivers++));
    }
    devices.push_back(std::move(device));
  }
  return devices;
}

std::optional<std::vector<DisplayDevice>> GetDisplayDevices() {
  nlohmann::json described = MachineValue("display_adapters");
  // false hides the class; an absent, true or other non-array value falls back to the host.
  if (described.is_boolean() && !described.get<bool>()) return std::nullopt;
  if (!described.is_array()) return ReadHostDisplayDevices("/sys/bus/pci/devices", "/usr/share/misc/pci.ids");
  std::vector<DisplayDevice> devices;
  for (const auto& entry : described) devices.push_back(Described(entry));
  return devices;
}

std::optional<WString> EnumDisplayDeviceString(uint32_t index) {
  std::optional<std::vector<DisplayDevice>> devices = GetDisplayDevices();
  if (!devices || index >= devices->size()) return std::nullopt;
  return (*devices)[index].description.value_or(WString());
}

}  // namespace platform
