#include "platform/hardware/drives.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <vector>

#include "platform/hardware/host_disk.h"
#include "platform/core/host_path.h"
#include "platform/core/json_value.h"
#include "platform/core/machine_json.h"
#include "platform/core/machine_root.h"
#include "platform/core/unique_fd.h"
#include "platform/core/win_path.h"

namespace platform {
namespace fs = std::filesystem;
using json = nlohmann::json;
namespace {

// STORAGE_BUS_TYPE names, indexed by number.
constexpr std::array<const char*, 20> kBusNames = {
    "unknown", "scsi", "atapi", "ata",     "1394",  "ssa",  "fibre",  "usb",
    "raid",    "iscsi", "sas",  "sata",    "sd",    "mmc",  "virtual", "file_backed_virtual",
    "spaces",  "nvme",  "scm",  "ufs"};

// The entry is a copy, so it outlives the machine description it was read from.
struct Drive {
  char16_t letter;
  json entry;
};

// Only ASCII letters change; other characters pass unchanged and are then rejected by the A-Z
// checks.
char16_t Upper(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

// The drives of the table in letter order; keys that are no letter are ignored.
std::vector<Drive> DriveList() {
  // Keys "c" and "C" both name drive C, and both stay in the list.
  const std::shared_ptr<const Machine> machine = MachineDescription();
  std::vector<Drive> drives;
  const json& table = DescribedValue(*machine, "drives");
  if (!table.is_object()) return drives;
  for (auto& [key, entry] : table.items()) {
    if (key.size() != 1 || !entry.is_object()) continue;
    char16_t letter = Upper(static_cast<char16_t>(key[0]));
    if (letter < u'A' || letter > u'Z') continue;
    drives.push_back({letter, entry});
  }
  std::sort(drives.begin(), drives.end(), [](const Drive& a, const Drive& b) { return a.letter < b.letter; });
  return drives;
}

std::optional<Drive> FindDrive(char16_t letter) {
  letter = Upper(letter);
  for (Drive& drive : DriveList()) {
    if (drive.letter == letter) return drive;
  }
  return std::nullopt;
}

// "X:", "X:\" or "X:/" to the upper-case letter.
std::optional<char16_t> RootLetter(WStringView root) {
  // Accepts exactly "X:" or "X:" plus one separator; "C:\Windows" and "C" give none.
  if (root.size() < 2 || root.size() > 3 || root[1] != u':') return std::nullopt;
  if (root.size() == 3 && !winpath::IsSeparator(root[2])) return std::nullopt;
  char16_t letter = Upper(root[0]);
  if (letter < u'A' || letter > u'Z') return std::nullopt;
  return letter;
}

// The "fail" array names the queries this drive refuses, so ["free_space"] makes GetDiskFreeSpace
// fail; non-text items are ignored.
bool Fails(const Drive& drive, std::string_view what) {
  auto it = drive.entry.find("fail");
  if (it == drive.entry.end() || !it->is_array()) return false;
  return std::any_of(it->begin(), it->end(), [&](const json& v) { return v.is_string() && v.get<std::string>() == what; });
}

// The disks under a drive: "disk" as a number or a list; by default a disk of its own, numbered
// by the letter (A = 0).
std::vector<uint32_t> DisksOf(const Drive& drive) {
  // A number gives that disk and an array its unsigned members. Anything else, or an array without
  // any, falls back to the letter's index, so drive C sits on disk 2.
  const json& disk = drive.entry.contains("disk") ? drive.entry["disk"] : json();
  if (disk.is_number_unsigned()) return {disk.get<uint32_t>()};
  std::vector<uint32_t> disks;
  if (disk.is_array()) {
    for (const json& n : disk) {
      if (n.is_number_unsigned()) disks.push_back(n.get<uint32_t>());
    }
  }
  if (disks.empty()) disks.push_back(drive.letter - u'A');
  return disks;
}

// The result is in letter order, and a drive listing several disks appears for each of them.
std::vector<Drive> DrivesOnDisk(uint32_t disk) {
  std::vector<Drive> on;
  for (Drive& drive : DriveList()) {
    std::vector<uint32_t> disks = DisksOf(drive);
    if (std::find(disks.begin(), disks.end(), disk) != disks.end()) on.push_back(std::move(drive));
  }
  return on;
}

// A drive's folder, when it exists: a drive without its folder has no medium.
std::optional<fs::path> MountedFolder(char16_t letter) {
  auto folder = DriveHostFolder(letter);
  std::error_code ec;
  if (!folder || !fs::is_directory(*folder, ec)) return std::nullopt;
  return folder;
}

// The drives a device's queries are answered from: the volume's own drive, or every drive of the
// physical disk. Empty when the device has gone from the table.
std::vector<Drive> DeviceScope(const Device& device) {
  if (!device.is_volume()) return DrivesOnDisk(device.disk());
  auto drive = FindDrive(device.letter());
  if (!drive) return {};
  return {*drive};
}

bool AnyFails(const std::vector<Drive>& drives, std::string_view what) {
  return std::any_of(drives.begin(), drives.end(), [&](const Drive& d) { return Fails(d, what); });
}

// The disk under a device, when it is one disk.
std::optional<uint32_t> SingleDisk(const Device& device) {
  // A disk device answers its own number even when no drive remains on it; a volume spanning two
  // disks answers none.
  if (!device.is_volume()) return device.disk();
  auto drive = FindDrive(device.letter());
  if (!drive) return std::nullopt;
  std::vector<uint32_t> disks = DisksOf(*drive);
  if (disks.size() != 1) return std::nullopt;
  return disks[0];
}

// The entry of the physical-disk list (machine.json "disks") for a disk number: "number", else the
// position in the list.
json DiskListEntry(uint32_t disk) {
  const std::shared_ptr<const Machine> machine = MachineDescription();
  const json& list = DescribedValue(*machine, "disks");
  if (!list.is_array()) return json::object();
  for (size_t i = 0; i < list.size(); ++i) {
    const json& entry = list[i];
    if (!entry.is_object()) continue;
    // Entries that are not objects still take up an index, so in [1, {...}] the object is disk 1
    // unless it gives "number". An unmatched disk gets an empty object, which leaves its facts to
    // the drives.
    const json& number = entry.contains("number") ? entry["number"] : json(i);
    if (number.is_number_unsigned() && number.get<uint32_t>() == disk) return entry;
  }
  return json::object();
}

// A fact of the disk under a device: the disk's entry in the disk list, else the first drive on
// the disk (letter order) that describes it; "fail" on any drive of the disk makes the query fail.
struct DiskFacts {
  json listed;
  std::vector<Drive> drives;
  const json* Described(const char* key) const {
    // The list entry wins over the drives, and an explicit null counts as not described, so the
    // search goes on.
    if (auto it = listed.find(key); it != listed.end() && !it->is_null()) return &*it;
    for (const Drive& d : drives) {
      auto it = d.entry.find(key);
      if (it != d.entry.end() && !it->is_null()) return &*it;
    }
    return nullptr;
  }
  std::optional<bool> SolidState() const {
    const json* ss = Described("solid_state");
    if (ss && ss->is_boolean()) return ss->get<bool>();
    return std::nullopt;
  }
  HostDiskFacts Host() const {
    // Uses the first drive in letter order whose folder exists; if none exists, the facts are
    // default-constructed.
    for (const Drive& d : drives) {
      if (auto folder = MountedFolder(d.letter)) return HostDiskFactsOf(*folder);
    }
    return {};
  }
};

// Gives none unless the device sits on exactly one disk, that disk has a drive, and no drive on it
// lists `query` in "fail".
std::optional<DiskFacts> DiskFactsFor(const Device& device, std::string_view query) {
  auto disk = SingleDisk(device);
  if (!disk) return std::nullopt;
  DiskFacts facts{DiskListEntry(*disk), DrivesOnDisk(*disk)};
  if (facts.drives.empty() || AnyFails(facts.drives, query)) return std::nullopt;
  return facts;
}

std::optional<uint32_t> ParseDiskNumber(WStringView digits) {
  // At most nine digits keeps the value below 1,000,000,000, inside 32 bits; "007" reads as 7, and
  // a sign or blank fails.
  if (digits.empty() || digits.size() > 9) return std::nullopt;
  uint32_t n = 0;
  for (char16_t c : digits) {
    if (c < u'0' || c > u'9') return std::nullopt;
    n = n * 10 + (c - u'0');
  }
  return n;
}

}  // namespace

// Names match case-insensitively, so "NVMe" gives 17. A text of up to nine digits is taken as the
// number itself, even past the named ones: "42" gives 42.
std::optional<uint32_t> BusTypeFromName(std::string_view name) {
  for (size_t i = 0; i < kBusNames.size(); ++i) {
    if (EqualsNoCase(Utf8ToUtf16(name), Utf8ToUtf16(kBusNames[i]))) return static_cast<uint32_t>(i);
  }
  if (!name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
      name.size() < 10) {
    return static_cast<uint32_t>(std::stoul(std::string(name)));
  }
  return std::nullopt;
}

// Numbers past the table come back in decimal, so BusTypeFromName reads them back.
std::string BusTypeName(uint32_t bus) { return bus < kBusNames.size() ? kBusNames[bus] : std::to_string(bus); }

uint32_t GetLogicalDrives() {
  uint32_t mask = 0;
  // Bit n stands for the n-th letter from A: drives A and C give 0b101 = 5.
  for (const Drive& drive : DriveList()) mask |= 1u << (drive.letter - u'A');
  return mask;
}

uint32_t GetDriveType(WStringView root) {
  auto letter = RootLetter(root);
  if (!letter) return kDriveNoRootDir;
  auto drive = FindDrive(*letter);
  if (!drive) return kDriveNoRootDir;
  // A missing "type" counts as "fixed" and a number is returned as given; any other text or value
  // gives kDriveUnknown.
  const json& type = drive->entry.contains("type") ? drive->entry["type"] : json("fixed");
  if (type.is_number_unsigned()) return type.get<uint32_t>();
  static const std::pair<const char*, uint32_t> kTypes[] = {
      {"fixed", kDriveFixed}, {"removable", kDriveRemovable}, {"remote", kDriveRemote},
      {"cdrom", kDriveCdrom}, {"ramdisk", kDriveRamdisk}};
  for (const auto& [name, value] : kTypes) {
    if (type.is_string() && type.get<std::string>() == name) return value;
  }
  return kDriveUnknown;
}

std::optional<WString> GetVolumeFileSystemName(WStringView root) {
  auto letter = RootLetter(root);
  if (!letter) return std::nullopt;
  auto drive = FindDrive(*letter);
  // A drive whose folder does not exist has no file system to report; "file_system" defaults to
  // NTFS.
  if (!drive || Fails(*drive, "volume_info") || !MountedFolder(*letter)) return std::nullopt;
  return Utf8ToUtf16(JsonText(drive->entry, "file_system", "NTFS"));
}

std::optional<DiskFreeSpace> GetDiskFreeSpace(WStringView root) {
  auto letter = RootLetter(root);
  if (!letter) return std::nullopt;
  auto drive = FindDrive(*letter);
  if (!drive || Fails(*drive, "free_space")) return std::nullopt;
  auto folder = MountedFolder(*letter);
  if (!folder) return std::nullopt;
  DiskFreeSpace space;
  struct statvfs vfs {};
  // Host figures are block counts times the fragment size: 1000 available blocks of 4096 bytes
  // give 4,096,000 bytes free to the caller.
  bool host = ::statvfs(folder->c_str(), &vfs) == 0;
  if (host) {
    space.free_to_caller = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    space.total = static_cast<uint64_t>(vfs.f_blocks) * vfs.f_frsize;
    space.total_free = static_cast<uint64_t>(vfs.f_bfree) * vfs.f_frsize;
  }
  const json& free = drive->entry.contains("free_bytes") ? drive->entry["free_bytes"] : json();
  const json& total = drive->entry.contains("total_bytes") ? drive->entry["total_bytes"] : json();
  // "free_bytes" sets both free figures and "total_bytes" sets the total; without host figures
  // both must be described.
  if (free.is_number_unsigned()) space.free_to_caller = space.total_free = free.get<uint64_t>();
  if (total.is_number_unsigned()) space.total = total.get<uint64_t>();
  if (!host && !(free.is_number_unsigned() && total.is_number_unsigned())) return std::nullopt;
  // The total is raised to at least the free space, so free_bytes 500 over a host total of 100
  // reports 500.
  space.total = std::max(space.total, space.total_free);
  return space;
}

std::optional<uint32_t> GetDriveRootAttributes(WStringView root) {
  auto letter = RootLetter(root);
  if (!letter) return std::nullopt;
  auto drive = FindDrive(*letter);
  if (!drive || Fails(*drive, "attributes")) return std::nullopt;
  auto folder = MountedFolder(*letter);
  if (!folder) return std::nullopt;
  // The root is always a directory. It is read-only when the entry says so or when the host folder
  // is not writable by this process.
  bool read_only = JsonBool(drive->entry, "read_only", false) || ::access(folder->c_str(), W_OK) != 0;
  return kFileAttributeDirectory | (read_only ? kFileAttributeReadOnly : 0u);
}

WString GetWindowsDirectory() { return Utf8ToUtf16(MachineDescription()->windows_dir); }

bool CreateWriteAndRemoveFile(WStringView windows_path, std::string_view bytes) {
  char16_t letter = winpath::DriveLetter(windows_path);
  auto drive = FindDrive(letter);
  // Only a table drive not marked "read_only" takes the file, and its Windows path must map to a
  // host path.
  if (!drive || JsonBool(drive->entry, "read_only", false)) return false;
  auto host = ToHostPath(windows_path);
  if (!host) return false;
  // Whatever stands under the name goes first, so the exclusive creation never meets a link.
  ::unlink(host->c_str());
  bool written = false;
  {
    // The descriptor closes at the end of this block, before the name is removed. Any non-negative
    // write result counts as written, a short write included.
    const UniqueFd fd(::open(host->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) return false;
    written = ::write(fd.get(), bytes.data(), bytes.size()) >= 0;
  }
  ::unlink(host->c_str());
  return written;
}

std::optional<Device> OpenDevice(WStringView path, uint32_t /*access*/) {
  if (path.size() < 4 || path[0] != u'\\' || path[1] != u'\\' || (path[2] != u'.' && path[2] != u'?') ||
      path[3] != u'\\') {
    return std::nullopt;
  }
  WStringView name = path.substr(4);
  Device device;
  constexpr WStringView kPhysical = u"PhysicalDrive";
  // PhysicalDriveN matches case-insensitively and needs a drive on disk N, with no drive on that
  // disk listing "open_disk" in "fail".
  if (name.size() > kPhysical.size() && EqualsNoCase(name.substr(0, kPhysical.size()), kPhysical)) {
    auto number = ParseDiskNumber(name.substr(kPhysical.size()));
    if (!number) return std::nullopt;
    std::vector<Drive> drives = DrivesOnDisk(*number);
    if (drives.empty() || AnyFails(drives, "open_disk")) return std::nullopt;
    device.disk_ = *number;
    return device;
  }
  auto letter = RootLetter(name);
  // A volume name is exactly "X:"; the trailing separator RootLetter accepts is refused here.
  if (!letter || name.size() != 2) return std::nullopt;
  auto drive = FindDrive(*letter);
  if (!drive || Fails(*drive, "open_volume")) return std::nullopt;
  device.letter_ = *letter;
  return device;
}

std::optional<uint32_t> QueryDeviceNumber(const Device& device) {
  std::vector<Drive> scope = DeviceScope(device);
  // A volume spanning several disks passes the scope check yet answers none through SingleDisk.
  if (scope.empty() || AnyFails(scope, "device_number")) return std::nullopt;
  return SingleDisk(device);
}

std::optional<uint32_t> QueryFirstDiskExtent(const Device& device) {
  if (!device.is_volume()) return std::nullopt;
  std::vector<Drive> scope = DeviceScope(device);
  if (scope.empty() || AnyFails(scope, "extents")) return std::nullopt;
  return SingleDisk(device);
}

std::optional<uint32_t> QueryBusType(const Device& device) {
  auto facts = DiskFactsFor(device, "bus");
  if (!facts) return std::nullopt;
  // A described bus must be a number or a name BusTypeFromName knows; any other kind fails instead
  // of falling back to the host.
  if (const json* bus = facts->Described("bus")) {
    if (bus->is_number_unsigned()) return bus->get<uint32_t>();
    if (bus->is_string()) return BusTypeFromName(bus->get<std::string>());
    return std::nullopt;
  }
  return facts->Host().bus;
}

std::optional<bool> QueryTrimEnabled(const Device& device) {
  auto facts = DiskFactsFor(device, "trim");
  if (!facts) return std::nullopt;
  // An explicit "trim" wins, then "solid_state" (a solid-state disk trims), then the host; a
  // non-boolean "trim" fails.
  if (const json* trim = facts->Described("trim")) {
    return trim->is_boolean() ? std::optional<bool>(trim->get<bool>()) : std::nullopt;
  }
  if (auto ss = facts->SolidState()) return *ss;
  return facts->Host().trim;
}

std::optional<bool> QueryIncursSeekPenalty(const Device& device) {
  auto facts = DiskFactsFor(device, "seek_penalty");
  if (!facts) return std::nullopt;
  if (const json* seek = facts->Described("seek_penalty")) {
    return seek->is_boolean() ? std::optional<bool>(seek->get<bool>()) : std::nullopt;
  }
  // A solid-state disk has no seek penalty, and a described rotating one has.
  if (auto ss = facts->SolidState()) return !*ss;
  return facts->Host().seek_penalty;
}

std::optional<uint16_t> QueryAtaRotationRate(const Device& device) {
  auto facts = DiskFactsFor(device, "ata");
  if (!facts) return std::nullopt;
  // A described rotation rate wins; otherwise a solid-state disk reports 1 and a described
  // rotating one 7200.
  if (const json* rate = facts->Described("rotation_rate")) {
    return rate->is_number_unsigned() ? std::optional<uint16_t>(rate->get<uint16_t>()) : std::nullopt;
  }
  // The host cannot be asked for an IDENTIFY; only a described kind answers.
  if (auto ss = facts->SolidState()) return static_cast<uint16_t>(*ss ? 1 : 7200);
  return std::nullopt;
}

}  // namespace platform
