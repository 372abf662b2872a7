/*
 * Collects one DisplayAdapterInfo per display device the platform reports, in its order. Each
 * holds the description, a vendor code, the four-digit VEN_ and DEV_ groups of the device's first
 * hardware id, and the DriverDate and DriverVersion values read under the registry class key the
 * device's driver names. GetGpuListText joins these into one line per adapter.
 */
#include "probe/display_adapters.h"

#include <regex>

#include "base/registry.h"
#include "base/text_conv.h"
#include "platform/hardware/display_devices.h"

using platform::WString;
using platform::WStringView;

namespace probe {

namespace {

constexpr char16_t kClassKey[] = u"SYSTEM\\CurrentControlSet\\Control\\Class\\";

// Group 1 of the first match of `pattern` in the hardware id; empty when there is none.
WString FirstGroup(WStringView hardware_id, const char* pattern) {
  // std::regex works on narrow strings, so the id goes through UTF-8 and the group comes back
  // wide; "PCI\VEN_1234&DEV_ABCD" gives "1234" for VEN_ and "ABCD" for DEV_.
  const std::string id = base::WideToUtf8(hardware_id);
  std::smatch match;
  if (!std::regex_search(id, match, std::regex(pattern))) return {};
  return base::Utf8ToWide(match[1].str());
}

}  // namespace

// Checks run in this order, and the first word found anywhere in the id, case-sensitively, picks
// the code; 0 when none is found.
int32_t VendorCodeOfHardwareId(WStringView hardware_id) {
  auto has = [&](const char16_t* word) { return hardware_id.find(word) != WStringView::npos; };
  if (has(u"VEN_10DE")) return 3;
  if (has(u"VEN_1002")) return 2;
  if (has(u"VEN_8086")) return 1;
  if (has(u"VEN_5143") || has(u"VEN_QCOM")) return 4;
  return 0;
}

std::vector<DisplayAdapterInfo> EnumerateDisplayAdapters() {
  std::vector<DisplayAdapterInfo> adapters;
  std::optional<std::vector<platform::DisplayDevice>> devices = platform::GetDisplayDevices();
  // No device list gives an empty vector.
  if (!devices) return adapters;
  for (const platform::DisplayDevice& device : *devices) {
    DisplayAdapterInfo info;
    info.description = device.description.value_or(WString());
    // Only the first hardware id is used; without one, the vendor code and ids keep their
    // defaults.
    if (device.hardware_ids && !device.hardware_ids->empty()) {
      const WString& id = device.hardware_ids->front();
      info.vendor_code = VendorCodeOfHardwareId(id);
      info.device_id = FirstGroup(id, "DEV_([0-9A-Fa-f]{4})");
      info.vendor_id = FirstGroup(id, "VEN_([0-9A-Fa-f]{4})");
    }
    if (device.driver) {
      const WString key = kClassKey + *device.driver;
      // A missing value reads as empty.
      info.driver_date = base::reg::GetString(base::reg::Hive::kLocalMachine, key, u"DriverDate", u"");
      info.driver_version = base::reg::GetString(base::reg::Hive::kLocalMachine, key, u"DriverVersion", u"");
    }
    adapters.push_back(std::move(info));
  }
  return adapters;
}

WString GetGpuListText() {
  WString text;
  for (const DisplayAdapterInfo& adapter : EnumerateDisplayAdapters()) {
    // The newline goes only between entries, so an adapter without a driver date reads "name()",
    // and no adapters give an empty text.
    if (!text.empty()) text += u"\n";
    text += adapter.description + u"(" + adapter.driver_date + u")";
  }
  return text;
}

}  // namespace probe
