// A machine for store tests: a fresh machine root with the event log on, and every database failure
// site open again, as in a new run.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/product_env.h"
#include "common/portable/sqlite/core/sqlite_database.h"
#include "common/product_places.h"
#include "platform/core/host_path.h"
#include "platform/core/win_path.h"
#include "tests/support/event_log.h"
#include "tests/support/temp_machine_root.h"

namespace common {

namespace store_test {

namespace fs = std::filesystem;

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base::MultiInst::Instance().Init(u"Tessaro");
    testing_support::EnableEventLog(root_);
    ResetDbReportSitesForTesting();
  }

  testing_support::TempMachineRoot root_;
};

inline fs::path Host(platform::WStringView windows_path) {
  std::optional<fs::path> host = platform::ToHostPath(windows_path);
  EXPECT_TRUE(host.has_value());
  return host.value_or(fs::path());
}

inline platform::WString DbFile(platform::WStringView name) { return platform::winpath::Join(GetDbFolder(), name); }

// The "operate_database" events reported so far.
inline std::vector<std::map<std::string, std::string>> DbEvents() {
  std::vector<std::map<std::string, std::string>> events;
  for (const auto& event : testing_support::ReadEventLog()) {
    if (event.event == "operate_database") events.push_back(event.params);
  }
  return events;
}

inline std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

inline void WriteBytes(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Puts a plain file where the db folder belongs, so no database of the folder can open.
inline void BlockDbFolder() {
  const fs::path folder = Host(GetDbFolder());
  fs::remove_all(folder);
  WriteBytes(folder, "not a folder");
}

}  // namespace store_test

}  // namespace common
