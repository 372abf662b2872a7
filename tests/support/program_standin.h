// The program stand-in (tools/program_standin) placed in the current machine root under a Windows
// path, what it is to do there, and the runs it logged.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/core/file_write.h"
#include "platform/core/host_path.h"
#include "platform/core/machine_root.h"
#include "platform/core/wide_text.h"
#include "platform/core/win_path.h"
#include "tests/support/json_lines.h"
#include "tests/support/temp_machine_root.h"

namespace testing_support {

// Copies the stand-in to the host place of windows_path; returns that host path.
inline std::filesystem::path InstallProgram(const platform::WString& windows_path) {
  auto host = platform::ToHostPath(windows_path);
  if (!host) return {};
  std::filesystem::create_directories(host->parent_path());
  std::filesystem::copy_file(BinPath("tessaro-program-standin"), *host,
                             std::filesystem::copy_options::overwrite_existing);
  return *host;
}

// Sets what the stand-in does when it runs as `image_name` (programs.json; see the tool's docs).
inline void DescribeProgram(const std::string& image_name, const nlohmann::json& behaviour) {
  const std::filesystem::path path = platform::MachineRootDir() / "programs.json";
  nlohmann::json all = nlohmann::json::object();
  if (std::ifstream in(path); in) all = nlohmann::json::parse(in, nullptr, false);
  if (!all.is_object()) all = nlohmann::json::object();
  all[image_name] = behaviour;
  platform::WriteHostFile(path, all.dump(2));
}

// Every run logged so far, in order.
inline std::vector<nlohmann::json> ProgramRuns() { return ReadJsonLines(platform::MachineRootDir() / "programs.jsonl"); }

// The runs of `image_name` (its file name, any letter case) once there are at least `count` (a
// program that was only started may not have logged yet); what there is after a bounded wait.
inline std::vector<nlohmann::json> WaitForProgramRuns(const std::string& image_name, size_t count = 1,
                                                      int wait_ms = 20000) {
  const platform::WString wanted = platform::ToLowerAscii(platform::Utf8ToUtf16(image_name));
  std::vector<nlohmann::json> found;
  for (int waited = 0;; waited += 10) {
    found.clear();
    for (const auto& run : ProgramRuns()) {
      if (!run.is_object() || !run.contains("image")) continue;
      const platform::WString image = platform::Utf8ToUtf16(run["image"].get<std::string>());
      if (platform::ToLowerAscii(platform::winpath::FileName(image)) == wanted) found.push_back(run);
    }
    if (found.size() >= count || waited >= wait_ms) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace testing_support
