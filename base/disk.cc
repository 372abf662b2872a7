/*
 * Answers questions about drives through the platform's volume and device calls: a drive's file
 * system, whether it sits on USB or a solid-state disk, whether its root takes a file, and which
 * fixed drive has the most free space. The letter-based functions build "X:\" roots or "\\?\X:"
 * device paths. The root-based functions first map a volume to its "\\.\PhysicalDriveN" path.
 * ListFixedDrives gathers these tests into one DiskInfo per drive. GetInstallDriveStorageInfo
 * stores the install drive's bus type in an atomic that GetInstallDriveBusType reads.
 */
#include "base/disk.h"

#include <atomic>
#include <string>

#include <fmt/format.h>

#include "base/product_env.h"
#include "base/text_conv.h"
#include "platform/core/win_path.h"
#include "platform/core/machine_root.h"

namespace base {

using platform::WString;
using platform::WStringView;

namespace {

std::atomic<int32_t> g_install_drive_bus_type{0};

// Only ASCII a to z are raised; every other unit passes through unchanged.
char16_t UpperLetter(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

WString BackslashRoot(char16_t letter) { return WString(1, letter) + u":\\"; }
WString SlashRoot(char16_t letter) { return WString(1, letter) + u":/"; }

// The write test's file content: the text as UTF-16LE with its terminating zero.
std::string WriteTestBytes() {
  const WString text = u"Velmora\uFF5CPowered by Velmora Engine Technology";
  std::string bytes;
  for (char16_t unit : text) {
    // Low byte first, so each UTF-16 unit becomes two little-endian bytes.
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  bytes.append(2, '\0');
  return bytes;
}

bool QueriesUsbBus(const std::optional<platform::Device>& device) {
  if (!device) return false;
  auto bus = platform::QueryBusType(*device);
  // A device that can't be opened, or whose bus type can't be read, counts as not USB.
  return bus && *bus == platform::kBusTypeUsb;
}

}  // namespace

std::optional<WString> GetVolumeFileSystem(char16_t letter) {
  return platform::GetVolumeFileSystemName(BackslashRoot(letter));
}

bool IsNtfsOrRefs(char16_t letter) {
  // Only upper-case letters pass: a lower-case letter is rejected rather than raised.
  if (letter < u'A' || letter > u'Z') return false;
  auto name = GetVolumeFileSystem(letter);
  if (!name) return false;
  return platform::EqualsNoCase(*name, u"NTFS") || platform::EqualsNoCase(*name, u"ReFS");
}

bool IsUsbDrive(char16_t letter) {
  WString path = u"\\\\?\\" + WString(1, letter) + u":";
  return QueriesUsbBus(platform::OpenDevice(path, platform::kGenericRead));
}

bool CanWriteToDrive(char16_t letter) {
  WString root = BackslashRoot(letter);
  auto attributes = platform::GetDriveRootAttributes(root);
  // Unreadable attributes or a read-only root fail before any file is tried.
  if (!attributes || (*attributes & platform::kFileAttributeReadOnly)) return false;
  return platform::CreateWriteAndRemoveFile(root + u"\\velmora_temp.txt", WriteTestBytes());
}

BestDrive FindBestInstallDrive() {
  // Starts as C with 0 free, which is what is returned when no drive qualifies.
  BestDrive best;
  const uint32_t mask = platform::GetLogicalDrives();
  // Starts at C, so A and B are never considered; bit (letter - 'A') of the mask marks a present
  // drive.
  for (char16_t letter = u'C'; letter <= u'Z'; ++letter) {
    if (!(mask & (1u << (letter - u'A')))) continue;
    WString root = BackslashRoot(letter);
    if (platform::GetDriveType(root) != platform::kDriveFixed || !IsNtfsOrRefs(letter) || IsUsbDrive(letter) ||
        !CanWriteToDrive(letter)) {
      continue;
    }
    auto space = platform::GetDiskFreeSpace(root);
    if (!space) continue;
    // Greater or equal: a later letter wins a tie.
    if (space->free_to_caller >= best.free) best = {space->free_to_caller, letter};
  }
  return best;
}

bool IsSolidStateDisk(const platform::Device& disk) {
  // Starts as solid state. A trim answer sets the value, and a seek penalty or a rotation rate of
  // 2 or more then clears it. A disk that answers none of the three counts as solid state.
  bool solid = true;
  if (auto trim = platform::QueryTrimEnabled(disk)) solid = *trim;
  if (auto seek = platform::QueryIncursSeekPenalty(disk); seek && *seek) solid = false;
  if (auto rate = platform::QueryAtaRotationRate(disk); rate && *rate >= 2) solid = false;
  return solid;
}

WString GetVolumePhysicalDrivePath(WStringView root) {
  if (root.empty()) return {};
  // Only the first character of root is used, so "d:/" and "D:\" both give "\\.\D:".
  WString volume = u"\\\\.\\" + WString(1, UpperLetter(root[0])) + u":";
  auto device = platform::OpenDevice(volume, 0);
  if (!device) return {};
  auto disk = platform::QueryFirstDiskExtent(*device);
  if (!disk) return {};
  // A volume spanning several disks is judged by the disk of its first extent only.
  return Utf8ToWide(fmt::format("\\\\.\\PhysicalDrive{}", *disk));
}

bool IsSolidStateVolume(WStringView root) {
  WString path = GetVolumePhysicalDrivePath(root);
  if (path.empty()) return false;
  auto disk = platform::OpenDevice(path, platform::kGenericRead | platform::kGenericWrite);
  if (!disk) return false;
  // A reported rotation rate settles it; otherwise both other answers must be positive.
  if (auto rate = platform::QueryAtaRotationRate(*disk)) return *rate == 1;
  auto trim = platform::QueryTrimEnabled(*disk);
  auto seek = platform::QueryIncursSeekPenalty(*disk);
  // Unlike IsSolidStateDisk, an unanswered trim or seek question here counts against solid state.
  return trim.value_or(false) && seek.has_value() && !*seek;
}

bool IsUsbVolume(WStringView root) {
  WString path = GetVolumePhysicalDrivePath(root);
  if (path.empty()) return false;
  return QueriesUsbBus(platform::OpenDevice(path, 0));
}

bool IsWindowsDrive(WStringView root) {
  WString windows = platform::GetWindowsDirectory();
  if (windows.empty() || root.empty()) return false;
  // Compares drive letters only, ignoring case.
  return UpperLetter(windows[0]) == UpperLetter(root[0]);
}

std::vector<DiskInfo> ListFixedDrives(uint64_t required) {
  // One listing sees one description of the machine's drives.
  platform::MachineDescriptionHold hold;
  std::vector<DiskInfo> drives;
  const uint32_t mask = platform::GetLogicalDrives();
  // Starts at A, unlike FindBestInstallDrive, and builds roots with a forward slash, such as
  // "D:/".
  for (char16_t letter = u'A'; letter <= u'Z'; ++letter) {
    if (!(mask & (1u << (letter - u'A')))) continue;
    WString root = SlashRoot(letter);
    if (platform::GetDriveType(root) != platform::kDriveFixed || !IsNtfsOrRefs(letter)) continue;
    auto space = platform::GetDiskFreeSpace(root);
    if (!space) continue;
    DiskInfo info;
    info.root = root;
    info.total = space->total;
    info.free = space->free_to_caller;
    info.system = IsWindowsDrive(root);
    info.ssd = IsSolidStateVolume(root);
    info.usb = IsUsbVolume(root);
    // free is in bytes available to the caller, so required must be given in bytes.
    info.enough = info.free >= required;
    drives.push_back(std::move(info));
  }
  return drives;
}

void GetInstallDriveStorageInfo() {
  // Only the first character of the image folder's root name is kept, to build the "\\.\X:" volume
  // path.
  const WString root = platform::winpath::RootName(MultiInst::Instance().GetComponentDir(kComponentImage, false));
  std::optional<platform::Device> device;
  if (!root.empty()) {
    device = platform::OpenDevice(u"\\\\.\\" + root.substr(0, 1) + u":", platform::kGenericRead | platform::kGenericWrite);
  }
  std::optional<uint32_t> bus = device ? platform::QueryBusType(*device) : std::nullopt;
  // 0 stands for every failure: an empty root, a device that can't be opened, or an unanswered bus
  // query.
  g_install_drive_bus_type = bus ? static_cast<int32_t>(*bus) : 0;
}

int32_t GetInstallDriveBusType() { return g_install_drive_bus_type.load(); }

}  // namespace base
