// machine.json as anyone who edits the machine's description may leave it: any bytes, then the
// questions the product asks the machine (user, rights, system version and folders, drives and
// volumes, disks, processor, memory, locale, network adapters, WMI, screen and power). A value of
// the wrong kind must be named and left out, never met by a reader that cannot take it. (The
// description may map a drive to any host folder: where files appear is the describer's choice.)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/base_board.h"
#include "base/disk.h"
#include "base/machine_info.h"
#include "fuzz/support/machine_root.h"
#include "platform/core/process_env.h"
#include "platform/core/wide_text.h"
#include "platform/files/file_info.h"
#include "platform/files/known_folders.h"
#include "platform/hardware/cpuid.h"
#include "platform/hardware/disk_ids.h"
#include "platform/hardware/display_devices.h"
#include "platform/hardware/drives.h"
#include "platform/hardware/memory_status.h"
#include "platform/hardware/net_adapters.h"
#include "platform/hardware/power_status.h"
#include "platform/hardware/screen.h"
#include "platform/hardware/security_center.h"
#include "platform/hardware/system_info.h"
#include "platform/hardware/user_locale.h"
#include "probe/system_summary.h"

namespace {

namespace fs = std::filesystem;

void AskTheMachine() {
  (void)platform::UserName();
  (void)platform::IsElevated();
  (void)platform::GetOsVersion();
  (void)platform::TempPathW();
  (void)platform::ExecutablePathW();
  (void)platform::GetWindowsDirectory();
  const uint32_t drives = platform::GetLogicalDrives();
  for (int i = 0; i < 26; ++i) {
    if (!(drives & (1u << i))) continue;
    const platform::WString root = platform::WString(1, static_cast<char16_t>(u'A' + i)) + u":\\";
    (void)platform::GetDriveType(root);
    (void)platform::GetVolumeFileSystemName(root);
    (void)platform::GetDiskFreeSpace(root);
    (void)platform::GetDriveRootAttributes(root);
    (void)base::IsSolidStateVolume(root);
    (void)base::IsUsbVolume(root);
    (void)base::GetVolumePhysicalDrivePath(root);
    (void)platform::GetFileAttributesEx(root + u"Windows");
  }
  (void)base::ListFixedDrives(0);
  (void)base::FindBestInstallDrive();
  (void)platform::MachineDisks();
  for (uint32_t disk = 0; disk < 2; ++disk) {
    (void)platform::SmartIdentify(disk, disk == 1);
    (void)platform::QueryStorageDeviceDescriptor(disk);
  }
  (void)platform::ScsiMiniportIdentify(0, 0);
  (void)base::GetCpuBrand();
  (void)base::GetCpuVendor();
  (void)base::GetOsVersionText();
  (void)base::GetArchitectureName(true);
  (void)base::CpuSupportsVirtualization();
  (void)base::IsHyperVPresent();
  (void)platform::Cpuid(0x80000000u);
  (void)platform::LogicalProcessorCount();
  (void)platform::PhysicallyInstalledMemoryKb();
  (void)platform::TotalPhysicalMemoryBytes();
  (void)platform::GlobalMemoryStatus();
  (void)platform::IsProcessorFeaturePresent(21);
  (void)platform::GetNtVersionNumbers();
  (void)platform::NativeMachine();
  (void)platform::UserLocaleLanguage();
  (void)platform::UserLocaleCountry();
  std::vector<platform::AdapterInfo> adapters;
  (void)platform::GetAdaptersInfo(&adapters);
  if (std::optional<std::vector<uint8_t>> lanas = platform::NetbiosEnumLanas()) {
    for (uint8_t lana : *lanas) (void)platform::NetbiosAdapterAddress(lana);
  }
  for (int csidl : {platform::kCsidlDesktop, platform::kCsidlCommonPrograms, platform::kCsidlAppData,
                    platform::kCsidlProgramFiles}) {
    (void)platform::GetFolderPath(csidl);
  }
  (void)platform::GetDisplayDevices();
  (void)platform::GetScreenFacts();
  (void)platform::GetSystemPowerStatus();
  (void)base::WmiQueryFirstValue(u"SELECT * FROM Win32_BaseBoard", u"Manufacturer");
  (void)platform::wmi::SecurityCenterObjects("AntiVirusProduct");
  (void)probe::CollectSystemInfo();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path& root = fuzz::MachineRoot();
  const fs::path written = root / "machine.json.new";
  FILE* out = std::fopen(written.c_str(), "wb");
  std::fwrite(data, 1, size, out);
  std::fclose(out);
  // A new file each time, so that its change is seen whatever the clock's resolution.
  fs::rename(written, root / "machine.json");
  AskTheMachine();
  return 0;
}
