// The stand-in child program (tests/programs/test_child.cc) placed in a machine root under a Windows
// path, and the report it writes about how it was started.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/core/host_path.h"
#include "tests/support/temp_machine_root.h"

namespace testing_support {

// Copies the child to the host place of windows_path; returns that host path.
inline std::filesystem::path InstallChild(const platform::WString& windows_path) {
  auto host = platform::ToHostPath(windows_path);
  if (!host) return {};
  std::filesystem::create_directories(host->parent_path());
  std::filesystem::copy_file(BinPath("tessaro-test-child"), *host, std::filesystem::copy_options::overwrite_existing);
  return *host;
}

// The child's report once it exists (a child that was only started may not have written it yet);
// null after a bounded wait.
inline nlohmann::json ReadChildReport(const std::filesystem::path& report, int wait_ms = 10000) {
  for (int waited = 0; waited <= wait_ms; waited += 10) {
    std::ifstream in(report);
    nlohmann::json parsed = nlohmann::json::parse(in, nullptr, false);
    if (!parsed.is_discarded() && parsed.is_object()) return parsed;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return nullptr;
}

}  // namespace testing_support
