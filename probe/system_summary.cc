/*
 * Gathers the labelled facts of a diagnosis summary from the version numbers, the registry, WMI,
 * the memory status and the graphics detector. CollectSystemInfo calls each helper in a fixed
 * order. The helpers here give empty text instead of failing, so a missing fact still keeps its
 * pair, only with a blank value.
 */
#include "probe/system_summary.h"

#include <fmt/format.h>

#include "base/base_board.h"
#include "base/product_env.h"
#include "base/registry.h"
#include "base/text_conv.h"
#include "platform/hardware/memory_status.h"
#include "platform/hardware/system_info.h"
#include "probe/display_adapters.h"
#include "probe/graphic_info_detector.h"

using platform::WString;
using platform::WStringView;

namespace probe {

namespace {

constexpr char16_t kCurrentVersionKey[] = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr char16_t kCommonSettingsKey[] = u"SOFTWARE\\Quillon\\Tessaro\\Settings\\Common";
// Builds from 22000 up still report major version 10, so the build decides between 10 and 11.
constexpr uint32_t kFirstWindows11Build = 22000;
constexpr int kGibShift = 30;

WString WindowsName(uint32_t major, uint32_t minor, uint32_t build) {
  // Build 19045 gives "10"; build 22631 gives "11".
  if (major == 10) return build >= kFirstWindows11Build ? u"11" : u"10";
  // Any other major version leaves the name empty, so the text becomes "Microsoft Windows "
  // followed by the suffixes.
  if (major != 6) return u"";
  switch (minor) {
    case 3: return u"8.1";
    case 2: return u"8";
    case 1: return u"7";
    default: return u"";
  }
}

// The text property of the first object; empty for none or another type.
WString WmiText(WStringView query, WStringView property) {
  std::optional<platform::wmi::Variant> value = base::WmiQueryFirstValue(query, property);
  if (!value || value->type != platform::wmi::Variant::Type::kText) return u"";
  return value->text;
}

WString MemoryText() {
  platform::MemoryStatus memory = platform::GlobalMemoryStatus();
  if (memory.total_physical == 0) return u"";
  // Available memory rounds down and total memory rounds up. 15.85 GiB total shows as 16GB, and
  // 6.5 GiB available shows as 6GB.
  uint64_t available_gib = memory.available_physical >> kGibShift;
  uint64_t total_gib = (memory.total_physical + (1ull << kGibShift) - 1) >> kGibShift;
  return base::Utf8ToWide(fmt::format("{}GB（可用）/ {}GB（总内存）", available_gib, total_gib));
}

}  // namespace

WString GetWindowsDisplayName() {
  uint32_t major = 0, minor = 0, build = 0;
  if (std::optional<platform::NtVersionNumbers> v = platform::GetNtVersionNumbers()) {
    major = v->major;
    minor = v->minor;
    // Only the low 16 bits of the build are used.
    build = v->build & 0xFFFF;
  }
  WString text = u"Microsoft Windows " + WindowsName(major, minor, build);
  uint16_t architecture = platform::SystemInfoArchitecture();
  // Any other architecture adds no suffix.
  if (architecture == platform::kArchitectureAmd64) text += u" 64位";
  if (architecture == platform::kArchitectureIntel) text += u" 32位";
  WString display_version =
      base::reg::GetString(base::reg::Hive::kLocalMachine, kCurrentVersionKey, u"DisplayVersion", u"");
  WString release_id = base::reg::GetString(base::reg::Hive::kLocalMachine, kCurrentVersionKey, u"ReleaseId", u"");
  // When both registry values are empty, the text ends in a blank.
  return text + u" " + (display_version.empty() ? release_id : display_version);
}

WString GetPerformanceModeText() {
  platform::RegKey key;
  if (!key.Open(base::reg::Hive::kCurrentUser, kCommonSettingsKey, platform::kKeyRead | platform::kKeyWow64_64Key)
           .ok()) {
    return u"";
  }
  uint32_t type = 0;
  std::vector<uint8_t> data;
  // The value must be a QWORD of exactly 8 bytes; anything else gives empty text.
  if (!key.ReadValue(u"PerformanceMode", &type, &data).ok() || type != platform::kRegQword || data.size() != 8) {
    return u"";
  }
  uint64_t mode = 0;
  // Bytes are assembled little-endian: 02 followed by seven zero bytes gives 2, shown as "低".
  for (int i = 7; i >= 0; --i) mode = (mode << 8) | data[i];
  static const char16_t* const kTexts[] = {u"高", u"中", u"低", u"自定义"};
  // Values 4 and above give empty text.
  return mode < 4 ? kTexts[mode] : u"";
}

SystemFacts CollectSystemInfo() {
  base::MultiInst& product = base::MultiInst::Instance();
  return {
      {u"操作系统", GetWindowsDisplayName()},
      {u"CPU型号", WmiText(u"SELECT * FROM Win32_Processor", u"Name")},
      {u"主板", WmiText(u"SELECT * FROM Win32_BaseBoard", u"Product")},
      {u"内存", MemoryText()},
      {u"显卡型号", GetGpuListText()},
      {u"OpenGL版本", base::Utf8ToWide(GraphicInfoDetector::GetInstance().opengl_version)},
      {u"QuillonTessaro版本", product.GetMainVersion()},
      {u"QuillonTessaro路径", product.GetComponentVersionDir(base::kComponentApplication, false)},
      {u"性能配置", GetPerformanceModeText()},
  };
}

}  // namespace probe
