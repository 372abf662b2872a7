// Picks a drive for an install by the kind of disk under it: solid-state before other, a drive other
// than C before C, and at least 20480 MB free before any free space.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace base {

// A usable drive and its free space in whole MB.
struct DriveEntry {
  char16_t letter = 0;
  uint64_t free_mb = 0;
};

struct DiskChoice {
  uint16_t letter = u'C';
  int32_t strategy = 0;  // the rung that chose it; 10 = where a given drive stands
  uint64_t free = 0;     // MB
  int32_t kind = 0;      // 0 none, 1 solid-state, 2 other
};

constexpr int32_t kDiskKindNone = 0;
constexpr int32_t kDiskKindSolidState = 1;
constexpr int32_t kDiskKindOther = 2;
constexpr int32_t kStrategyGivenDrive = 10;

// The fixed drives grouped by the physical disk under them, and once classified, the usable ones
// sorted into a solid-state and an other list.
class DriveMap {
 public:
  DriveMap();

  // Fills both lists on the first call; later calls do nothing.
  void ClassifyDisks();
  // Appends the usable drives of one disk to one of the lists.
  void AddDisk(uint32_t disk_number, bool solid_state);

  const std::vector<DriveEntry>& solid_state_drives();
  const std::vector<DriveEntry>& other_drives();
  // Disk number -> drive letters in ascending order. Disks are walked in ascending number, which
  // decides the order of drives with equal free space on different disks.
  const std::map<uint32_t, std::vector<char16_t>>& disks() const { return disks_; }

 private:
  std::map<uint32_t, std::vector<char16_t>> disks_;
  std::vector<DriveEntry> solid_state_;
  std::vector<DriveEntry> other_;
  bool classified_ = false;
};

// The ladder. Sorts both lists in place, most free space first (stable).
DiskChoice ChooseDisk(std::vector<DriveEntry>& solid_state, std::vector<DriveEntry>& other);
DiskChoice EnumerateDisks();
// Expected (what the ladder picks) and actual (where the given upper-case letter stands).
std::pair<DiskChoice, DiskChoice> GetDiskInfoForDrive(char16_t letter);

}  // namespace base
