/*
 * Chooses a drive for an install by grouping fixed drives by physical disk, classifying each disk
 * as solid-state or not, and running a four-rung ladder over the two lists. DriveMap's constructor
 * maps disk numbers to letters. The first call to either list accessor classifies all disks once
 * through AddDisk, which keeps NTFS or ReFS drives that are not on USB and have more than
 * kLeastFreeBytes free. ChooseDisk sorts both lists and returns the first rung that finds a drive;
 * GetDiskInfoForDrive also reports where one given letter stands.
 */
#include "base/disk_choice.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "base/disk.h"
#include "base/text_conv.h"

namespace base {

using platform::WString;

namespace {

constexpr uint64_t kEnoughMb = 20480;
constexpr uint64_t kLeastFreeBytes = 1048575;  // up to this, a drive is not usable

WString Letter(char16_t letter) { return WString(1, letter); }

// The first entry other than C, else C, meeting the free-space floor.
std::optional<DriveEntry> FirstNonCThenC(const std::vector<DriveEntry>& list, uint64_t floor_mb, bool* is_c) {
  // There are two passes: the first takes only non-C entries and the second only C. Within a pass,
  // list order decides, which after ChooseDisk's sort means the most free space first.
  for (bool want_c : {false, true}) {
    for (const DriveEntry& entry : list) {
      if ((entry.letter == u'C') == want_c && entry.free_mb >= floor_mb) {
        *is_c = want_c;
        return entry;
      }
    }
  }
  return std::nullopt;
}

std::optional<DriveEntry> FindLetter(const std::vector<DriveEntry>& list, char16_t letter) {
  for (const DriveEntry& entry : list) {
    if (entry.letter == letter) return entry;
  }
  return std::nullopt;
}

}  // namespace

DriveMap::DriveMap() {
  const uint32_t mask = platform::GetLogicalDrives();
  // Bit 0 is A and bit 3 is D.
  for (uint32_t bit = 0; bit < 32 && mask != 0; ++bit) {
    if (!(mask & (1u << bit))) continue;
    char16_t letter = static_cast<char16_t>(u'A' + bit);
    if (platform::GetDriveType(Letter(letter) + u":") != platform::kDriveFixed) continue;
    // The volume is opened for read and write to ask for its device number. A drive that can't be
    // opened or answered is left out of every list.
    auto volume = platform::OpenDevice(u"\\\\.\\" + Letter(letter) + u":", platform::kGenericRead | platform::kGenericWrite);
    if (!volume) continue;
    auto disk = platform::QueryDeviceNumber(*volume);
    if (!disk) continue;
    disks_[*disk].push_back(letter);
  }
}

void DriveMap::ClassifyDisks() {
  // The flag is set before the walk, so a second call does nothing even if the first found no
  // disks.
  if (classified_) return;
  classified_ = true;
  for (const auto& [number, letters] : disks_) {
    auto disk = platform::OpenDevice(Utf8ToWide(fmt::format("\\\\?\\PhysicalDrive{}", number)), 0);
    if (!disk) continue;
    AddDisk(number, IsSolidStateDisk(*disk));
  }
}

void DriveMap::AddDisk(uint32_t disk_number, bool solid_state) {
  auto it = disks_.find(disk_number);
  if (it == disks_.end()) return;
  for (char16_t letter : it->second) {
    if (IsUsbDrive(letter) || !IsNtfsOrRefs(letter)) continue;
    auto space = platform::GetDiskFreeSpace(Letter(letter) + u":");
    // free_mb is the byte count shifted right by 20 and rounded down, so 1048576 bytes, the
    // smallest amount allowed, counts as 1 MB.
    if (!space || space->free_to_caller <= kLeastFreeBytes) continue;
    (solid_state ? solid_state_ : other_).push_back({letter, space->free_to_caller >> 20});
  }
}

const std::vector<DriveEntry>& DriveMap::solid_state_drives() {
  ClassifyDisks();
  return solid_state_;
}

const std::vector<DriveEntry>& DriveMap::other_drives() {
  ClassifyDisks();
  return other_;
}

DiskChoice ChooseDisk(std::vector<DriveEntry>& solid_state, std::vector<DriveEntry>& other) {
  if (solid_state.empty() && other.empty()) return {u'C', 0, 0, kDiskKindNone};
  // Sorts by free space, largest first; the stable sort keeps ascending letter order within a disk
  // and disk order across disks for equal values.
  auto by_free = [](const DriveEntry& a, const DriveEntry& b) { return a.free_mb > b.free_mb; };
  std::stable_sort(solid_state.begin(), solid_state.end(), by_free);
  std::stable_sort(other.begin(), other.end(), by_free);

  struct Rung {
    const std::vector<DriveEntry>* list;
    uint64_t floor_mb;
    int32_t strategy;  // for a drive other than C; C gets the next number
    int32_t kind;
  };
  // The lists are tried solid-state before other and the 20480 MB floor before none, so C on solid
  // state with 25000 MB beats D on another disk with 90000 MB, giving strategy 2. The rungs with
  // floor 0 take whatever remains.
  const Rung rungs[] = {
      {&solid_state, kEnoughMb, 1, kDiskKindSolidState},
      {&other, kEnoughMb, 3, kDiskKindOther},
      {&solid_state, 0, 5, kDiskKindSolidState},
      {&other, 0, 7, kDiskKindOther},
  };
  for (const Rung& rung : rungs) {
    bool is_c = false;
    if (auto entry = FirstNonCThenC(*rung.list, rung.floor_mb, &is_c)) {
      return {entry->letter, rung.strategy + (is_c ? 1 : 0), entry->free_mb, rung.kind};
    }
  }
  return {u'C', 0, 0, kDiskKindNone};  // not reached: a non-empty list always answers the last rungs
}

DiskChoice EnumerateDisks() {
  DriveMap map;
  std::vector<DriveEntry> solid_state = map.solid_state_drives();
  std::vector<DriveEntry> other = map.other_drives();
  return ChooseDisk(solid_state, other);
}

std::pair<DiskChoice, DiskChoice> GetDiskInfoForDrive(char16_t letter) {
  DriveMap map;
  std::vector<DriveEntry> solid_state = map.solid_state_drives();
  std::vector<DriveEntry> other = map.other_drives();
  DiskChoice expected = ChooseDisk(solid_state, other);
  DiskChoice actual{u'C', 0, 0, kDiskKindNone};
  // The solid-state list is searched first. A letter in neither list (unusable, absent or
  // lower-case) leaves actual as C with kind none.
  if (auto entry = FindLetter(solid_state, letter)) {
    actual = {letter, kStrategyGivenDrive, entry->free_mb, kDiskKindSolidState};
  } else if (auto other_entry = FindLetter(other, letter)) {
    actual = {letter, kStrategyGivenDrive, other_entry->free_mb, kDiskKindOther};
  }
  return {expected, actual};
}

}  // namespace base
