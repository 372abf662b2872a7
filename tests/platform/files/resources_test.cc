/*
 * Tests resource keys, the resource table kept in a host executable, and version information.
 * ResourceTable is read from a file, changed with Set and Remove, and written back with WriteTo,
 * which keeps the file's own leading bytes and permissions and leaves just those bytes when the
 * table is empty. Version text is parsed into two 32-bit halves, and a record made with
 * MakeVersionInfo round-trips through EncodeVersionInfo and DecodeVersionInfo and is read back by
 * machine path with GetFileVersionInfo.
 */
#include "platform/files/resources.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/core/win_error.h"
#include "tests/support/temp_machine_root.h"

using namespace platform;
using testing_support::TempMachineRoot;
namespace fs = std::filesystem;

namespace {

std::string ReadExe(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteExe(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

}  // namespace

TEST(ResourceKeys, NumbersAndNames) {
  // Numbers and decimal names become # plus the number, other names are upper-cased, and a decimal
  // above 65535 does not fit 16 bits, so it stays a name.
  EXPECT_EQ(ResourceKey(109), u"#109");
  EXPECT_EQ(ResourceKey(u"109"), u"#109");
  EXPECT_EQ(ResourceKey(u"#109"), u"#109");
  EXPECT_EQ(ResourceKey(u"zipres"), u"ZIPRES");
  EXPECT_EQ(ResourceKey(u"70000"), u"70000");  // beyond 16 bits: a name
  EXPECT_EQ(ResourceTypeKey("rcdata"), kRtRcData);
  EXPECT_EQ(ResourceTypeKey("VERSION"), kRtVersion);
  EXPECT_EQ(ResourceTypeKey("10"), kRtRcData);
  EXPECT_EQ(ResourceTypeKey("ZipRes"), u"ZIPRES");
}

TEST(ResourceTable, WritesReadsReplacesAndRemovesKeepingTheFile) {
  TempMachineRoot root;
  fs::path exe = root.dir() / "program.exe";
  const std::string body("\x7f" "ELF\0\1\2 body bytes", 18);
  WriteExe(exe, body);
  // Gives the file unusual permissions so the check after WriteTo shows they were kept.
  fs::permissions(exe, fs::perms::owner_all | fs::perms::group_read);

  auto empty = ResourceTable::ReadFrom(exe);
  ASSERT_TRUE(empty.ok()) << empty.status();
  EXPECT_TRUE(empty->resources().empty());

  ResourceTable table = *empty;
  // The data holds a NUL and two high bytes, so the round trip shows the bytes are stored by
  // length, not as text.
  const std::string config("{\"a\":1}\0\xff\xfe", 10);
  table.Set(kRtRcData, ResourceKey(109), config);
  table.Set(u"ZIPRES", ResourceKey(102), "zip");
  ASSERT_TRUE(table.WriteTo(exe));
  // The first body.size() bytes of the written file must still be the original ones.
  EXPECT_EQ(ReadExe(exe).substr(0, body.size()), body);
  EXPECT_EQ(fs::status(exe).permissions(), fs::perms::owner_all | fs::perms::group_read);

  auto back = ResourceTable::ReadFrom(exe);
  ASSERT_TRUE(back.ok()) << back.status();
  // Find matches the type without regard to case, as zipres finds ZIPRES, and returns a pointer to
  // the stored bytes.
  ASSERT_TRUE(back->Find(u"#10", u"#109").ok());
  EXPECT_EQ(**back->Find(u"#10", u"#109"), config);
  ASSERT_TRUE(back->Find(u"zipres", u"#102").ok());
  EXPECT_EQ(**back->Find(u"zipres", u"#102"), "zip");
  const Result<const std::string*> no_name = back->Find(kRtRcData, ResourceKey(110));
  EXPECT_FALSE(no_name.ok());
  EXPECT_EQ(no_name.error(), kErrorResourceNameNotFound);
  // A missing name in a present type and a missing type give different errors.
  const Result<const std::string*> no_type = back->Find(kRtVersion, kVersionResourceName);
  EXPECT_FALSE(no_type.ok());
  EXPECT_EQ(no_type.error(), kErrorResourceTypeNotFound);

  // Rewriting replaces the old table rather than stacking a second one.
  back->Set(kRtRcData, ResourceKey(109), "new");
  ASSERT_TRUE(back->Remove(u"ZIPRES", u"#102"));
  EXPECT_FALSE(back->Remove(u"ZIPRES", u"#102"));
  ASSERT_TRUE(back->WriteTo(exe));
  auto again = ResourceTable::ReadFrom(exe);
  ASSERT_TRUE(again.ok()) << again.status();
  // One entry after Set and Remove: the replaced 109 and the removal of ZIPRES 102 both took
  // effect.
  ASSERT_EQ(again->resources().size(), 1u);
  ASSERT_TRUE(again->Find(kRtRcData, ResourceKey(109)).ok());
  EXPECT_EQ(**again->Find(kRtRcData, ResourceKey(109)), "new");

  // Without resources the file is its own bytes again.
  ASSERT_TRUE(again->Remove(kRtRcData, ResourceKey(109)));
  ASSERT_TRUE(again->WriteTo(exe));
  EXPECT_EQ(ReadExe(exe), body);
}

TEST(ResourceTable, ADamagedTableIsRefused) {
  TempMachineRoot root;
  fs::path exe = root.dir() / "program.exe";
  WriteExe(exe, "body");
  ResourceTable table;
  table.Set(kRtRcData, ResourceKey(109), "config");
  ASSERT_TRUE(table.WriteTo(exe));
  std::string bytes = ReadExe(exe);

  struct Case {
    const char* name;
    std::string bytes;
  };
  std::string bad_start = bytes;
  bad_start[bytes.size() - 32] = '\x7f';  // the table would start past the end
  std::string cut_list = bytes;
  cut_list.erase(bytes.size() - 34, 1);  // the contents list loses a byte
  const Case cases[] = {{"start past the end", bad_start}, {"short contents list", cut_list}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteExe(exe, c.bytes);
    // Both damaged forms are refused with the same error, and WriteTo then fails too, leaving the
    // damaged bytes as they were.
    const Result<ResourceTable> read = ResourceTable::ReadFrom(exe);
    EXPECT_FALSE(read.ok());
    EXPECT_EQ(read.error(), kErrorResourceDataNotFound);
    EXPECT_FALSE(table.WriteTo(exe));
    EXPECT_EQ(ReadExe(exe), c.bytes);
  }
  const Result<ResourceTable> missing = ResourceTable::ReadFrom(root.dir() / "missing.exe");
  EXPECT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), kErrorFileNotFound);
}

TEST(VersionInfo, ParsesAndRoundTrips) {
  struct Case {
    const char* text;
    bool valid;
    uint32_t ms, ls;
  };
  const Case cases[] = {
      {"3.0.91.0", true, 3u << 16, 91u << 16},  {"1.2.3.4", true, 1u << 16 | 2, 3u << 16 | 4},
      {"65535.0.0.65535", true, 0xFFFF0000, 0xFFFF}, {"1.2.3", false, 0, 0}, {"1.2.3.4.5", false, 0, 0},
      {"1.2.3.65536", false, 0, 0}, {"1..3.4", false, 0, 0}, {"1.2.3.x", false, 0, 0}, {"", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = ParseFileVersion(c.text);
    ASSERT_EQ(parsed.has_value(), c.valid);
    if (!c.valid) continue;
    EXPECT_EQ(parsed->first, c.ms);
    EXPECT_EQ(parsed->second, c.ls);
    // Formatting the two halves back must give the exact text.
    EXPECT_EQ(FileVersionText(parsed->first, parsed->second), c.text);
  }

  // MakeVersionInfo fills a FileVersion string and a single translation besides the strings passed
  // in.
  auto info = MakeVersionInfo("3.0.2.11", {{u"ProductName", u"Tessaro"}});
  ASSERT_TRUE(info.has_value());
  auto decoded = DecodeVersionInfo(EncodeVersionInfo(*info));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->file_version_ms, 3u << 16);
  EXPECT_EQ(decoded->file_version_ls, 2u << 16 | 11);
  ASSERT_EQ(decoded->translations, std::vector<uint32_t>{0x080404b0});
  EXPECT_EQ(decoded->strings[0x080404b0][u"FileVersion"], u"3.0.2.11");
  EXPECT_EQ(decoded->strings[0x080404b0][u"ProductName"], u"Tessaro");
  // Text that is not JSON, or JSON with a three-part version, decodes to no value.
  EXPECT_FALSE(DecodeVersionInfo("{\"file_version\":\"1.2.3\"}").has_value());
  EXPECT_FALSE(DecodeVersionInfo("not json").has_value());
}

TEST(VersionInfo, OfAFileOfTheMachine) {
  TempMachineRoot root;
  fs::path exe = root.DriveC() / "Program Files" / "app.exe";
  WriteExe(exe, "body");
  // A file without a version resource gives no value; after the table is written the same file is
  // found through a path in other letter case.
  EXPECT_FALSE(GetFileVersionInfo(u"C:\\Program Files\\app.exe").has_value());
  ResourceTable table;
  table.Set(kRtVersion, kVersionResourceName, EncodeVersionInfo(*MakeVersionInfo("1.2.3.4")));
  ASSERT_TRUE(table.WriteTo(exe));
  auto info = GetFileVersionInfo(u"c:\\program files\\APP.exe");
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(FileVersionText(info->file_version_ms, info->file_version_ls), "1.2.3.4");
  // An unknown drive also gives no value.
  EXPECT_FALSE(GetFileVersionInfo(u"Q:\\app.exe").has_value());
}
