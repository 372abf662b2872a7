// Drives, volumes and the disks under them: file systems, free space, USB and solid-state tests,
// write tests and the best drive for an install. Nothing here logs, throws or keeps state, except
// the install drive's bus type.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/hardware/drives.h"
#include "platform/core/wide_text.h"

namespace base {

// One fixed drive and its fitness for an install.
struct DiskInfo {
  platform::WString root;  // "D:/"
  uint64_t total = 0;
  uint64_t free = 0;  // available to the calling user
  bool system = false;
  bool ssd = false;
  bool usb = false;
  bool enough = false;  // free >= the caller's need
};

struct BestDrive {
  uint64_t free = 0;
  char16_t letter = u'C';
};

bool IsUsbDrive(char16_t letter);
bool CanWriteToDrive(char16_t letter);
std::optional<platform::WString> GetVolumeFileSystem(char16_t letter);
bool IsNtfsOrRefs(char16_t letter);
BestDrive FindBestInstallDrive();

bool IsSolidStateDisk(const platform::Device& disk);
platform::WString GetVolumePhysicalDrivePath(platform::WStringView root);
bool IsSolidStateVolume(platform::WStringView root);
bool IsUsbVolume(platform::WStringView root);
bool IsWindowsDrive(platform::WStringView root);

std::vector<DiskInfo> ListFixedDrives(uint64_t required);

// Sets the bus type (STORAGE_BUS_TYPE) of the drive that holds the product's image folder; 0 when
// it cannot be read. Run once before the value is read.
void GetInstallDriveStorageInfo();
int32_t GetInstallDriveBusType();

}  // namespace base
