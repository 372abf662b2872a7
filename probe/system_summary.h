// The labelled system facts that open a diagnosis: the system's name, processor, board, memory,
// display adapters, OpenGL version, the product's version and folder, and its performance setting.
#pragma once

#include <utility>
#include <vector>

#include "platform/core/wide_text.h"

namespace probe {

// "Microsoft Windows 11 64位 23H2": name from the version numbers, the native architecture, then
// DisplayVersion (else ReleaseId) after a blank.
platform::WString GetWindowsDisplayName();
// The user's PerformanceMode setting (REG_QWORD 0 to 3) as "高", "中", "低" or "自定义"; else empty.
platform::WString GetPerformanceModeText();

using SystemFacts = std::vector<std::pair<platform::WString, platform::WString>>;
// Nine (label, value) pairs in a fixed order.
SystemFacts CollectSystemInfo();

}  // namespace probe
