// The identity of the machine's physical disks ("\\.\PhysicalDriveN") as the device controls that
// read it answer: ATA IDENTIFY data through SMART or a SCSI miniport, and the storage device
// descriptor. machine.json "disks" describes them; without it they come from the host's block
// devices (sysfs and udev data), which answer the storage query only.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// 256 words; texts sit in words 10-19 (serial), 23-26 (firmware) and 27-46 (model), two
// characters per word with the first in the word's high byte.
using AtaIdentifyData = std::array<uint8_t, 512>;

// SMART_RCV_DRIVE_DATA (IDENTIFY DEVICE) on \\.\PhysicalDrive<drive>. `shared_open` opens the
// drive with delete sharing too, which is the second SMART path; a disk may answer one path and not
// the other.
std::optional<AtaIdentifyData> SmartIdentify(uint32_t drive, bool shared_open);

// IOCTL_SCSI_MINIPORT identify through \\.\Scsi<port>: to a target (0 or 1) of that port.
std::optional<AtaIdentifyData> ScsiMiniportIdentify(uint32_t port, uint32_t target);

// IOCTL_STORAGE_QUERY_PROPERTY (StorageDeviceProperty): the STORAGE_DEVICE_DESCRIPTOR bytes, its
// texts zero-terminated after the fixed part and found through the offset fields (0 = none).
std::optional<std::vector<uint8_t>> QueryStorageDeviceDescriptor(uint32_t drive);

// STORAGE_DEVICE_DESCRIPTOR offsets of the text offset fields.
constexpr size_t kDescriptorVendorIdOffset = 12;
constexpr size_t kDescriptorProductIdOffset = 16;
constexpr size_t kDescriptorProductRevisionOffset = 20;
constexpr size_t kDescriptorSerialNumberOffset = 24;

struct DiskIdentity {
  uint32_t number = 0;  // N of \\.\PhysicalDriveN, and of \\.\ScsiN:
  std::string serial;
  std::string model;
  std::string firmware;
  std::string vendor;
  std::string bus;  // "sata", "nvme", "virtio", "usb", "scsi"...
  // Which identity paths answer: "smart", "smart_shared", "scsi", "storage_query".
  std::vector<std::string> answers;
  uint32_t scsi_target = 0;
};

// The host's disks under a block class folder ("/sys/block") with udev's data folder
// ("/run/udev/data"); tests pass fixture trees. Virtual devices (loop, zram, dm...) and optical
// drives are left out; the rest are numbered in natural name order.
std::vector<DiskIdentity> ReadHostDisks(const std::filesystem::path& block_dir, const std::filesystem::path& udev_dir);

// The machine's disks: machine.json "disks", else the host's.
std::vector<DiskIdentity> MachineDisks();

}  // namespace platform
