#include "tests/support/temp_machine_root.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "platform/core/machine_root.h"
#include "platform/objects/named_object.h"

namespace testing_support {
namespace fs = std::filesystem;

TempMachineRoot::TempMachineRoot() {
  std::string pattern = (fs::temp_directory_path() / "tessaro-root-XXXXXX").string();
  char* made = ::mkdtemp(pattern.data());
  EXPECT_NE(made, nullptr);
  dir_ = pattern;
  if (const char* prev = std::getenv("TESSARO_SYSROOT")) {
    previous_ = prev;
    had_previous_ = true;
  }
  ::setenv("TESSARO_SYSROOT", dir_.c_str(), 1);
  EXPECT_TRUE(platform::InitMachineRoot(dir_));
  // Web pages and the clipboard go to the machine's recorders, never to the desktop of whoever runs
  // the tests; a test of the desktop's tools turns them on.
  SetSettings({{"desktop_tools", false}});
}

TempMachineRoot::~TempMachineRoot() {
  // Objects whose holders have all gone would otherwise stay in /dev/shm after the root is deleted.
  platform::RemoveDeadObjects(platform::SweepScope::kRootRemoved);
  if (had_previous_) {
    ::setenv("TESSARO_SYSROOT", previous_.c_str(), 1);
  } else {
    ::unsetenv("TESSARO_SYSROOT");
  }
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

void TempMachineRoot::DescribeMachine(const nlohmann::json& patch) const {
  std::ifstream in(dir_ / "machine.json");
  nlohmann::json machine = nlohmann::json::parse(in, nullptr, false);
  if (!machine.is_object()) machine = nlohmann::json::object();
  machine.merge_patch(patch);
  ASSERT_TRUE(platform::WriteMachineJson(machine));
}

void TempMachineRoot::SetSettings(const nlohmann::json& patch) const {
  nlohmann::json settings = platform::Settings();
  settings.merge_patch(patch);
  ASSERT_TRUE(platform::WriteSettings(settings));
}

fs::path BinPath(const std::string& name) { return fs::path(TESSARO_BIN_DIR) / name; }

}  // namespace testing_support
