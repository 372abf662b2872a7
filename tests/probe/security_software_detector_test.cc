#include "probe/security_software_detector.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <nlohmann/json.hpp>

#include "base/product_env.h"
#include "base/registry.h"
#include "platform/shell/com.h"
#include "tests/probe/product_machine.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_machine_root.h"

using platform::WString;
using testing_support::TempMachineRoot;

namespace probe {

namespace {

using testing_support::kProductKey;

std::optional<uint64_t> StoredType() { return testing_support::StoredQword(kProductKey, u"SecuritySoftwareType"); }

nlohmann::json Products(std::vector<std::string> names) {
  nlohmann::json products = nlohmann::json::array();
  for (const std::string& name : names) products.push_back({{"displayName", name}, {"productState", 266240}});
  return {{"security_center", {{"AntiVirusProduct", products}}}};
}

// Each detection on a thread of its own, as the product runs it, with the process's COM security
// still to be set up.
void DetectOnOwnThread() {
  platform::com::ResetSecurityForTesting();
  std::thread(&SecuritySoftwareDetector::DetectAndStore).join();
}

TEST(SecuritySoftwareDetector, StoresTheSumOfDistinctProductWeights) {
  struct Case {
    const char* name;
    nlohmann::json machine;
    uint64_t want;
  } cases[] = {
      {"two products of one maker", Products({"360安全卫士", "360杀毒"}), 10},
      {"Bastionel and 火绒", Products({"Bastionel Antivirus", "火绒安全软件"}), 10001},
      {"one name with 360 and 火绒 counts 360 only", Products({"360 与 火绒"}), 10},
      {"every product", Products({"瑞星杀毒", "金山毒霸", "Bastionel", "360", "火绒"}), 11111},
      {"a name matching no row", Products({"Windows Defender"}), 0},
      {"letter case counts", Products({"bastionel"}), 0},
      {"names without text are skipped", {{"security_center", {{"AntiVirusProduct", {{{"displayName", ""}}, {{"displayName", 360}}}}}}}, 0},
      {"no product listed", nlohmann::json::object(), 0},
      {"no Security Center namespace", {{"security_center", false}}, 0},
      {"WMI fails to connect", {{"wmi", {{"fail", "connect"}}}, {"security_center", Products({"360"})["security_center"]}}, 0},
      {"the proxy blanket cannot be set", {{"wmi", {{"fail", "blanket"}}}, {"security_center", Products({"360"})["security_center"]}}, 0},
      {"the query fails", {{"wmi", {{"fail", "query"}}}, {"security_center", Products({"360"})["security_center"]}}, 0},
  };
  for (const Case& c : cases) {
    TempMachineRoot root;
    base::MultiInst::Instance().Init(u"Tessaro");
    root.DescribeMachine(c.machine);
    DetectOnOwnThread();
    EXPECT_EQ(StoredType(), c.want) << c.name;
  }
}

TEST(SecuritySoftwareDetector, ListsDisplayNamesInOrder) {
  TempMachineRoot root;
  root.DescribeMachine(Products({"金山毒霸", "360安全卫士"}));
  std::vector<WString> names;
  platform::com::ResetSecurityForTesting();
  std::thread([&] { names = SecuritySoftwareDetector::QueryAntiVirusProducts(); }).join();
  EXPECT_EQ(names, (std::vector<WString>{u"金山毒霸", u"360安全卫士"}));
}

TEST(SecuritySoftwareDetector, SecuritySetUpBySomebodyElseGivesNothing) {
  TempMachineRoot root;
  base::MultiInst::Instance().Init(u"Tessaro");
  root.DescribeMachine(Products({"360"}));
  platform::com::ResetSecurityForTesting();
  std::thread([] {
    platform::com::Initialize(platform::com::Apartment::kMultithreaded);
    platform::com::InitializeSecurity();
    platform::com::Uninitialize();
  }).join();
  std::thread(&SecuritySoftwareDetector::DetectAndStore).join();
  EXPECT_EQ(StoredType(), 0u);
}

// The getter's answer and its one detection are the process's: each of these tests runs in a
// process of its own.
TEST(SecuritySoftwareDetector, GetTypeRereadsUntilAValueIsStoredThenKeepsIt) {
  if (testing_support::RanInOwnProcess()) return;
  TempMachineRoot root;
  base::MultiInst::Instance().Init(u"Tessaro");
  EXPECT_EQ(SecuritySoftwareDetector::GetType(), 0);
  // This test program is not the product's main program: nothing was detected.
  EXPECT_EQ(StoredType(), std::nullopt);
  base::reg::SetQword(base::reg::Hive::kLocalMachine, kProductKey, u"SecuritySoftwareType", 10010);
  EXPECT_EQ(SecuritySoftwareDetector::GetType(), 10010);
  base::reg::SetQword(base::reg::Hive::kLocalMachine, kProductKey, u"SecuritySoftwareType", 1);
  EXPECT_EQ(SecuritySoftwareDetector::GetType(), 10010);
}

// The product's main program, under any letter case or with a prefix, detects in the background.
// The test holds the registry's write lock while it asks: the detection cannot store its answer
// until the getter has returned, so a getter that waited for it would never answer 0.
TEST(SecuritySoftwareDetector, MainProgramDetectsOnceInTheBackground) {
  if (testing_support::RanInOwnProcess()) return;
  TempMachineRoot root;
  base::MultiInst::Instance().Init(u"Tessaro");
  root.DescribeMachine(Products({"火绒安全软件"}));
  ::setenv("TESSARO_EXE_PATH", "C:\\Program Files\\Quillon\\MyTESSARO.EXE", 1);
  ASSERT_EQ(StoredType(), std::nullopt);  // the registry is laid out before its lock is taken
  {
    sqlite3* registry = nullptr;
    ASSERT_EQ(sqlite3_open((root.dir() / "registry.db").c_str(), &registry), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(registry, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(SecuritySoftwareDetector::GetType(), 0);
    EXPECT_EQ(SecuritySoftwareDetector::GetType(), 0) << "nothing stored yet: the getter asks again";
    sqlite3_close_v2(registry);  // rolls back, and the detection's write goes through
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!StoredType() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::unsetenv("TESSARO_EXE_PATH");
  EXPECT_EQ(StoredType(), 10000u);
  EXPECT_EQ(SecuritySoftwareDetector::GetType(), 10000);
}

}  // namespace

}  // namespace probe
