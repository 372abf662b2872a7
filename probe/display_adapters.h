// The machine's display adapters with their drivers, as the system summary lists them.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/core/wide_text.h"

namespace probe {

struct DisplayAdapterInfo {
  int32_t vendor_code = 0;  // 3 NVIDIA, 2 AMD, 1 Intel, 4 Qualcomm, 0 other
  platform::WString description;
  platform::WString driver_date;
  platform::WString driver_version;
  platform::WString device_id;  // the 4 hexadecimal digits after "DEV_" in the hardware id
  platform::WString vendor_id;  // the 4 after "VEN_"
};

// The vendor code of a hardware id: "VEN_10DE" 3, "VEN_1002" 2, "VEN_8086" 1, "VEN_5143" or
// "VEN_QCOM" 4, tested in that order (letter case counts); else 0.
int32_t VendorCodeOfHardwareId(platform::WStringView hardware_id);

// In the system's order; a property the system does not give leaves its fields empty.
std::vector<DisplayAdapterInfo> EnumerateDisplayAdapters();
// "description(driver date)" per adapter, joined by line feeds.
platform::WString GetGpuListText();

}  // namespace probe
