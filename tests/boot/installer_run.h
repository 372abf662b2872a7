// Runs the built installer in the current machine root and reads back what it left: its exit code,
// its log file, the events of the event log, svid and the firewall rules.
#pragma once

#include <algorithm>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/registry.h"
#include "platform/core/host_path.h"
#include "platform/core/process_env.h"
#include "platform/core/win_path.h"
#include "tests/support/child_process.h"
#include "tests/support/event_log.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_machine_root.h"

namespace boot {

namespace boot_test {

using testing_support::ChildProcess;
using testing_support::LoggedEvent;

constexpr char16_t kProductKey[] = u"SOFTWARE\\Quillon\\Tessaro";
constexpr char16_t kEnvKey[] = u"SOFTWARE\\Quillon\\Tessaro\\Env";

// An elevated machine with the event log on, as the installer normally runs.
inline void PrepareMachine(const testing_support::TempMachineRoot& root) {
  root.DescribeMachine({{"elevated", true}});
  testing_support::EnableEventLog(root);
}

// The installer's exit code; -1 when it did not end within `limit` (it is killed).
// Start-up runs install nothing: the task runs no stage (install action 3) unless the test names an
// install action itself.
inline int RunInstaller(std::vector<std::string> args, std::chrono::seconds limit = std::chrono::seconds(30)) {
  if (std::find(args.begin(), args.end(), "--install-action") == args.end()) {
    args.insert(args.end(), {"--install-action", "3"});
  }
  return testing_support::RunProgram(testing_support::BinPath("TessaroInstaller"), args, {},
                                     testing_support::ChildStderr::kInherit, limit)
      .exit_code;
}

// A channel build: a copy of the installer in `folder` (made when missing) whose configuration
// resource (RCDATA 109) is `config`.
inline std::filesystem::path ChannelBuild(const testing_support::TempMachineRoot& root,
                                          const std::filesystem::path& folder, const std::string& config) {
  std::filesystem::create_directories(folder);
  const std::filesystem::path exe = folder / "TessaroInstaller";
  std::filesystem::copy_file(testing_support::BinPath("TessaroInstaller"), exe);
  const std::filesystem::path file = folder / "config.json";
  std::ofstream(file, std::ios::binary) << config;
  EXPECT_EQ(
      testing_support::RunMachineTool(root.dir(), {"resource", "set", exe.string(), "RCDATA", "109", file.string()})
          .exit_code,
      0);
  return exe;
}

inline std::string ReadInstallerLog() {
  auto host = platform::ToHostPath(platform::winpath::Join(platform::TempPathW(), u"Quillon\\Tessaro\\velmora_install.log"));
  if (!host) return {};
  std::ifstream in(*host, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline size_t CountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

inline std::vector<LoggedEvent> EventsNamed(const std::string& name) {
  std::vector<LoggedEvent> found;
  for (auto& event : testing_support::ReadEventLog()) {
    if (event.event == name) found.push_back(event);
  }
  return found;
}

inline platform::WString Svid(platform::Hive hive) { return base::reg::GetString(hive, kEnvKey, u"svid", u""); }

inline std::string FirewallList(const testing_support::TempMachineRoot& root) {
  return testing_support::RunMachineTool(root.dir(), {"firewall", "list"}).out;
}

// `tessaro-machine object hold NAME`, holding the named mutex until the object goes.
class HeldMutex {
 public:
  HeldMutex(const testing_support::TempMachineRoot& root, const std::string& name) {
    child_ = ChildProcess::Spawn(
        {testing_support::BinPath("tessaro-machine").string(), "--root", root.dir().string(), "object", "hold", name});
    held_ = child_ && child_->WaitForLine("held");
  }
  bool held() const { return held_; }

 private:
  std::unique_ptr<ChildProcess> child_;
  bool held_ = false;
};

}  // namespace boot_test

}  // namespace boot
