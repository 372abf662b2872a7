/*
 * Tests the drive queries in base/disk.h against a described machine. Each test makes a
 * TempMachineRoot, gives its drive letters JSON facts through DescribeDrives, then calls the
 * queries and checks what they report. The facts cover solid-state, bus, file system, free space,
 * disk numbers and a "fail" list that names queries to answer with an error, which is how the
 * error paths are reached. Most drives start from kSsd or kHdd and change single facts with With.
 * A TempMachineRoot lives for one test or one loop case, so no description carries over between
 * them.
 */
#include "base/disk.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "base/product_env.h"
#include "tests/base/drive_fixture.h"

namespace base {

using platform::WString;
using testing_support::DescribeDrives;
using testing_support::MB;
using testing_support::TempMachineRoot;
using json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Base descriptions that most drives start from. The two differ only in the solid-state fact, and
// both sit on a SATA bus.
const json kSsd = {{"solid_state", true}, {"bus", "sata"}};
const json kHdd = {{"solid_state", false}, {"bus", "sata"}};

// Returns a copy of base with the keys of more set over it. json::update replaces top-level keys
// whole, so With(kHdd, {{"bus", "usb"}}) gives solid_state false and bus usb.
json With(json base, const json& more) {
  base.update(more);
  return base;
}

// Reads the whole file as raw bytes. A path that cannot be opened gives an empty string, because
// the stream iterator then starts at its end.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// Six drives go in and three come out. E is not NTFS or ReFS, F is removable and H fails its
// free-space query, so each is dropped. D stays even though it has less than the 20000 MB asked
// for.
TEST(ListFixedDrives, ListsFixedNtfsAndRefsDrivesWithTheirFitness) {
  TempMachineRoot root;
  DescribeDrives(root, {
      {"C", With(kSsd, {{"free_mb", 50000}})},
      {"D", With(kHdd, {{"free_mb", 10000}, {"bus", "usb"}})},            // listed, flagged usb
      {"E", With(kSsd, {{"free_mb", 90000}, {"file_system", "FAT32"}})},  // not NTFS: left out
      {"F", With(kSsd, {{"free_mb", 90000}, {"type", "removable"}})},     // not fixed: left out
      {"G", With(kSsd, {{"free_mb", 30000}, {"file_system", "refs"}, {"disk", {6, 7}}})},  // spans disks
      {"H", With(kSsd, {{"free_mb", 90000}, {"fail", {"free_space"}}})},  // no free space: left out
  });

  // The argument is the space wanted, and each result's enough compares free against it. C with
  // 50000 and G with 30000 pass; D with 10000 does not.
  std::vector<DiskInfo> drives = ListFixedDrives(MB(20000));
  ASSERT_EQ(drives.size(), 3u);

  // Expected facts for each listed drive, in letter order. The roots come back as "X:/" with a
  // forward slash.
  struct Want {
    const char16_t* root;
    uint64_t free_mb;
    bool system, ssd, usb, enough;
  };
  const Want want[] = {
      {u"C:/", 50000, true, true, false, true},
      {u"D:/", 10000, false, false, true, false},
      // A volume over two disks has no physical drive, so neither flag can be set.
      {u"G:/", 30000, false, false, false, true},
  };
  for (size_t i = 0; i < drives.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(drives[i].root, want[i].root);
    EXPECT_EQ(drives[i].free, MB(want[i].free_mb));
    // DescribeDrives sets total_bytes to free plus 1000 MB, so the expected total follows from
    // free_mb.
    EXPECT_EQ(drives[i].total, MB(want[i].free_mb + 1000));
    EXPECT_EQ(drives[i].system, want[i].system);
    EXPECT_EQ(drives[i].ssd, want[i].ssd);
    EXPECT_EQ(drives[i].usb, want[i].usb);
    EXPECT_EQ(drives[i].enough, want[i].enough);
  }
}

// With no free_mb, free and total come from the host, so only their relation can be checked: total
// is above zero and free is no larger.
TEST(ListFixedDrives, TakesFreeSpaceFromTheHostWhenNotDescribed) {
  TempMachineRoot root;
  DescribeDrives(root, {{"C", kSsd}});
  std::vector<DiskInfo> drives = ListFixedDrives(0);
  ASSERT_EQ(drives.size(), 1u);
  EXPECT_GT(drives[0].total, 0u);
  EXPECT_LE(drives[0].free, drives[0].total);
  // Wanting zero bytes is always enough and UINT64_MAX can never be met, so enough flips without
  // knowing the host's numbers.
  EXPECT_TRUE(drives[0].enough);
  EXPECT_FALSE(ListFixedDrives(UINT64_MAX)[0].enough);
}

// IsNtfsOrRefs matches the name in any case but wants exactly NTFS or ReFS, so "NTFS2" fails. A
// failed volume query (G), a letter with no drive (Z) and letters that are not upper case all give
// false.
TEST(DriveTests, FileSystemNamesAndLetters) {
  TempMachineRoot root;
  DescribeDrives(root, {
      {"C", {{"file_system", "ntfs"}}},
      {"D", {{"file_system", "REFS"}}},
      {"E", {{"file_system", "FAT32"}}},
      {"F", {{"file_system", "NTFS2"}}},
      {"G", {{"fail", {"volume_info"}}}},
  });
  struct Case {
    char16_t letter;
    bool ntfs_or_refs;
  };
  const Case cases[] = {{u'C', true}, {u'D', true}, {u'E', false}, {u'F', false},
                        {u'G', false}, {u'Z', false}, {u'c', false}, {u'@', false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<char>(c.letter));
    EXPECT_EQ(IsNtfsOrRefs(c.letter), c.ntfs_or_refs);
  }
  // GetVolumeFileSystem passes the described name through unchanged, case and all. It is empty
  // when the volume query fails or the drive is not described.
  EXPECT_EQ(GetVolumeFileSystem(u'E'), WString(u"FAT32"));
  EXPECT_EQ(GetVolumeFileSystem(u'c'), WString(u"ntfs"));  // only IsNtfsOrRefs refuses lower case
  EXPECT_FALSE(GetVolumeFileSystem(u'G').has_value());
  EXPECT_FALSE(GetVolumeFileSystem(u'Q').has_value());
}

// The two solid-state tests read the same three answers differently: the volume test needs a
// positive answer, the disk test only the absence of a negative one.
TEST(SolidState, VolumeAndDiskTestsOverEachCombinationOfAnswers) {
  // Each case puts the described disk behind drive D as disk 3. disk_test is what IsSolidStateDisk
  // should say for the opened disk, and volume_test is what IsSolidStateVolume should say for D:/.
  struct Case {
    const char* name;
    json disk;
    bool disk_test;
    bool volume_test;
  };
  // The rows fit these rules. The disk test says solid-state unless an answer shows otherwise: a
  // rate above 1, no TRIM or a seek penalty. The volume test needs a rate of 1, or, when ATA
  // fails, TRIM with no seek penalty. So a rate of 0 passes only the disk test. A separate answer
  // such as rate 5400 beats solid_state true.
  const Case cases[] = {
      {"no answer at all", {{"fail", {"trim", "seek_penalty", "ata"}}}, true, false},
      {"spinning, reports its rate", {{"trim", true}, {"seek_penalty", false}, {"rotation_rate", 7200}}, false, false},
      {"non-rotating but no TRIM", {{"trim", false}, {"seek_penalty", false}, {"rotation_rate", 1}}, false, true},
      {"rate not reported", {{"trim", true}, {"seek_penalty", false}, {"rotation_rate", 0}}, true, false},
      {"no ATA, TRIM and no seek penalty", {{"trim", true}, {"seek_penalty", false}, {"fail", {"ata"}}}, true, true},
      {"no ATA, TRIM, seek unknown", {{"trim", true}, {"fail", {"ata", "seek_penalty"}}}, true, false},
      {"no ATA, no TRIM", {{"trim", false}, {"seek_penalty", false}, {"fail", {"ata"}}}, false, false},
      {"no ATA, seek penalty", {{"trim", true}, {"seek_penalty", true}, {"fail", {"ata"}}}, false, false},
      {"described solid-state", {{"solid_state", true}}, true, true},
      {"described hard disk", {{"solid_state", false}}, false, false},
      {"a separate answer overrides the kind", {{"solid_state", true}, {"rotation_rate", 5400}}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempMachineRoot root;
    // D is put on disk 3 so that the device path opened below reaches the same description.
    DescribeDrives(root, {{"C", kSsd}, {"D", With(c.disk, {{"disk", 3}})}});
    auto disk = platform::OpenDevice(u"\\\\?\\PhysicalDrive3", 0);
    ASSERT_TRUE(disk.has_value());
    EXPECT_EQ(IsSolidStateDisk(*disk), c.disk_test);
    EXPECT_EQ(IsSolidStateVolume(u"D:/"), c.volume_test);
  }
}

// Volumes map to disks by their extents. D names disk 0, E spans disks 1 and 4 and so has no
// single path, and F's extent query and H's volume open fail. C, with no disk given, is expected
// on PhysicalDrive2 and is found from a lower-case root with a backslash.
TEST(Volumes, PhysicalDrivePathUsbAndWindowsDrive) {
  TempMachineRoot root;
  DescribeDrives(root, {
      {"C", kSsd},
      {"D", With(kHdd, {{"disk", 0}, {"bus", "usb"}})},
      {"E", With(kSsd, {{"disk", {1, 4}}})},
      {"F", With(kSsd, {{"fail", {"extents"}}})},
      {"G", With(kSsd, {{"fail", {"bus"}}, {"bus", "usb"}})},
      {"H", With(kSsd, {{"fail", {"open_volume"}}})},
  });
  EXPECT_EQ(GetVolumePhysicalDrivePath(u"c:\\"), u"\\\\.\\PhysicalDrive2");
  EXPECT_EQ(GetVolumePhysicalDrivePath(u"D:/"), u"\\\\.\\PhysicalDrive0");
  EXPECT_EQ(GetVolumePhysicalDrivePath(u"E:/"), u"");
  EXPECT_EQ(GetVolumePhysicalDrivePath(u"F:/"), u"");
  EXPECT_EQ(GetVolumePhysicalDrivePath(u"H:/"), u"");
  EXPECT_EQ(GetVolumePhysicalDrivePath(u"Q:/"), u"");
  // An empty root and an undescribed letter both give an empty path rather than an error.
  EXPECT_EQ(GetVolumePhysicalDrivePath(u""), u"");

  // IsUsbDrive takes a letter and IsUsbVolume takes a root. Both answer false rather than fail
  // when the bus or volume query cannot answer.
  EXPECT_TRUE(IsUsbDrive(u'D'));
  EXPECT_TRUE(IsUsbVolume(u"D:/"));
  EXPECT_FALSE(IsUsbDrive(u'C'));
  EXPECT_FALSE(IsUsbVolume(u"C:/"));
  EXPECT_FALSE(IsUsbDrive(u'G'));  // the bus query fails
  EXPECT_FALSE(IsUsbVolume(u"G:/"));
  EXPECT_FALSE(IsUsbDrive(u'H'));  // the volume cannot be opened

  // The Windows drive is matched by letter, in any case and with either slash. Once windows_dir is
  // on d:, D becomes the Windows drive and C stops being one.
  EXPECT_TRUE(IsWindowsDrive(u"C:/"));
  EXPECT_TRUE(IsWindowsDrive(u"c:\\"));
  EXPECT_FALSE(IsWindowsDrive(u"D:/"));
  EXPECT_FALSE(IsWindowsDrive(u""));
  root.DescribeMachine({{"windows_dir", "d:\\Windows"}});
  EXPECT_TRUE(IsWindowsDrive(u"D:/"));
  EXPECT_FALSE(IsWindowsDrive(u"C:/"));
}

// A machine-wide disk list comes before a drive's own facts. An entry with a number matches that
// disk, an entry without one matches by its place in the list, and a disk the list does not cover
// falls back to the drive's description.
TEST(Volumes, TheDiskListDescribesItsDisksFirst) {
  TempMachineRoot root;
  DescribeDrives(root, {{"C", kSsd}, {"F", With(kSsd, {{"disk", 7}})}, {"G", With(kSsd, {{"disk", 1}})}});
  // The first two entries count by place and the third claims disk 7 by number. Disk 1 is
  // therefore B2, which is USB and not solid-state. The third entry does not also stand for disk
  // 2, so C keeps its kSsd facts.
  root.DescribeMachine({{"disks", {{{"serial", "A1"}, {"bus", "sata"}}, {{"serial", "B2"}, {"bus", "usb"}, {"solid_state", false}},
                                   {{"number", 7}, {"bus", "usb"}, {"rotation_rate", 5400}}}}});
  EXPECT_TRUE(IsUsbVolume(u"F:/"));  // disk 7 by its number
  EXPECT_FALSE(IsSolidStateVolume(u"F:/"));
  EXPECT_TRUE(IsUsbVolume(u"G:/"));  // disk 1 by its place in the list
  EXPECT_FALSE(IsSolidStateVolume(u"G:/"));
  EXPECT_FALSE(IsUsbVolume(u"C:/"));  // disk 2 is not listed: the drive describes it
  EXPECT_TRUE(IsSolidStateVolume(u"C:/"));
}

// CanWriteToDrive probes by writing velmora_temp.txt at the drive's root and removing it again. A
// read-only drive, a failing attribute query and an unknown letter all answer false, and the
// read-only folder is left empty.
TEST(CanWriteToDrive, WritesAndRemovesItsProbe) {
  TempMachineRoot root;
  DescribeDrives(root, {{"C", kSsd}, {"D", With(kSsd, {{"read_only", true}})}, {"E", {{"fail", {"attributes"}}}}});
  EXPECT_TRUE(CanWriteToDrive(u'C'));
  EXPECT_FALSE(fs::exists(root.dir() / "drives" / "C" / "velmora_temp.txt"));
  EXPECT_FALSE(CanWriteToDrive(u'D'));
  EXPECT_FALSE(CanWriteToDrive(u'E'));
  EXPECT_FALSE(CanWriteToDrive(u'Q'));
  EXPECT_TRUE(fs::is_empty(root.dir() / "drives" / "D"));
}

// A link already at the probe name must not be followed. Its target keeps its text, and the link
// itself is gone afterwards. symlink_status checks the link, where exists would look through it to
// the target.
TEST(CanWriteToDrive, NeverWritesThroughAPlantedLink) {
  TempMachineRoot root;
  DescribeDrives(root, {{"C", kSsd}});
  fs::path victim = root.dir() / "victim.txt";
  std::ofstream(victim) << "keep";
  fs::path probe = root.dir() / "drives" / "C" / "velmora_temp.txt";
  fs::create_symlink(victim, probe);

  EXPECT_TRUE(CanWriteToDrive(u'C'));
  EXPECT_EQ(ReadFile(victim), "keep");
  EXPECT_FALSE(fs::exists(fs::symlink_status(probe)));
}

// A folder under the probe name makes the probe fail, and the folder is not removed.
TEST(CanWriteToDrive, FailsWhenAFolderHoldsTheName) {
  TempMachineRoot root;
  DescribeDrives(root, {{"C", kSsd}});
  fs::create_directory(root.dir() / "drives" / "C" / "velmora_temp.txt");
  EXPECT_FALSE(CanWriteToDrive(u'C'));
  EXPECT_TRUE(fs::is_directory(root.dir() / "drives" / "C" / "velmora_temp.txt"));
}

// The best drive is the one with the most free space among those that are NTFS or ReFS, fixed, not
// USB, writable, answer a free-space query and are not A or B. A tie goes to the later letter.
TEST(FindBestInstallDrive, PicksTheMostFreeQualifyingDrive) {
  struct Case {
    const char* name;
    json drives;
    uint64_t free_mb;
    char16_t letter;
  };
  // The last two rows show the start value: C with 0 bytes when nothing qualifies. A qualifying
  // drive with 0 free still replaces it, which, like the tie row, fits a greater-or-equal
  // comparison.
  const Case cases[] = {
      {"most free wins", {{"C", With(kSsd, {{"free_mb", 100}})}, {"D", With(kHdd, {{"free_mb", 300}})},
                          {"E", With(kSsd, {{"free_mb", 200}})}}, 300, u'D'},
      {"a tie goes to the later letter", {{"C", With(kSsd, {{"free_mb", 100}})}, {"D", With(kHdd, {{"free_mb", 100}})}},
       100, u'D'},
      {"USB, FAT32, removable, read-only and A/B are passed over",
       {{"A", With(kSsd, {{"free_mb", 900}})},
        {"C", With(kSsd, {{"free_mb", 10}})},
        {"D", With(kHdd, {{"free_mb", 900}, {"bus", "usb"}})},
        {"E", With(kSsd, {{"free_mb", 900}, {"file_system", "exFAT"}})},
        {"F", With(kSsd, {{"free_mb", 900}, {"type", "removable"}})},
        {"G", With(kSsd, {{"free_mb", 900}, {"read_only", true}})},
        {"H", With(kSsd, {{"free_mb", 900}, {"fail", {"free_space"}}})}},
       10, u'C'},
      {"nothing qualifies", {{"C", With(kSsd, {{"free_mb", 900}, {"file_system", "FAT32"}})}}, 0, u'C'},
      {"a drive with nothing free still replaces the start value",
       {{"C", With(kSsd, {{"free_mb", 900}, {"file_system", "FAT32"}})}, {"D", With(kSsd, {{"free_mb", 0}})}}, 0, u'D'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempMachineRoot root;
    DescribeDrives(root, c.drives);
    BestDrive best = FindBestInstallDrive();
    EXPECT_EQ(best.free, MB(c.free_mb));
    EXPECT_EQ(best.letter, c.letter);
    // Every drive that was probed for writing must be left without the probe file.
    for (auto& [letter, facts] : c.drives.items()) {
      EXPECT_FALSE(fs::exists(root.dir() / "drives" / letter / "velmora_temp.txt")) << letter;
    }
  }
}

// GetInstallDriveStorageInfo takes the install path from MultiInst, finds its drive and stores the
// bus type that GetInstallDriveBusType then returns. A failed bus query, a volume that cannot be
// opened, an unknown letter or a path with no letter all store 0.
TEST(GetInstallDriveStorageInfo, BusTypeOfTheImageFoldersDrive) {
  TempMachineRoot root;
  DescribeDrives(root, {
      {"C", kSsd},
      {"D", With(kHdd, {{"bus", "usb"}})},
      {"E", With(kSsd, {{"bus", "nvme"}})},
      {"F", With(kSsd, {{"fail", {"bus"}}})},
      {"G", With(kSsd, {{"fail", {"open_volume"}}})},
  });
  // MultiInst is one instance for the whole process, so the install path set in the loop is what
  // GetInstallDriveStorageInfo reads.
  MultiInst& env = MultiInst::Instance();
  env.Init(u"Tessaro");
  // Each failure follows a success, so a value left from the run before shows.
  struct Case {
    const char16_t* install_path;
    int32_t bus;
  } cases[] = {
      {u"D:\\Tessaro", platform::kBusTypeUsb},
      {u"F:\\Tessaro", 0},                       // the query fails
      {u"e:\\Games\\Tessaro", platform::kBusTypeNvme},
      {u"G:\\Tessaro", 0},                       // the volume cannot be opened
      {u"C:\\Program Files\\Tessaro", platform::kBusTypeSata},
      {u"Q:\\Tessaro", 0},                       // no such drive
      {u"D:\\Tessaro", platform::kBusTypeUsb},
      {u"\\\\server\\share\\Tessaro", 0},     // no drive letter
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.install_path));
    env.SetInstallPath(c.install_path);
    GetInstallDriveStorageInfo();
    EXPECT_EQ(GetInstallDriveBusType(), c.bus);
  }
  EXPECT_FALSE(fs::exists(root.dir() / "drives" / "D" / "Tessaro")) << "the image folder is not made";
}

}  // namespace base
