/*
 * Builds the report parameters that describe this machine and product. InitFixedParams fills a map
 * once, under a hold on the machine description, with hardware, OS, locale, identifiers and power
 * state. InitVolatileParams instead registers getters that the reporter calls later for each
 * event. That lets values such as component versions, screen facts, free memory, graphics details
 * and registry switches reflect the moment of sending. A few getters cache their first result (the
 * CPU instruction mask, the drive storage scan, a non-empty v36 id), and the registry key for the
 * application component is read once, at registration time.
 */
#include "src/report/report_params.h"

#include <cmath>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/disk.h"
#include "base/machine_info.h"
#include "base/process.h"
#include "base/product_env.h"
#include "base/registry.h"
#include "base/strings.h"
#include "base/text_conv.h"
#include "base/xxtea.h"
#include "common/vorla_zuno.h"
#include "common/wifi_helper.h"
#include "platform/hardware/cpuid.h"
#include "platform/hardware/memory_status.h"
#include "platform/hardware/screen.h"
#include "probe/graphic_info_detector.h"
#include "probe/machine_guid.h"
#include "probe/security_software_detector.h"
#include "platform/core/machine_root.h"

using platform::WString;

namespace param {
namespace {

using platform::Hive;

// Used as the registry default, so reading it back means the probe has not stored a value yet.
constexpr int64_t kVirtualizationAbsent = -2;

// A missing value yields an empty string.
std::string ProductKeyString(Hive hive, const char16_t* name) {
  return base::WideToUtf8(
      base::reg::GetString(hive, base::MultiInst::Instance().GetRegKey(base::kComponentProduct), name, u""));
}

std::string ComponentVersion(int32_t type) {
  return base::WideToUtf8(base::MultiInst::Instance().GetComponentVersion(type));
}

// "HyperVState" or "VtState": empty while the probe has stored nothing.
std::string VirtualizationState(const char16_t* name) {
  const auto value = static_cast<int64_t>(
      base::reg::GetQword(Hive::kLocalMachine, base::MultiInst::Instance().GetRegKey(base::kComponentProduct), name,
                          static_cast<uint64_t>(kVirtualizationAbsent)));
  if (value == kVirtualizationAbsent) return "";
  // Only the low 32 bits are kept, read as signed, so a stored 0xFFFFFFFF is sent as "-1" and a
  // stored 1 as "1".
  return std::to_string(static_cast<int32_t>(static_cast<uint32_t>(value)));
}

// The fallback goes through uint64_t and back, so a fallback of -1 for a missing value comes back
// as "-1".
std::string UserQword(const WString& key, const char16_t* name, int64_t fallback) {
  return std::to_string(
      static_cast<int64_t>(base::reg::GetQword(Hive::kCurrentUser, key, name, static_cast<uint64_t>(fallback))));
}

std::string CpuVendorName() {
  const int32_t kind = base::GetCpuVendor().kind;
  // The kind is range-checked before indexing the name table, so any other kind gives "Unknown".
  return kind >= 1 && kind <= 4 ? base::kCpuVendorNames[kind] : "Unknown";
}

std::string MemoryAvailText() {
  const platform::MemoryStatus status = platform::GlobalMemoryStatus();
  if (status.total_physical == 0) return "DEFAULT_VALUE";
  // Shifting by 20 turns bytes into MiB, so 8,589,934,592 free bytes give "8192MB". A zero total
  // is treated as a failed query.
  return std::to_string(status.available_physical >> 20) + "MB";
}

std::string InstallDriveBusType() {
  static std::once_flag once;
  // The storage scan runs once per process, and the bus type is read again on every call.
  std::call_once(once, [] { base::GetInstallDriveStorageInfo(); });
  return std::to_string(base::GetInstallDriveBusType());
}

// The graphics facts cached by the product's other programs; each getter reads one field.
template <typename Field>
std::function<std::string()> Graphics(Field field) {
  return [field] { return probe::GraphicInfoDetector::GetInstance().*field; };
}

}  // namespace

std::string DpiText() {
  const std::string stored = base::WideToUtf8(base::reg::GetString(
      Hive::kCurrentUser, base::MultiInst::Instance().GetRegKey(base::kComponentApplication), u"CurrentDpi", u""));
  // A stored CurrentDpi wins over the live screen value.
  if (!stored.empty()) return stored;
  const std::optional<platform::ScreenFacts> screen = platform::GetScreenFacts();
  // Scale is dpi divided by 96, so 144 gives "1.50". With no screen facts the text is "0.00".
  const float scale = screen ? static_cast<float>(screen->dpi) / 96.0f : 0.0f;
  return fmt::format("{:.2f}", scale);
}

std::string ScreenInchText() {
  const std::optional<platform::ScreenFacts> screen = platform::GetScreenFacts();
  if (!screen) return "-1";
  // The diagonal is in millimetres: 344 by 194 gives about 394.9 mm, which divided by 25.4 is
  // "15.5" inches.
  const double mm = std::sqrt(static_cast<double>(screen->width_mm) * screen->width_mm +
                              static_cast<double>(screen->height_mm) * screen->height_mm);
  return fmt::format("{:.1f}", mm / 25.4);
}

std::string ResolutionText() {
  // With no screen facts the text is "0x0".
  const platform::ScreenFacts screen = platform::GetScreenFacts().value_or(platform::ScreenFacts{0, 0});
  return fmt::format("{}x{}", screen.width, screen.height);
}

uint32_t CpuSpecialInstructions() {
  const platform::CpuidRegisters leaf1 = platform::Cpuid(1);
  const platform::CpuidRegisters leaf7 = platform::Cpuid(7, 0);
  const uint32_t avx = (leaf1.ecx >> 28) & 1;
  const uint32_t avx2 = (leaf7.ebx >> 5) & 1;
  const uint32_t aes = (leaf1.ecx >> 25) & 1;
  const uint32_t movbe = (leaf1.ecx >> 22) & 1;
  // Each flag takes one decimal digit, using CPUID leaf 1 ECX bits 28, 25 and 22 and leaf 7 EBX
  // bit 5. AVX, AVX2 and AES without MOVBE give 111.
  return avx + 10 * avx2 + 100 * aes + 1000 * movbe;
}

// The stored value is decrypted with the machine GUID as key. If either the stored value or the
// GUID is empty, the result is empty.
std::string GetOaid(int32_t kind) {
  const std::string stored = base::MultiInst::Instance().GetDioaValue(kind);
  if (stored.empty()) return "";
  const std::string guid = base::vezk_guid::GetMachineGuid();
  if (guid.empty()) return "";
  return base::XxteaDecryptBase64(guid, stored);
}

void InitFixedParams(report_sdk::SignetParams& params) {
  // The fixed parameters describe one machine: they see one description of it.
  platform::MachineDescriptionHold hold;
  const base::MachineInfo& machine = base::GetMachineInfo();
  params["architecture"] = machine.architecture;
  params["architecture_machine"] = machine.native_architecture;
  params["biz_id"] = "Tessaro";
  // hardware_concurrency may be 0 when the library cannot tell.
  params["cpu_core_number"] = std::to_string(std::thread::hardware_concurrency());
  params["logic_cpu_core_number"] = std::to_string(machine.logical_processors);
  params["windows_manufacturer"] = base::WideToUtf8(
      base::reg::GetString(Hive::kLocalMachine, u"HARDWARE\\DESCRIPTION\\System\\BIOS", u"SystemManufacturer", u""));
  params["vezk_guid"] = base::vezk_guid::GetMachineGuid();
  params["locale"] = base::WideToUtf8(base::GetUserLocaleName());
  params["system_type"] = "windows";
  params["system_version"] = machine.os_version;
  params["physical_memory"] = std::to_string(machine.memory_gib);
  // A new GUID is made each time the fixed parameters are built.
  params["session_id"] = base::CreateGuidString();
  params["install_source"] = ProductKeyString(Hive::kLocalMachine, u"InstallSource");
  params["cpu_vendor"] = CpuVendorName();
  params["cpu_model"] = machine.cpu_brand;
  probe::PowerStatus power;
  probe::GetPowerStatus(power);
  // Having a battery is taken as meaning a laptop.
  params["laptop"] = power.has_battery ? "1" : "0";
  params["ac_status"] = std::to_string(power.ac_line_status);
  params["opengl_demo_enable"] = std::to_string(probe::GetOpenglDemoResult());
  params["image_type"] = std::to_string(base::MultiInst::Instance().GetVirtualDiskInfo());
  params["win_oaid"] = GetOaid(1);
  params["mobile_oaid"] = GetOaid(3);
  params["pc_oaid"] = GetOaid(2);
  params["pc_old_oaid"] = GetOaid(4);
}

void InitVorlaZunoGuid(report_sdk::SignetParamGetters& getters) {
  // The first non-empty id is cached under the mutex. Empty results are not cached, so the id is
  // asked for again on the next event.
  getters["v36"] = [] {
    static std::mutex mutex;
    static std::string cached;
    std::lock_guard<std::mutex> lock(mutex);
    if (cached.empty()) cached = vorla_zuno::VorlaZuno::GetVorlaId();
    return cached;
  };
  // Unlike v36, the machine GUID is read again for every event.
  getters["guid"] = [] { return base::vezk_guid::GetMachineGuid(); };
  getters["zuno40"] = [] { return std::string(); };
  getters["zuno32"] = [] { return std::string(); };
}

void InitVolatileParams(report_sdk::SignetParamGetters& getters) {
  getters["orbitto_version"] = [] { return ComponentVersion(base::kComponentOrbitto); };
  getters["main_version"] = [] { return base::WideToUtf8(base::MultiInst::Instance().GetMainVersion()); };
  getters["udex_version"] = [] { return ComponentVersion(base::kComponentBox); };
  getters["applet_version"] = [] { return ComponentVersion(base::kComponentTzrkRuntime); };
  getters["velmora_version"] = [] { return ComponentVersion(base::kComponentApplication); };
  getters["image_version"] = [] { return ComponentVersion(base::kComponentImage); };
  getters["client_type"] = [] {
    const int32_t type = base::MultiInst::Instance().GetClientType();
    return type == -1 ? std::string() : std::to_string(type);
  };
  getters["hyperv_enable"] = [] { return VirtualizationState(u"HyperVState"); };
  getters["vt_enable"] = [] { return VirtualizationState(u"VtState"); };
  getters["media_channel"] = [] {
    return std::to_string(static_cast<uint32_t>(base::MultiInst::Instance().GetChannelId()));
  };
  getters["dpi"] = DpiText;
  getters["screen_inch"] = ScreenInchText;
  getters["resolution"] = ResolutionText;
  getters["imei"] = [] { return std::string(); };
  getters["login_openid"] = [] { return std::string(); };
  getters["login_type"] = [] { return std::string(); };
  getters["region"] = [] { return std::string("CN"); };
  getters["memory_avail_phys"] = MemoryAvailText;
  getters["graphics_type"] = Graphics(&probe::GraphicInfoDetector::opengl_renderer);
  getters["graphics_vendor"] = Graphics(&probe::GraphicInfoDetector::vendor_class);
  getters["opengl_version"] = Graphics(&probe::GraphicInfoDetector::opengl_version);
  getters["graphics_driver_version"] = Graphics(&probe::GraphicInfoDetector::driver_version);
  getters["graphics_driver_publish_date"] = Graphics(&probe::GraphicInfoDetector::driver_publish_date);
  getters["graphics_card_count"] = [] { return std::to_string(probe::GraphicInfoDetector::GetInstance().card_count); };
  getters["second_graphics_type"] = Graphics(&probe::GraphicInfoDetector::second_renderer);
  getters["second_graphics_vendor"] = Graphics(&probe::GraphicInfoDetector::second_vendor);
  getters["second_graphics_driver_version"] = Graphics(&probe::GraphicInfoDetector::second_driver_version);
  getters["second_graphics_driver_publish_date"] = Graphics(&probe::GraphicInfoDetector::second_driver_publish_date);
  getters["vdi_disc_type"] = [] { return std::to_string(base::GetVdiImageDiscType()); };
  getters["vdi_disk_bus_type"] = InstallDriveBusType;
  getters["cpu_special_instruction"] = [] {
    // A function-local static, so CPUID is queried only on the first call.
    static const uint32_t instructions = CpuSpecialInstructions();
    return std::to_string(instructions);
  };
  getters["security_software_type"] = [] { return std::to_string(probe::SecuritySoftwareDetector::GetType()); };
  InitVorlaZunoGuid(getters);
  // The key is read once here and copied into the two getters below. image_boot_count instead
  // reads its key on every call.
  const WString engine_key = base::MultiInst::Instance().GetRegKey(base::kComponentApplication);
  // A missing value reports "-1", while the other two registry switches default to "0".
  getters["is_system_tray_mode"] = [engine_key] { return UserQword(engine_key, u"is_system_tray_mode", -1); };
  getters["image_boot_count"] = [] { return UserQword(base::MultiInst::Instance().GetEnvKey(), u"ImageBootCount", 0); };
  getters["virtual_engine_type"] = [engine_key] { return UserQword(engine_key, u"VirtualEngineType", 0); };
  getters["wifi"] = common::GetWifiSsidText;
}

}  // namespace param
