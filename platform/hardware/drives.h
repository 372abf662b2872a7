// Drives, volumes and physical disks of the machine, as the drive table of machine.json describes
// them. Facts the table leaves out come from the host (free space from statvfs, disk kind and bus
// from sysfs). Every answer is read afresh, and each query can be made to fail per drive.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files/file_info.h"
#include "platform/core/wide_text.h"

namespace platform {

enum DriveType : uint32_t {
  kDriveUnknown = 0,
  kDriveNoRootDir = 1,
  kDriveRemovable = 2,
  kDriveFixed = 3,
  kDriveRemote = 4,
  kDriveCdrom = 5,
  kDriveRamdisk = 6,
};

// STORAGE_BUS_TYPE numbers.
enum StorageBusType : uint32_t {
  kBusTypeUnknown = 0,
  kBusTypeScsi = 1,
  kBusTypeAtapi = 2,
  kBusTypeAta = 3,
  kBusType1394 = 4,
  kBusTypeSsa = 5,
  kBusTypeFibre = 6,
  kBusTypeUsb = 7,
  kBusTypeRaid = 8,
  kBusTypeIscsi = 9,
  kBusTypeSas = 10,
  kBusTypeSata = 11,
  kBusTypeSd = 12,
  kBusTypeMmc = 13,
  kBusTypeVirtual = 14,
  kBusTypeFileBackedVirtual = 15,
  kBusTypeSpaces = 16,
  kBusTypeNvme = 17,
  kBusTypeScm = 18,
  kBusTypeUfs = 19,
};
// "usb", "sata", "nvme"... or a number in text; none for an unknown name.
std::optional<uint32_t> BusTypeFromName(std::string_view name);
std::string BusTypeName(uint32_t bus);

constexpr uint32_t kFileAttributeReadOnly = 0x1;
constexpr uint32_t kGenericRead = 0x80000000;
constexpr uint32_t kGenericWrite = 0x40000000;

// Bit i stands for the letter 'A' + i.
uint32_t GetLogicalDrives();

// Roots are "X:", "X:\" or "X:/", the letter in either case. An unknown drive or another text
// gives kDriveNoRootDir.
uint32_t GetDriveType(WStringView root);

// The file-system name of the drive's volume ("NTFS", "FAT32"...), or none when it cannot be read.
std::optional<WString> GetVolumeFileSystemName(WStringView root);

struct DiskFreeSpace {
  uint64_t free_to_caller = 0;
  uint64_t total = 0;
  uint64_t total_free = 0;
};
std::optional<DiskFreeSpace> GetDiskFreeSpace(WStringView root);

// Attributes of the drive's root folder (directory, read-only), or none.
std::optional<uint32_t> GetDriveRootAttributes(WStringView root);

// GetWindowsDirectory: machine.json "windows_dir", by default C:\Windows.
WString GetWindowsDirectory();

// A write test: creates the file afresh, never through a link (whatever stood under its name is
// removed first, links included, and the creation is exclusive), writes the bytes in one write and
// removes the file again in every case. True when the file was made and the write succeeded.
bool CreateWriteAndRemoveFile(WStringView windows_path, std::string_view bytes);

// An open storage device: a volume ("\\.\X:", "\\?\X:") or a physical disk ("\\.\PhysicalDriveN",
// "\\?\PhysicalDriveN"). Queries on a volume are answered by the disk under it.
class Device {
 public:
  bool is_volume() const { return letter_ != 0; }
  char16_t letter() const { return letter_; }
  uint32_t disk() const { return disk_; }

 private:
  friend std::optional<Device> OpenDevice(WStringView path, uint32_t access);
  char16_t letter_ = 0;  // upper case; 0 for a physical disk
  uint32_t disk_ = 0;
};

// Opens a device (access 0, kGenericRead or kGenericRead | kGenericWrite: every access is granted);
// none when the device does not exist or its open is switched to fail.
std::optional<Device> OpenDevice(WStringView path, uint32_t access);

// IOCTL_STORAGE_GET_DEVICE_NUMBER: the number of the disk (fails for a volume over several disks).
std::optional<uint32_t> QueryDeviceNumber(const Device& device);
// IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS with room for one extent: the first extent's disk; fails for
// a physical disk and for a volume over several disks.
std::optional<uint32_t> QueryFirstDiskExtent(const Device& device);
// The storage property queries: bus type, TRIM, seek penalty.
std::optional<uint32_t> QueryBusType(const Device& device);
std::optional<bool> QueryTrimEnabled(const Device& device);
std::optional<bool> QueryIncursSeekPenalty(const Device& device);
// ATA IDENTIFY word 217, the nominal media rotation rate (0 not reported, 1 non-rotating).
std::optional<uint16_t> QueryAtaRotationRate(const Device& device);

}  // namespace platform
