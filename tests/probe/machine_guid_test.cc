// GetMachineGuid across processes of one executable (the guid_probe program).
#include "probe/machine_guid.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <memory>
#include <regex>
#include <vector>
#include <nlohmann/json.hpp>

#include "platform/objects/image_section.h"
#include "probe/seq_id_generator.h"
#include "tests/support/child_process.h"
#include "tests/support/described_cpu.h"
#include "tests/support/temp_machine_root.h"

using testing_support::BinPath;
using testing_support::ChildProcess;
using testing_support::TempMachineRoot;

namespace probe {

using namespace base::vezk_guid;

namespace fs = std::filesystem;

namespace {

// One adapter and one disk, so a computed id is Md5Hex of the address's hex digits followed by
// S1M1F1, the disk's serial, model and firmware.
nlohmann::json MachineWithMac(const char* mac) {
  return {{"network_adapters", {{{"name", "eth0"}, {"mac", mac}}}},
          {"disks", {{{"serial", "S1"}, {"model", "M1"}, {"firmware", "F1"}}}}};
}

// Starts the guid_probe program, with any extra arguments after its path.
std::unique_ptr<ChildProcess> Probe(const std::vector<std::string>& args = {}) {
  std::vector<std::string> argv{BinPath("guid_probe").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return ChildProcess::Spawn(argv);
}

// The probe's first output line is the id.
std::string ReadId(ChildProcess& child) {
  std::string line;
  EXPECT_TRUE(child.ReadLine(&line));
  return line;
}

// Where the profile is kept inside the test machine's C drive; a test below removes it.
fs::path ProfilePath(const TempMachineRoot& root) {
  return root.DriveC() / "Users" / "tessaro" / "AppData" / "Roaming" / "Quillon" / "RadaDovuzi" / "GlobalMgr.db";
}

}  // namespace

// The second run finds the profile written by the first and prints the same id.
TEST(GetMachineGuid, ThirtyTwoLowerCaseHexDigitsSameOnTheNextRun) {
  TempMachineRoot root;
  root.DescribeMachine(MachineWithMac("00:1a:2b:3c:4d:5e"));
  auto first = Probe();
  ASSERT_TRUE(first);
  std::string id = ReadId(*first);
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{32}"))) << id;
  EXPECT_EQ(id, Md5Hex("001a2b3c4d5e" "S1M1F1"));
  EXPECT_EQ(first->Wait(), 0);
  auto second = Probe();
  ASSERT_TRUE(second);
  EXPECT_EQ(ReadId(*second), id);
  EXPECT_EQ(second->Wait(), 0);
}

// With a stored profile, a new address alone keeps the id, but a new processor brand brings a
// fresh id computed from the current address.
TEST(GetMachineGuid, ChangedProcessorBetweenRunsGivesANewId) {
  auto run = [] {
    auto probe = Probe();
    std::string id = probe ? ReadId(*probe) : "";
    EXPECT_TRUE(probe && probe->Wait() == 0);
    return id;
  };
  auto processor = [](const char* brand) {
    return nlohmann::json{{"cpuid", testing_support::DescribedCpu("GenuineIntel").Brand(brand).Table()}};
  };
  TempMachineRoot root;
  root.DescribeMachine(MachineWithMac("00:1a:2b:3c:4d:5e"));
  root.DescribeMachine(processor("Intel(R) Core(TM) i5-8400 CPU @ 2.80GHz"));
  const std::string first = run();
  EXPECT_EQ(first, Md5Hex("001a2b3c4d5e" "S1M1F1"));

  // The disk and processor still match: the id stays although the address changed.
  root.DescribeMachine(MachineWithMac("00:99:99:99:99:99"));
  EXPECT_EQ(run(), first);

  root.DescribeMachine(processor("AMD Ryzen 5 3600 6-Core Processor"));
  const std::string renewed = run();
  EXPECT_EQ(renewed, Md5Hex("009999999999" "S1M1F1"));
  EXPECT_NE(renewed, first);
}

// The holder stays running until the release file appears. While it lives, a later process of the
// same image returns the holder's id without computing, so the removed profile stays absent and
// the new address is ignored.
TEST(GetMachineGuid, ComputedOncePerRunningImage) {
  TempMachineRoot root;
  root.DescribeMachine(MachineWithMac("00:1a:2b:3c:4d:5e"));
  fs::path release = root.dir() / "release";
  auto holder = Probe({"--hold-until", release.string()});
  ASSERT_TRUE(holder);
  std::string id = ReadId(*holder);
  EXPECT_EQ(id, Md5Hex("001a2b3c4d5e" "S1M1F1"));

  // Another machine and no profile: a process of the same running image still gets the first id
  // and does not compute, so it writes no profile.
  root.DescribeMachine(MachineWithMac("00:99:99:99:99:99"));
  fs::remove(ProfilePath(root));
  auto later = Probe();
  ASSERT_TRUE(later);
  EXPECT_EQ(ReadId(*later), id);
  EXPECT_EQ(later->Wait(), 0);
  EXPECT_FALSE(fs::exists(ProfilePath(root)));

  // Once the last process of the image has ended, the next one computes afresh.
  std::ofstream(release.string()) << "go";
  EXPECT_EQ(holder->Wait(), 0);
  auto fresh = Probe();
  ASSERT_TRUE(fresh);
  EXPECT_EQ(ReadId(*fresh), Md5Hex("009999999999" "S1M1F1"));
  EXPECT_EQ(fresh->Wait(), 0);
}

// Six probes start before any id is read, and each must print the id of the described machine.
TEST(GetMachineGuid, ProcessesStartingTogetherAgree) {
  TempMachineRoot root;
  root.DescribeMachine(MachineWithMac("00:1a:2b:3c:4d:5e"));
  std::vector<std::unique_ptr<ChildProcess>> children;
  for (int i = 0; i < 6; ++i) {
    children.push_back(Probe());
    ASSERT_TRUE(children.back());
  }
  for (auto& child : children) {
    EXPECT_EQ(ReadId(*child), Md5Hex("001a2b3c4d5e" "S1M1F1"));
    EXPECT_EQ(child->Wait(), 0);
  }
}

// Eight threads call GetMachineGuid at once, and all must get the computed id.
TEST(GetMachineGuid, ThreadsOfOneProcessAgree) {
  TempMachineRoot root;
  root.DescribeMachine(MachineWithMac("00:1a:2b:3c:4d:5e"));
  std::vector<std::string> ids(8);
  std::vector<std::thread> threads;
  for (auto& id : ids) threads.emplace_back([&id] { id = GetMachineGuid(); });
  for (auto& t : threads) t.join();
  for (const auto& id : ids) EXPECT_EQ(id, Md5Hex("001a2b3c4d5e" "S1M1F1"));
  // Closes the image sections this process opened while getting the id.
  platform::CloseImageSections();
}

}  // namespace probe
