// The admin tool's drive and resource commands, run as a person or a build would run them.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/hardware/drives.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_machine_root.h"

using testing_support::BinPath;
using testing_support::ProgramRun;
using testing_support::RunMachineTool;
using testing_support::RunProgram;
using testing_support::TempMachineRoot;
using json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Runs the admin tool against this root.
ProgramRun Tool(const TempMachineRoot& root, const std::vector<std::string>& args) {
  return RunMachineTool(root.dir(), args);
}

std::string ReadAll(const fs::path& path) {
  // Binary mode, so that comparisons are byte for byte.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Lowercase hex at two digits a byte, so "\x00\xff" becomes "00ff", the form in which the reader
// prints rcdata_109.
std::string Hex(const std::string& bytes) {
  std::string hex;
  // Room for two digits and snprintf's terminator.
  char byte[3];
  // unsigned char keeps a byte such as 0xff from widening to a negative int, which %02x would
  // print as ffffffff.
  for (unsigned char c : bytes) {
    std::snprintf(byte, sizeof byte, "%02x", c);
    hex += byte;
  }
  return hex;
}

}  // namespace

TEST(ResourceCommands, AChannelConfigurationSetIntoABuiltExecutableIsReadAtRunTime) {
  TempMachineRoot root;
  // Works on a copy of the built reader, so the edits land on this root's file and not on the
  // build's.
  fs::path exe = root.dir() / "reader.exe";
  fs::copy_file(BinPath("tessaro-resource-reader"), exe);

  // The default build: the project's version, no RCDATA 109.
  json plain = json::parse(RunProgram(exe, {}).out);
  EXPECT_EQ(plain["file_version"], TESSARO_PROJECT_VERSION);
  EXPECT_EQ(plain["rcdata_109_error"], 1813);
  // Getting a resource that does not exist exits 1.
  EXPECT_EQ(Tool(root, {"resource", "get", exe.string(), "RCDATA", "109"}).exit_code, 1);

  constexpr char kConfig[] = "{\"channel\":\"2102000004\",\"name\":\"\xe4\xb8\xad\"}\n\0\xff";
  // sizeof counts the literal's own terminator, so one byte is taken off; the inner NUL and the
  // trailing 0xff byte stay.
  const std::string config(kConfig, sizeof kConfig - 1);  // the NUL inside is part of it
  fs::path file = root.dir() / "config.json";
  // Written in binary mode, so the bytes reach the file unchanged.
  std::ofstream(file, std::ios::binary) << config;
  ASSERT_EQ(Tool(root, {"resource", "set", exe.string(), "RCDATA", "109", file.string()}).exit_code, 0);

  ProgramRun got = Tool(root, {"resource", "get", exe.string(), "RCDATA", "109"});
  EXPECT_EQ(got.exit_code, 0);
  // get prints the stored bytes exactly and adds no newline.
  EXPECT_EQ(got.out, config);
  json read = json::parse(RunProgram(exe, {}).out);
  // The running program reads the same bytes, printed in hex.
  EXPECT_EQ(read["rcdata_109"], Hex(config));
  // Editing RCDATA leaves the version resource in place.
  EXPECT_EQ(read["file_version"], TESSARO_PROJECT_VERSION);

  // Another id of the same type: the program tells a missing name from a missing type.
  ASSERT_EQ(Tool(root, {"resource", "set", exe.string(), "RCDATA", "110", file.string()}).exit_code, 0);
  ASSERT_EQ(Tool(root, {"resource", "delete", exe.string(), "RCDATA", "109"}).exit_code, 0);
  EXPECT_EQ(json::parse(RunProgram(exe, {}).out)["rcdata_109_error"], 1814);
  // Deleting an id that is already gone exits 1.
  EXPECT_EQ(Tool(root, {"resource", "delete", exe.string(), "RCDATA", "109"}).exit_code, 1);

  ProgramRun listed = Tool(root, {"resource", "list", exe.string()});
  EXPECT_EQ(listed.exit_code, 0);
  // Each listed resource shows its type and id as numbers after '#', then its size in bytes;
  // RCDATA shows as #10.
  EXPECT_NE(listed.out.find("#10 #110 " + std::to_string(config.size()) + "\n"), std::string::npos);
  // The version resource that the build carries, id 1, is listed as type #16.
  EXPECT_NE(listed.out.find("#16 #1 "), std::string::npos);
}

TEST(ResourceCommands, VersionStampsAndWindowsPaths) {
  TempMachineRoot root;
  // A path inside the root's C: drive, handed to the tool in its Windows form.
  fs::path exe = root.DriveC() / "Program Files" / "Tessaro" / "TessaroInstaller.exe";
  fs::create_directories(exe.parent_path());
  fs::copy_file(BinPath("tessaro-resource-reader"), exe);
  const std::string windows = "C:\\Program Files\\Tessaro\\TessaroInstaller.exe";

  // Stamps a four-part file version and a ProductName string.
  ASSERT_EQ(Tool(root, {"resource", "version", windows, "3.0.2.11", "ProductName=Tessaro"}).exit_code, 0);
  EXPECT_EQ(json::parse(RunProgram(exe, {}).out)["file_version"], "3.0.2.11");
  json stamped = json::parse(Tool(root, {"resource", "get", windows, "VERSION", "1"}).out);
  // The stamped strings come back from get VERSION 1 as JSON, under the string table key 080404b0.
  EXPECT_EQ(stamped["strings"]["080404b0"]["ProductName"], "Tessaro");

  // A snapshot of the executable, used below to check that no refused command changed it.
  const std::string before = ReadAll(exe);
  fs::path bad = root.dir() / "bad.json";
  std::ofstream(bad) << "{\"file_version\":\"3.0\"}";
  // A two-part version is refused.
  EXPECT_EQ(Tool(root, {"resource", "version", windows, "3.0"}).exit_code, 1);
  // The same short version inside a set of VERSION is also refused.
  EXPECT_EQ(Tool(root, {"resource", "set", windows, "VERSION", "1", bad.string()}).exit_code, 1);
  // Q: is not a drive of this machine.
  EXPECT_EQ(Tool(root, {"resource", "get", "Q:\\x.exe", "RCDATA", "109"}).exit_code, 1);
  EXPECT_EQ(ReadAll(exe), before);
}

TEST(DriveCommands, AddDescribesADriveThatTheMachineThenAnswersFor) {
  TempMachineRoot root;
  fs::path external = root.dir() / "external";
  // "-" lets the tool choose the folder, which is drives/D under the root; the letter may be given
  // in lowercase.
  ASSERT_EQ(Tool(root, {"drive", "add", "d", "-", "--fs", "NTFS", "--type", "fixed", "--solid-state", "no",
                        "--free", "500000M", "--total", "600000M", "--bus", "sata", "--disk", "1"}).exit_code, 0);
  // E: gets a folder that is given outright.
  ASSERT_EQ(Tool(root, {"drive", "add", "E", external.string(), "--fs", "FAT32", "--type", "removable", "--bus",
                        "usb", "--free", "2G", "--total", "4G", "--read-only"}).exit_code, 0);
  EXPECT_TRUE(fs::is_directory(root.dir() / "drives" / "D"));
  EXPECT_TRUE(fs::is_directory(external));

  // Bit n stands for the letter n places after A, so bits 2, 3 and 4 are C:, D: and E:.
  EXPECT_EQ(platform::GetLogicalDrives(), (1u << 2) | (1u << 3) | (1u << 4));  // C: is kept
  auto d_space = platform::GetDiskFreeSpace(u"D:");
  ASSERT_TRUE(d_space.has_value());
  // M counts 2^20 bytes, so 500000M is 500000 << 20.
  EXPECT_EQ(d_space->free_to_caller, 500000ull << 20);
  auto disk = platform::OpenDevice(u"\\\\.\\PhysicalDrive1", 0);
  ASSERT_TRUE(disk.has_value());
  // The disk described with --solid-state no reports no TRIM and a seek penalty.
  EXPECT_EQ(platform::QueryTrimEnabled(*disk), false);
  EXPECT_EQ(platform::QueryIncursSeekPenalty(*disk), true);
  EXPECT_EQ(platform::GetDriveType(u"E:\\"), platform::kDriveRemovable);
  EXPECT_EQ(platform::GetVolumeFileSystemName(u"E:\\"), platform::WString(u"FAT32"));
  // --read-only shows up as the read-only attribute of E:'s root.
  EXPECT_EQ(platform::GetDriveRootAttributes(u"E:\\").value_or(0) & platform::kFileAttributeReadOnly,
            platform::kFileAttributeReadOnly);

  ProgramRun listed = Tool(root, {"drive", "list"});
  ASSERT_EQ(listed.exit_code, 0);
  std::istringstream lines(listed.out);
  std::vector<std::vector<std::string>> rows;
  // Each output line is split on whitespace into words.
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    rows.emplace_back(std::istream_iterator<std::string>(words), std::istream_iterator<std::string>());
  }
  ASSERT_EQ(rows.size(), 4u);  // heading, C:, D:, E:
  // The row for D: holds the letter, type, file system, bus and solid-state no, then the values
  // yes and 7200 that no option gave, then free and total in MiB, the disk number and the folder.
  EXPECT_EQ(rows[2], (std::vector<std::string>{"D:", "fixed", "NTFS", "sata", "no", "yes", "7200", "500000", "600000",
                                               "1", (root.dir() / "drives" / "D").string()}))
      << listed.out;
  EXPECT_EQ(rows[3][0], "E:");
  EXPECT_EQ(rows[3][1], "removable");
  EXPECT_EQ(rows[3][3], "usb");
  // 2G and 4G are listed in MiB, as 2048 and 4096.
  EXPECT_EQ(rows[3][7], "2048");
  EXPECT_EQ(rows[3][8], "4096");
}

TEST(DriveCommands, RefusesBadArgumentsWithoutTouchingTheMachine) {
  TempMachineRoot root;
  // The machine description before any command, compared after all of them have run.
  const std::string before = ReadAll(root.dir() / "machine.json");
  // The cases are a two-letter drive and a digit drive, a missing folder, bad size, type,
  // solid-state and bus words, an --fs with no value, an unknown option, and removing a drive that
  // was never added.
  const std::vector<std::vector<std::string>> bad = {
      {"drive", "add", "DD", "-"},
      {"drive", "add", "1", "-"},
      {"drive", "add", "D"},
      {"drive", "add", "D", "-", "--free", "lots"},
      {"drive", "add", "D", "-", "--type", "floppy"},
      {"drive", "add", "D", "-", "--solid-state", "maybe"},
      {"drive", "add", "D", "-", "--bus", "carrier-pigeon"},
      {"drive", "add", "D", "-", "--fs"},
      {"drive", "add", "D", "-", "--colour", "red"},
      {"drive", "remove", "D"},
  };
  for (const auto& args : bad) {
    // Labels a failure with the case's last argument.
    SCOPED_TRACE(args.back());
    EXPECT_EQ(Tool(root, args).exit_code, 1);
  }
  EXPECT_EQ(ReadAll(root.dir() / "machine.json"), before);
}
