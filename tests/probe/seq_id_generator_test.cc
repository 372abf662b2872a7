/*
 * Tests the sequence-id generator, which builds an MD5 id from the machine's network address and
 * disk, and keeps it in an INI-style profile that later runs reuse. Each test describes a fake
 * machine through TempMachineRoot and calls Generate on a fresh CSeqIDGenerator. It then checks
 * the id against Md5Hex of the expected source text, and the profile bytes against ProfileText.
 * The profile holds the id, separate hashes of the address, the disk and the processor brand, and
 * a config5 line. Later runs decide from that line and those hashes whether to reuse the id or
 * make a new one.
 */
#include "probe/seq_id_generator.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <nlohmann/json.hpp>

#include "tests/support/described_cpu.h"
#include "tests/support/temp_machine_root.h"

using testing_support::DescribedCpu;
using testing_support::TempMachineRoot;

namespace probe {

using namespace base::vezk_guid;

namespace fs = std::filesystem;

namespace {

// The two addresses differ only in their last byte, so a test can change the address source alone.
constexpr char kMacA[] = "00:1a:2b:3c:4d:5e";
constexpr char kMacB[] = "00:1a:2b:3c:4d:5f";
constexpr char kBrand[] = "Intel(R) Core(TM) i5-8400 CPU @ 2.80GHz";

// The brand string in this table is what config4 stores as a hash.
nlohmann::json CpuidOfBrand(const char* brand) { return DescribedCpu("GenuineIntel").Brand(brand).Table(); }

// The virtual-bus adapter stands first in the list, yet every expected id uses the eth0 address,
// so the generator must skip it.
nlohmann::json AdaptersBesideVirtual(const char* mac) {
  return nlohmann::json::array({{{"name", "ifb0"}, {"mac", "6e:00:00:00:00:09"}, {"bus", "virtual"}},
                                {{"name", "eth0"}, {"mac", mac}}});
}

nlohmann::json DiskOfSerial(const char* serial) {
  return nlohmann::json::array({{{"serial", serial}, {"model", "WDC WD10EZEX"}, {"firmware", "01.01A01"}}});
}

// Builds the address text that goes into the hash, dropping the colons: "00:1a:2b:3c:4d:5e"
// becomes "001a2b3c4d5e".
std::string MacText(const char* mac) {
  std::string text;
  for (const char* p = mac; *p; ++p) {
    if (*p != ':') text += *p;
  }
  return text;
}

// Builds the disk text: serial, model and firmware joined with no separator, with the same fixed
// model and firmware that DiskOfSerial reports.
std::string DiskText(const char* serial) { return std::string(serial) + "WDC WD10EZEX" + "01.01A01"; }

class SeqIdGeneratorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.DescribeMachine({{"network_adapters", AdaptersBesideVirtual(kMacA)},
                           {"disks", DiskOfSerial("WD-WCC6Y0123456")},
                           {"cpuid", CpuidOfBrand(kBrand)}});
  }

  // A new generator is made on each call, so any reuse between calls has to come from the profile
  // file and not from object state.
  std::string Generate() {
    CSeqIDGenerator generator;
    GuidBytes id{};
    generator.Generate(id);
    return GuidText(id);
  }

  // This is the host-side path of the Windows path that OpenGuidProfileCreatesThenFindsTheFile
  // expects.
  fs::path ProfilePath() const {
    return root_.DriveC() / "Users" / "tessaro" / "AppData" / "Roaming" / "Quillon" / "RadaDovuzi" / "GlobalMgr.db";
  }

  std::string Profile() const {
    // The file is read in binary mode so the \r\n line endings are compared exactly; a missing
    // file reads as an empty string.
    std::ifstream in(ProfilePath(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  void WriteProfile(const std::string& text) const {
    // The parent folders are created first, so a test can plant a profile before the generator has
    // ever run.
    fs::create_directories(ProfilePath().parent_path());
    std::ofstream(ProfilePath(), std::ios::binary) << text;
  }

  // Builds the exact bytes the generator writes. config5_line lets a test write a profile with the
  // config5 line missing or with another value.
  static std::string ProfileText(const std::string& id, const std::string& mac, const std::string& disk,
                                 const std::string& cpu, const std::string& config5_line = "config5=1\r\n") {
    return "[Profile]\r\nconfig1=" + id + "\r\nconfig2=" + mac + "\r\nconfig3=" + disk + "\r\nconfig4=" + cpu +
           "\r\n" + config5_line;
  }

  TempMachineRoot root_;
};

// The id is MD5 of the address text followed by the disk text, while the profile stores separate
// hashes of each source and of the brand.
TEST_F(SeqIdGeneratorTest, FirstRunHashesAddressAndDiskAndWritesTheProfile) {
  std::string id = Generate();
  EXPECT_EQ(id, Md5Hex(MacText(kMacA) + DiskText("WD-WCC6Y0123456")));
  EXPECT_EQ(Profile(), ProfileText(id, Md5Hex(MacText(kMacA)), Md5Hex(DiskText("WD-WCC6Y0123456")), Md5Hex(kBrand)));
}

// An unchanged inode shows that the file was not replaced by a new one on the second run.
TEST_F(SeqIdGeneratorTest, SameIdOnTheNextRunWithoutRewritingTheProfile) {
  std::string first = Generate();
  struct stat before;
  ASSERT_EQ(::stat(ProfilePath().c_str(), &before), 0);
  EXPECT_EQ(Generate(), first);
  struct stat after;
  ASSERT_EQ(::stat(ProfilePath().c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "a reused profile is left as it is";
}

// The id survives while either the address or the disk still matches its stored hash. Only when
// both differ is a new id made and the profile rewritten.
TEST_F(SeqIdGeneratorTest, OneChangedSourceKeepsTheIdBothChangedGiveANewOne) {
  std::string original = Generate();
  root_.DescribeMachine({{"network_adapters", AdaptersBesideVirtual(kMacB)}});
  EXPECT_EQ(Generate(), original) << "the disk still matches";
  root_.DescribeMachine(
      {{"network_adapters", AdaptersBesideVirtual(kMacA)}, {"disks", DiskOfSerial("WD-WCC6Y9999999")}});
  EXPECT_EQ(Generate(), original) << "the address still matches";
  // The disk stays "WD-WCC6Y9999999" from the previous patch, so now both address and disk differ
  // from the stored hashes.
  root_.DescribeMachine({{"network_adapters", AdaptersBesideVirtual(kMacB)}});
  std::string renewed = Generate();
  EXPECT_EQ(renewed, Md5Hex(MacText(kMacB) + DiskText("WD-WCC6Y9999999")));
  EXPECT_NE(renewed, original);
  EXPECT_EQ(Profile(), ProfileText(renewed, Md5Hex(MacText(kMacB)), Md5Hex(DiskText("WD-WCC6Y9999999")), Md5Hex(kBrand)));
}

TEST_F(SeqIdGeneratorTest, ChangedProcessorGivesANewId) {
  // The id kept since the address changed; the profile recorded another processor.
  const std::string kept = "0123456789abcdef0123456789abcdef";
  // The address hash never matches, but the disk hash does, so the stored id is kept.
  WriteProfile(ProfileText(kept, Md5Hex("other address"), Md5Hex(DiskText("WD-WCC6Y0123456")), Md5Hex(kBrand)));
  EXPECT_EQ(Generate(), kept);
  // The disk still matches, yet a different brand hash forces a new id from the current address
  // and disk.
  WriteProfile(ProfileText(kept, Md5Hex("other address"), Md5Hex(DiskText("WD-WCC6Y0123456")),
                           Md5Hex("Another Processor @ 3.00GHz")));
  std::string renewed = Generate();
  EXPECT_EQ(renewed, Md5Hex(MacText(kMacA) + DiskText("WD-WCC6Y0123456")));
  EXPECT_EQ(Profile(), ProfileText(renewed, Md5Hex(MacText(kMacA)), Md5Hex(DiskText("WD-WCC6Y0123456")), Md5Hex(kBrand)));
}

TEST_F(SeqIdGeneratorTest, OlderProfileGetsAnIdWithTheBrandOnce) {
  // Written by the older generator on a machine whose disk was not readable.
  root_.DescribeMachine({{"disks", nlohmann::json::array()}});
  const std::string kept = "0123456789abcdef0123456789abcdef";
  const std::string mac = Md5Hex(MacText(kMacA));
  // config5_line is taken by value because each element is built from a string literal.
  for (const std::string config5_line : {"", "config5=0\r\n"}) {
    SCOPED_TRACE(config5_line);
    WriteProfile(ProfileText(kept, mac, "", Md5Hex(kBrand), config5_line));
    std::string renewed = Generate();
    EXPECT_EQ(renewed, Md5Hex(MacText(kMacA) + kBrand));
    // The rewritten profile carries config5=1, which marks it as this generator's so the next run
    // keeps its id.
    EXPECT_EQ(Profile(), ProfileText(renewed, mac, "", Md5Hex(kBrand)));
    EXPECT_EQ(Generate(), renewed) << "the rewritten profile is this generator's and is reused";
  }
}

TEST_F(SeqIdGeneratorTest, NoAdaptersUsesThePlaceholderAddress) {
  root_.DescribeMachine({{"network_adapters", nlohmann::json::array()}});
  // With no adapters, a fixed twelve-digit placeholder stands in for the address text.
  EXPECT_EQ(Generate(), Md5Hex("1a2b3c4d5e6f" + DiskText("WD-WCC6Y0123456")));
}

// A profile stored with an empty disk hash is renewed once a disk can be read, even though the
// address still matches.
TEST_F(SeqIdGeneratorTest, DiskBecomingReadableGivesANewId) {
  root_.DescribeMachine({{"disks", nlohmann::json::array()}});
  std::string without_disk = Generate();
  EXPECT_EQ(without_disk, Md5Hex(MacText(kMacA)));
  EXPECT_EQ(Profile(), ProfileText(without_disk, Md5Hex(MacText(kMacA)), "", Md5Hex(kBrand)));
  root_.DescribeMachine({{"disks", DiskOfSerial("WD-WCC6Y0123456")}});
  EXPECT_EQ(Generate(), Md5Hex(MacText(kMacA) + DiskText("WD-WCC6Y0123456")));
}

TEST_F(SeqIdGeneratorTest, MalformedProfilesAreReplaced) {
  const std::string expected = Md5Hex(MacText(kMacA) + DiskText("WD-WCC6Y0123456"));
  const std::string mac = Md5Hex(MacText(kMacA)), disk = Md5Hex(DiskText("WD-WCC6Y0123456"));
  // Three cases: an id one hex digit short, text with no section header, and an empty file. Each
  // is overwritten with a fresh profile and the computed id.
  const std::string cases[] = {
      ProfileText("0123456789abcdef0123456789abcde", mac, disk, Md5Hex(kBrand)),  // 31 digits
      "garbage\r\n",
      "",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    WriteProfile(text);
    EXPECT_EQ(Generate(), expected);
    EXPECT_EQ(Profile(), ProfileText(expected, mac, disk, Md5Hex(kBrand)));
  }
}

// The product's other programs share the profile and read it with room for 32 characters, a pair
// that does not scan repeating the byte before: an id they reuse is reused alike, and the profile
// stays as it is.
TEST_F(SeqIdGeneratorTest, StoredIdsAreReadAsTheOtherProgramsReadThem) {
  const std::string mac = Md5Hex(MacText(kMacA)), disk = Md5Hex(DiskText("WD-WCC6Y0123456"));
  // what labels the case, stored is the config1 text, and id is what Generate must return.
  struct Case {
    const char* what;
    std::string stored;
    const char* id;
  } cases[] = {
      {"33 digits: the first 32", "0123456789abcdef0123456789abcdef0", "0123456789abcdef0123456789abcdef"},
      {"a pair ending in a non-digit", "0123456789abcdef0123456789abcdeg", "0123456789abcdef0123456789abcd0e"},
      {"a pair that does not scan", "0123456789abcdef0123456789abcdzz", "0123456789abcdef0123456789abcdcd"},
  };
  // Worked pair example: "eg" scans as the single digit e and gives 0e, while "zz" does not scan
  // and repeats the previous byte, cd.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A check value longer than the read is cut to it too.
    const std::string text = ProfileText(c.stored, mac + "00", disk, Md5Hex(kBrand));
    WriteProfile(text);
    EXPECT_EQ(Generate(), c.id);
    // Reading an irregular id does not rewrite it: the file keeps its original bytes.
    EXPECT_EQ(Profile(), text);
  }
}

TEST_F(SeqIdGeneratorTest, ProfileOutOfReachStillGivesTheId) {
  const std::string expected = Md5Hex(MacText(kMacA) + DiskText("WD-WCC6Y0123456"));
  // A folder where the file belongs: the file cannot be opened.
  fs::create_directories(ProfilePath());
  // OpenGuidProfile reports why it failed through the code out-parameter, while Generate still
  // returns the computed id.
  uint32_t code = 0;
  EXPECT_FALSE(OpenGuidProfile(&code));
  EXPECT_EQ(code, kProfileCannotOpen);
  EXPECT_EQ(Generate(), expected);
  EXPECT_TRUE(fs::is_directory(ProfilePath()));

  // A file where a folder belongs: the folders cannot be made.
  fs::remove_all(ProfilePath().parent_path().parent_path());
  // A plain file now sits where the grandparent folder belongs, so creating the profile's folders
  // fails.
  std::ofstream(ProfilePath().parent_path().parent_path()) << "x";
  EXPECT_FALSE(OpenGuidProfile(&code));
  EXPECT_EQ(code, kProfilePathNotFound);
  EXPECT_EQ(Generate(), expected);
}

// The profile may be written by an elevated process in a folder its user owns: a link planted at
// its place is replaced, never written through.
TEST_F(SeqIdGeneratorTest, ALinkAtTheProfilesPlaceIsReplacedNotFollowed) {
  // The link target lies outside the temp root, so the test can check that nothing was written
  // through the link.
  const fs::path outside = root_.dir().string() + "-outside-profile";
  fs::create_directories(ProfilePath().parent_path());
  fs::create_symlink(outside, ProfilePath());
  const std::string id = Generate();
  EXPECT_FALSE(fs::exists(outside));
  EXPECT_FALSE(fs::is_symlink(ProfilePath()));
  EXPECT_NE(Profile().find("config1=" + id), std::string::npos) << Profile();
  // The target should not exist; removing it anyway keeps later runs clean.
  fs::remove(outside);
}

TEST_F(SeqIdGeneratorTest, OpenGuidProfileCreatesThenFindsTheFile) {
  // Starting from 99 shows that OpenGuidProfile overwrites the code on success too.
  uint32_t code = 99;
  auto path = OpenGuidProfile(&code);
  ASSERT_TRUE(path);
  // The path comes back in Windows form as UTF-16, even though the file lives under the temp root.
  EXPECT_EQ(*path, u"C:\\Users\\tessaro\\AppData\\Roaming\\Quillon\\RadaDovuzi\\GlobalMgr.db");
  EXPECT_EQ(code, kProfileCreated);
  EXPECT_TRUE(fs::is_regular_file(ProfilePath()));
  ASSERT_TRUE(OpenGuidProfile(&code));
  EXPECT_EQ(code, kProfileExisted);
}

TEST(SeqIdGeneratorFormat, MacToHexAndMd5Hex) {
  // Each byte becomes two lowercase hex digits with a leading zero. Md5Hex("") is the standard MD5
  // of empty input, and the optional digest holds the same bytes as the text.
  EXPECT_EQ(CSeqIDGenerator::MacToHex({0x00, 0x0a, 0xff, 0x10, 0x01, 0xab}), "000aff1001ab");
  EXPECT_EQ(Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  GuidBytes digest;
  std::string hex = Md5Hex(std::string("a\0b", 3), &digest);
  EXPECT_EQ(hex, GuidText(digest));
  // The three-byte string has a zero in the middle, so it must be hashed by its length and not as
  // a C string.
  EXPECT_NE(Md5Hex(std::string("a\0b", 3)), Md5Hex("a")) << "zero bytes are hashed";
}

}  // namespace

}  // namespace probe
