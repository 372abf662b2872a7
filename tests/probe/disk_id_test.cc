/*
 * Tests the disk-identity readers against hand-built inputs. DiskWordsToString and
 * DecodeDiskIdString each get raw byte buffers made by the two helpers below. GetDiskId reads
 * whatever disks TempMachineRoot::DescribeMachine lays out as JSON. ReadHostDisks walks a
 * sysfs-like tree with a udev record folder built by WriteBlockFile and AddBlock. Most tests are
 * case tables run in a loop, with SCOPED_TRACE naming the case that failed.
 */
#include "probe/disk_id.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>
#include <nlohmann/json.hpp>

#include "platform/hardware/disk_ids.h"
#include "probe/seq_id_generator.h"
#include "tests/support/temp_machine_root.h"

using testing_support::TempMachineRoot;

namespace probe {

using namespace base::vezk_guid;

namespace fs = std::filesystem;

namespace {

// Identify words `first`..`last` holding `text` as the device stores it: pairs swapped.
std::vector<uint8_t> IdentifyWords(int first, int last, const std::string& text) {
  // A zeroed 512-byte block, so every byte outside the requested words stays zero and reads as a
  // terminator or padding.
  std::vector<uint8_t> data(512, 0);
  // Two bytes per word: words 10..19 give a 20-byte field. A longer text is cut to this length; a
  // shorter one leaves the rest of the field zero.
  size_t length = static_cast<size_t>(last - first + 1) * 2;
  for (size_t i = 0; i < length && i < text.size(); ++i) {
    // XOR with 1 swaps each byte pair. For first = 10, character 0 lands at byte 21 and character
    // 1 at byte 20, as the device stores it.
    size_t at = static_cast<size_t>(first) * 2 + (i ^ 1);
    data[at] = static_cast<uint8_t>(text[i]);
  }
  return data;
}

// A descriptor-like buffer with `text` at offset 40.
std::vector<uint8_t> BufferWith(const std::string& text, size_t size = 2048) {
  std::vector<uint8_t> buffer(size, 0);
  // At most size - 40 bytes are copied, so a long text fills the buffer to its end with no
  // terminator. The size must be at least 40.
  std::memcpy(buffer.data() + 40, text.data(), std::min(text.size(), size - 40));
  return buffer;
}

}  // namespace

TEST(DiskWordsToString, SwapsPairsDropsTrailingBlanksOnlyAndKeepsZeroBytes) {
  struct Case {
    std::string field;  // the characters in reading order, 20 of them for words 10-19
    std::string expected;
  };
  // The third case keeps zero bytes inside and after the text: only trailing blanks are dropped.
  // The fourth keeps its two blanks because zeros, not blanks, follow them. An all-blank field
  // comes back empty.
  const Case cases[] = {
      {"WD-WCC4E1234567     ", "WD-WCC4E1234567"},
      {"     S3Z9NB0K123    ", "     S3Z9NB0K123"},  // leading blanks stay
      {std::string("AB\0\0", 4) + std::string(16, '\0'), std::string("AB", 2) + std::string(18, '\0')},
      {std::string("XY  ", 4) + std::string(16, '\0'), std::string("XY  ", 4) + std::string(16, '\0')},
      {std::string(20, ' '), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    std::vector<uint8_t> data = IdentifyWords(10, 19, c.field);
    EXPECT_EQ(CSeqIDGenerator::DiskWordsToString(data.data(), 10, 19), c.expected);
  }
}

TEST(DecodeDiskIdString, HexOrPlainTextThenFlipThenTrim) {
  struct Case {
    std::string stored;
    bool flip;
    std::string expected;
  };
  // Each text is placed at offset 40 of a 2048-byte buffer and decoded from there. flip swaps
  // character pairs after decoding, as in "S3Z9NB0K" becoming "3S9ZBNK0". An odd trailing
  // character is dropped by the flip, as in "ABCDE" giving "BADC".
  const Case cases[] = {
      {"S3Z9NB0K", true, "3S9ZBNK0"},           // not hexadecimal: taken as it stands
      {"5a59313352", true, "YZ31"},             // hexadecimal "ZY13R"; the odd last one is lost
      {"5a59313352", false, "ZY13R"},
      {"5A5931", false, "ZY1"},                 // digits of either case
      {"2020415a2020", false, "AZ"},            // decoded blanks trimmed
      {"5 5a5", false, "PZ"},                   // a blank is the digit 0, an unpaired digit dropped
      {"1056635636177119", true, "0165366563711791"},  // 0x10 is not printable: plain text
      {"  WD-123  ", false, "WD-123"},
      {"WD\x01" "123", false, ""},              // a control character empties the text
      {"00", false, ""},                        // a zero byte ends the text
      {"ABCDE", true, "BADC"},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    std::vector<uint8_t> buffer = BufferWith(c.stored);
    EXPECT_EQ(DecodeDiskIdString(buffer.data(), buffer.size(), 40, c.flip), c.expected);
  }
  // The same stored text read at offset 0, at a negative offset, or past the 2048-byte buffer each
  // gives an empty text.
  std::vector<uint8_t> buffer = BufferWith("WD-123");
  EXPECT_EQ(DecodeDiskIdString(buffer.data(), buffer.size(), 0, false), "");
  EXPECT_EQ(DecodeDiskIdString(buffer.data(), buffer.size(), -4, false), "");
  EXPECT_EQ(DecodeDiskIdString(buffer.data(), buffer.size(), 4096, false), "");
  // A text that runs to the buffer's end without a terminator stops there.
  std::vector<uint8_t> full = BufferWith(std::string(100, 'Q'), 60);
  // The 60-byte buffer holds only 20 of the 100 characters, from offset 40 to the end, and the
  // decode stops at the buffer's end.
  EXPECT_EQ(DecodeDiskIdString(full.data(), full.size(), 40, false), std::string(20, 'Q'));
}

TEST(DiskReaders, FirstAnsweringPathGivesTheTexts) {
  // One temporary root serves every case; DescribeMachine replaces the disk list before each
  // GetDiskId call.
  TempMachineRoot root;
  struct Case {
    const char* what;
    nlohmann::json disks;
    bool answers;
    DiskId expected;
  };
  // Expected texts follow the path that answered. SMART words keep leading blanks, and a
  // storage-query serial comes back pair-flipped. In the SCSI case, the absent firmware comes back
  // as eight zero characters rather than as an empty string.
  const Case cases[] = {
      {"SATA disk: SMART words, leading blanks kept",
       nlohmann::json::array({{{"serial", "  WD-1234"}, {"model", "WDC WD10"}, {"firmware", "01.01A01"}}}), true,
       {"  WD-1234", "WDC WD10", "01.01A01"}},
      {"NVMe disk: storage query, serial flipped",
       nlohmann::json::array(
           {{{"bus", "nvme"}, {"serial", "S3Z9NB0K"}, {"model", "Samsung SSD 970"}, {"firmware", "2B2QEXM7"}}}),
       true, {"3S9ZBNK0", "Samsung SSD 970", "2B2QEXM7"}},
      {"SMART on a later drive beats the storage query on drive 0",
       nlohmann::json::array({{{"bus", "nvme"}, {"serial", "NVME0001"}},
                              {{"number", 3}, {"bus", "sata"}, {"serial", "ATA3"}, {"model", "M3"}, {"firmware", "F3"}}}),
       true, {"ATA3", "M3", "F3"}},
      {"SCSI miniport target 1",
       nlohmann::json::array({{{"answers", {"scsi"}}, {"scsi_target", 1}, {"serial", "T1"}, {"model", "MODEL1"}}}), true,
       {"T1", "MODEL1", std::string(8, '\0')}},  // no firmware: its zero words count
      {"SCSI miniport answer without a model does not count",
       nlohmann::json::array({{{"answers", {"scsi"}}, {"serial", "T0"}}}), false, {}},
      {"storage query serial must start (or have a 20th character) with a letter or digit",
       nlohmann::json::array({{{"bus", "usb"}, {"serial", "--"}, {"model", "Stick"}},
                              {{"bus", "usb"}, {"serial", "AB12"}, {"model", "Disk"}}}),
       true, {"BA21", "Disk", ""}},
      {"only the shared SMART path",
       nlohmann::json::array({{{"answers", {"smart_shared"}}, {"serial", "SH1"}, {"model", "M"}, {"firmware", "F"}}}),
       true, {"SH1", "M", "F"}},
      {"no disk", nlohmann::json::array(), false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    root.DescribeMachine({{"disks", c.disks}});
    DiskId id;
    // GetDiskId's result says whether any path answered. When none did, the fields are not
    // compared.
    ASSERT_EQ(GetDiskId(&id), c.answers);
    if (!c.answers) continue;
    EXPECT_EQ(id.serial, c.expected.serial);
    EXPECT_EQ(id.model, c.expected.model);
    EXPECT_EQ(id.firmware, c.expected.firmware);
  }
}

namespace {

// Writes in binary mode so zero bytes, as in the VPD page below, reach the file unchanged.
void WriteBlockFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A block device under <tree>/devices/<parent>, linked from <tree>/block/<name>.
fs::path AddBlock(const fs::path& tree, const std::string& parent, const std::string& name, const std::string& dev) {
  // The real device folder sits under devices/<parent> and is reached through a symlink in block/,
  // as in sysfs. The returned folder is where callers add attribute files such as device/model.
  // dev holds the major:minor pair that the udev record file name b<major>:<minor> refers to.
  fs::path real = tree / "devices" / parent / "block" / name;
  fs::create_directories(real);
  WriteBlockFile(real / "dev", dev + "\n");
  fs::create_directories(tree / "block");
  fs::create_directory_symlink(real, tree / "block" / name);
  return real;
}

}  // namespace

TEST(HostDisks, NaturalOrderSkipsVirtualAndOpticalAndFindsSerials) {
  TempMachineRoot root;
  fs::path tree = root.dir() / "sysfs";
  // loop0, zram0 under virtual, and the optical sr0 are expected to be skipped, leaving six of the
  // nine block devices.
  AddBlock(tree, "virtual", "loop0", "7:0");
  AddBlock(tree, "virtual", "zram0", "253:0");
  AddBlock(tree, "pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0", "sr0", "11:0");
  fs::path sdb = AddBlock(tree, "pci0000:00/0000:00:1f.2/ata2/host1/target1:0:0/1:0:0:0", "sdb", "8:16");
  WriteBlockFile(sdb / "device" / "model", "ST1000DM010-2EP1\n");
  WriteBlockFile(sdb / "device" / "rev", "CC43\n");
  WriteBlockFile(sdb / "device" / "vendor", "ATA     \n");
  // The record name b8:16 matches sdb's dev 8:16, and its ID_SERIAL_SHORT becomes sdb's serial.
  // The model still comes from device/model, not from ID_MODEL.
  WriteBlockFile(tree / "udev" / "b8:16", "S:disk/by-id/x\nE:ID_SERIAL_SHORT=Z9A1B2C3\nE:ID_MODEL=ST1000DM010\n");
  fs::path sda = AddBlock(tree, "pci0000:00/0000:00:1f.2/ata1/host0/target0:0:1/0:0:1:0", "sda", "8:0");
  WriteBlockFile(sda / "device" / "model", "QEMU HARDDISK   \n");
  // A four-byte header ahead of the serial text; sda's serial is expected to come out as SN-00042.
  std::string page = std::string("\x00\x80\x00\x08", 4) + "SN-00042";
  WriteBlockFile(sda / "device" / "vpd_pg80", page);
  fs::path nvme = AddBlock(tree, "pci0000:00/0000:00:1d.0/nvme/nvme0", "nvme0n1", "259:0");
  WriteBlockFile(nvme / "device" / "serial", "S4EWNX0N123456      \n");
  WriteBlockFile(nvme / "device" / "model", "Samsung SSD 980\n");
  WriteBlockFile(nvme / "device" / "firmware_rev", "3B4QFXO7\n");
  fs::path vda = AddBlock(tree, "pci0000:00/0000:00:02.0/virtio1", "vda", "254:0");
  // The serial has no trailing newline and is expected back as stored, not pair-flipped.
  WriteBlockFile(vda / "serial", "1056635636177119");
  // vdb10 and vdb2 test natural ordering: the number 2 sorts before 10, unlike a plain string
  // comparison.
  WriteBlockFile(AddBlock(tree, "pci0000:00/0000:00:05.0/virtio5", "vdb10", "254:16") / "serial", "V10\n");
  WriteBlockFile(AddBlock(tree, "pci0000:00/0000:00:04.0/virtio4", "vdb2", "254:32") / "serial", "V2\n");

  std::vector<platform::DiskIdentity> disks = platform::ReadHostDisks(tree / "block", tree / "udev");
  ASSERT_EQ(disks.size(), 6u);
  struct Expected {
    const char* serial;
    const char* model;
    const char* firmware;
    const char* bus;
  };
  // Expected order: nvme0n1, sda, sdb, vda, vdb2, vdb10. Trailing blanks and newlines are trimmed,
  // as in "QEMU HARDDISK   " becoming "QEMU HARDDISK". sdb, with its ATA vendor file, is expected
  // on the sata bus, and sda on scsi.
  const Expected expected[] = {
      {"S4EWNX0N123456", "Samsung SSD 980", "3B4QFXO7", "nvme"},
      {"SN-00042", "QEMU HARDDISK", "", "scsi"},
      {"Z9A1B2C3", "ST1000DM010-2EP1", "CC43", "sata"},
      {"1056635636177119", "", "", "virtio"},
      {"V2", "", "", "virtio"},  // vdb2 before vdb10
      {"V10", "", "", "virtio"},
  };
  for (size_t i = 0; i < disks.size(); ++i) {
    SCOPED_TRACE(i);
    // number is each disk's position in the sorted list, and every disk reports only the
    // storage_query path.
    EXPECT_EQ(disks[i].number, i);
    EXPECT_EQ(disks[i].serial, expected[i].serial);
    EXPECT_EQ(disks[i].model, expected[i].model);
    EXPECT_EQ(disks[i].firmware, expected[i].firmware);
    EXPECT_EQ(disks[i].bus, expected[i].bus);
    EXPECT_EQ(disks[i].answers, std::vector<std::string>{"storage_query"});
  }
}

}  // namespace probe
