/*
 * Tests disk choice on machines described through a temporary machine root. It covers which fixed
 * drives the drive map keeps and on which list, the rungs EnumerateDisks climbs to pick an install
 * drive, the stable in-place sort in ChooseDisk, and how GetDiskInfoForDrive reports a given drive
 * beside the chosen one. Each choice carries a letter, a strategy rung, free MB and a kind. In
 * these cases, 1 goes with solid-state and 2 with hard disk.
 */
#include "base/disk_choice.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/base/drive_fixture.h"

namespace base {

using testing_support::DescribeDrives;
using testing_support::MB;
using testing_support::TempMachineRoot;
using json = nlohmann::json;

namespace {

// Merges the extra drive fields with the drive kind and free MB. The kind and space given here
// overwrite the same keys in more.
json Ssd(uint64_t free_mb, json more = json::object()) {
  more.update({{"solid_state", true}, {"free_mb", free_mb}});
  return more;
}
json Hdd(uint64_t free_mb, json more = json::object()) {
  more.update({{"solid_state", false}, {"free_mb", free_mb}});
  return more;
}

void ExpectChoice(const DiskChoice& got, char16_t letter, int32_t strategy, uint64_t free, int32_t kind) {
  EXPECT_EQ(got.letter, letter);
  EXPECT_EQ(got.strategy, strategy);
  EXPECT_EQ(got.free, free);
  EXPECT_EQ(got.kind, kind);
}

}  // namespace

// Every rung of the ladder on a described machine, through the drive map.
TEST(EnumerateDisks, EachRungOfTheLadder) {
  struct Case {
    const char* name;
    json drives;
    char16_t letter;
    int32_t strategy;
    uint64_t free;
    int32_t kind;
  };
  // When nothing is usable, the result is C with strategy, free and kind all 0. Rung 3 needs at
  // least 20480 MB, so a 20479 MB solid-state drive falls through to the 20480 MB hard disk.
  const Case cases[] = {
      {"none usable", {{"C", Ssd(900, {{"file_system", "FAT32"}})}, {"D", Ssd(900, {{"bus", "usb"}})}}, u'C', 0, 0, 0},
      {"1: solid-state non-C before C, even with less space",
       {{"C", Ssd(30000, {{"disk", 0}})}, {"E", Ssd(25000, {{"disk", 0}})}}, u'E', 1, 25000, 1},
      {"2: solid-state C before a bigger hard disk", {{"C", Ssd(100000)}, {"D", Hdd(500000)}}, u'C', 2, 100000, 1},
      {"2: the other solid-state drive is under the limit",
       {{"C", Ssd(50000)}, {"D", Ssd(10000)}, {"E", Hdd(300000)}}, u'C', 2, 50000, 1},
      {"3: the limit is at least 20480", {{"D", Ssd(20479)}, {"E", Hdd(20480)}}, u'E', 3, 20480, 2},
      {"4: hard-disk C with enough", {{"C", Hdd(50000)}, {"D", Hdd(100)}, {"E", Ssd(100)}}, u'C', 4, 50000, 2},
      {"5: only a small solid-state D", {{"D", Ssd(5000)}}, u'D', 5, 5000, 1},
      {"6: only a small solid-state C", {{"C", Ssd(5000)}, {"D", Hdd(1000)}}, u'C', 6, 5000, 1},
      {"7: small hard disks, non-C first", {{"C", Hdd(5000)}, {"D", Hdd(1000)}}, u'D', 7, 1000, 2},
      {"8: only C on a hard disk", {{"C", Hdd(1000)}}, u'C', 8, 1000, 2},
      {"largest non-C first", {{"D", Ssd(30000)}, {"E", Ssd(40000)}, {"F", Ssd(35000)}}, u'E', 1, 40000, 1},
      {"equal space on one disk: lower letter",
       {{"D", Ssd(30000, {{"disk", 5}})}, {"E", Ssd(30000, {{"disk", 5}})}}, u'D', 1, 30000, 1},
      {"equal space on two disks: lower disk number",
       {{"D", Ssd(30000, {{"disk", 9}})}, {"E", Ssd(30000, {{"disk", 1}})}}, u'E', 1, 30000, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempMachineRoot root;
    DescribeDrives(root, c.drives);
    ExpectChoice(EnumerateDisks(), c.letter, c.strategy, c.free, c.kind);
  }
}

// Which drives reach the two lists, and with what free MB.
TEST(DriveMap, KeepsOnlyUsableFixedDrives) {
  TempMachineRoot root;
  // D, one byte under 1 MiB, is dropped, while E at exactly 1 MiB stays with 1 free MB. Removable,
  // FAT32, USB, failing and two-disk volumes are dropped, and a failed disk open removes every
  // drive on that disk from the lists. O, whose solid-state queries all fail, counts as
  // solid-state.
  DescribeDrives(root, {
      {"C", Ssd(40000)},
      {"D", {{"solid_state", false}, {"free_bytes", MB(1) - 1}}},              // under 1 MiB
      {"E", {{"solid_state", false}, {"free_bytes", MB(1)}}},                  // exactly 1 MiB
      {"F", Ssd(900, {{"type", "removable"}})},
      {"G", Ssd(900, {{"file_system", "FAT32"}})},
      {"H", Ssd(900, {{"bus", "usb"}})},
      {"I", Ssd(900, {{"fail", {"open_volume"}}})},
      {"J", Ssd(900, {{"fail", {"device_number"}}})},
      {"K", Ssd(900, {{"disk", {30, 31}}})},                                   // a volume over two disks
      {"L", Ssd(900, {{"fail", {"free_space"}}})},
      {"M", Hdd(700, {{"disk", 20}})},
      {"N", Ssd(800, {{"disk", 20}, {"fail", {"open_disk"}}})},               // the whole disk drops out
      {"O", {{"free_mb", 600}, {"disk", 21}, {"fail", {"trim", "seek_penalty", "ata"}}}},  // no answer: SSD
  });
  DriveMap map;
  // Joins the letters of a list in order, so each list's order is checked as well.
  auto letters = [](const std::vector<DriveEntry>& list) {
    std::u16string out;
    for (const DriveEntry& e : list) out += e.letter;
    return out;
  };
  EXPECT_EQ(letters(map.solid_state_drives()), u"CO");
  EXPECT_EQ(letters(map.other_drives()), u"E");
  EXPECT_EQ(map.other_drives()[0].free_mb, 1u);
  EXPECT_EQ(map.solid_state_drives()[0].free_mb, 40000u);
  // Disk 20 keeps both letters even though neither drive reaches a list, while the two-disk volume
  // K enters no disk.
  EXPECT_EQ(map.disks().at(20), (std::vector<char16_t>{u'M', u'N'}));
  EXPECT_EQ(map.disks().count(30), 0u);
  EXPECT_EQ(map.disks().count(31), 0u);
}

TEST(DriveMap, ClassifiesOnceAndOnlyItsOwnDisks) {
  TempMachineRoot root;
  DescribeDrives(root, {{"C", Ssd(40000)}, {"D", Hdd(50000, {{"disk", 7}})}});
  DriveMap map;
  // Classifying twice must not add the drives twice.
  map.ClassifyDisks();
  map.ClassifyDisks();
  EXPECT_EQ(map.solid_state_drives().size(), 1u);
  EXPECT_EQ(map.other_drives().size(), 1u);
  // A disk the map does not know adds nothing.
  map.AddDisk(99, true);
  EXPECT_EQ(map.solid_state_drives().size(), 1u);
}

TEST(ChooseDisk, SortsTheListsStablyInPlace) {
  std::vector<DriveEntry> solid = {{u'D', 100}, {u'E', 300}, {u'F', 100}, {u'C', 300}};
  std::vector<DriveEntry> other;
  // Both 300 MB drives come before both 100 MB ones, and ties keep their input order, giving ECDF.
  // E wins on rung 5.
  ExpectChoice(ChooseDisk(solid, other), u'E', 5, 300, 1);
  std::u16string order;
  for (const DriveEntry& e : solid) order += e.letter;
  EXPECT_EQ(order, u"ECDF");

  std::vector<DriveEntry> none;
  // Two empty lists give the no-choice result: C, 0, 0, 0.
  ExpectChoice(ChooseDisk(none, other), u'C', 0, 0, 0);
}

TEST(GetDiskInfoForDrive, TellsWhereTheGivenDriveStands) {
  struct Case {
    const char* name;
    char16_t letter;
    char16_t actual_letter;
    int32_t actual_strategy;
    uint64_t actual_free;
    int32_t actual_kind;
  };
  const Case cases[] = {
      {"on a solid-state disk", u'E', u'E', 10, 25000, 1},
      {"on a hard disk", u'F', u'F', 10, 300000, 2},
      {"the chosen drive itself", u'C', u'C', 10, 100000, 1},
      {"a USB drive", u'D', u'C', 0, 0, 0},
      {"lower case finds nothing", u'e', u'C', 0, 0, 0},
      {"no such drive", u'Q', u'C', 0, 0, 0},
  };
  TempMachineRoot root;
  DescribeDrives(root, {{"C", Ssd(100000)}, {"D", Ssd(500000, {{"bus", "usb"}})}, {"E", Ssd(25000)}, {"F", Hdd(300000)}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // expected is the machine's choice in every case, E on rung 1. actual is the asked drive with
    // strategy 10, or the no-choice result for a USB, lower-case or unknown letter.
    auto [expected, actual] = GetDiskInfoForDrive(c.letter);
    ExpectChoice(expected, u'E', 1, 25000, 1);
    ExpectChoice(actual, c.actual_letter, c.actual_strategy, c.actual_free, c.actual_kind);
  }
}

}  // namespace base
