/*
 * Fills the environment record sent with service requests. Machine facts are gathered once into
 * g_static_info. Each GetEnvInfo call copies them and overwrites the installation part: versions,
 * channel, virtualization state, region, pre-download switch, whether the store process runs, and
 * the install and launch times. ResetStaticEnvInfoForTesting drops the cached part, so the next
 * call gathers it again.
 */
#include "common/env_info_source.h"

#include <algorithm>

#include "base/disk.h"
#include "base/machine_info.h"
#include "base/once_value.h"
#include "base/process.h"
#include "base/product_env.h"
#include "base/registry.h"
#include "base/text_conv.h"
#include "common/client_settings.h"
#include "common/vorla_zuno.h"
#include "platform/files/file_info.h"
#include "probe/graphic_info_detector.h"
#include "probe/vt_driver_probe.h"
#include "platform/core/machine_root.h"

using platform::WString;

namespace common {

namespace {

constexpr uint64_t kUnixEpochInFileTime = 116444736000000000ull;  // 1970-01-01 in 100 ns units since 1601
constexpr uint64_t kFileTimeUnitsPerSecond = 10000000ull;
constexpr char16_t kStoreProcess[] = u"Tessaro.exe";

// Filled by MakeStaticEnvInfo on the first Get and reused afterwards until
// ResetStaticEnvInfoForTesting.
base::OnceValue<data::EnvInfo> g_static_info;

data::EnvInfo MakeStaticEnvInfo() {
  data::EnvInfo info;
  const base::MachineInfo& machine = base::GetMachineInfo();
  info.cpu_core_number = machine.logical_processors;
  info.physical_memory = machine.memory_gib;
  info.architecture = machine.architecture;
  info.architecture_machine = machine.native_architecture;
  info.cpu_vendor = machine.cpu_vendor;
  info.cpu_model = machine.cpu_brand;
  info.system_version = machine.os_version;
  info.locale = base::WideToUtf8(base::GetUserLocaleName());
  info.max_disk_size = base::FindBestInstallDrive().free;
  probe::GraphicInfoDetector& graphics = probe::GraphicInfoDetector::GetInstance();
  // The vendor and renderer are read only after this wait, so the first gathering may block on the
  // graphics detector.
  graphics.WaitForOpenglInfo();
  info.graphics_vendor = graphics.vendor_class;
  info.graphics_model = graphics.opengl_renderer;
  info.guid = vorla_zuno::VorlaZuno::GetZuno32();
  return info;
}

// Windows 7 takes its own path. There, a CPU whose support check is not 1 gives 0; otherwise a
// driver probe, built once on first use, answers. Other systems report availability directly.
int32_t VtState() {
  if (!base::IsWindows7()) return base::IsVirtualizationAvailable();
  if (base::CpuSupportsVirtualization() != 1) return 0;
  static probe::VtDriverProbe probe;
  return probe.GetVtState();
}

// The install folder's creation time in seconds since 1970. The file time is universal time, so
// it converts without the time zone (a local-time round trip would be an hour off in summer).
uint64_t InstallTime() {
  const WString path = base::MultiInst::Instance().GetInstallPath(false);
  if (path.empty()) return 0;
  const platform::Result<platform::FileAttributeData> found = platform::GetFileAttributesEx(path);
  // A failed read, or a creation time before 1970, gives 0, which also keeps the unsigned
  // subtraction from wrapping. Example: a creation_time of 116444736000000000 + 36000000000 gives
  // 3600.
  if (!found.ok() || found->creation_time < kUnixEpochInFileTime) return 0;
  return (found->creation_time - kUnixEpochInFileTime) / kFileTimeUnitsPerSecond;
}

// Only a to z change, so the bytes of multi-byte UTF-8 characters pass through untouched.
std::string UpperAscii(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
  return text;
}

}  // namespace

const data::EnvInfo& BuildStaticEnvInfo() { return g_static_info.Get(MakeStaticEnvInfo); }

data::EnvInfo GetEnvInfo() {
  // One report of the environment sees one description of the machine.
  platform::MachineDescriptionHold hold;
  // A copy of the cached machine part; the fields below are overwritten on each call.
  data::EnvInfo info = BuildStaticEnvInfo();
  const base::MultiInst& env = base::MultiInst::Instance();
  info.udex_version = base::WideToUtf8(env.GetComponentVersion(base::kComponentBox));
  info.velmora_version = base::WideToUtf8(env.GetComponentVersion(base::kComponentApplication));
  info.client_type = env.GetClientType();
  info.oem_type = 0;
  info.hyperv_state = base::IsHyperVPresent();
  info.image_version = base::WideToUtf8(env.GetComponentVersion(base::kComponentImage));
  info.main_version = base::WideToUtf8(env.GetMainVersion());
  info.media_channel = std::to_string(env.GetChannelId());
  info.vt_state = VtState();
  // The login fields are left empty in every record built here.
  info.login_openid.clear();
  info.login_type.clear();
  info.vorla = vorla_zuno::VorlaZuno::GetZuno40();
  info.region = UpperAscii(base::WideToUtf8(base::GetUserCountryCode()));
  info.is_auto_pre_download = GetPreDownloadSwitch();
  // 1 when a process named Tessaro.exe is found, else 0.
  info.is_open_market = base::FindProcessIdByName(kStoreProcess) != 0 ? 1 : 0;
  info.zqv_install_time = InstallTime();
  info.zqv_open_time = env.GetAppStoreLaunchTime();
  return info;
}

void ResetStaticEnvInfoForTesting() { g_static_info.Reset(); }

}  // namespace common
