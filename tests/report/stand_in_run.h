// The reporter's test program (report_probe) run against the stand-in services of a test's machine
// root, and the events the stand-in's analytics endpoint received.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/child_process.h"
#include "tests/support/devserver.h"
#include "tests/support/temp_machine_root.h"

namespace report {

namespace report_test {

using Json = nlohmann::json;

inline std::unique_ptr<testing_support::ChildProcess> StartProbe(const std::vector<std::string>& steps) {
  std::vector<std::string> argv{testing_support::BinPath("report_probe").string()};
  argv.insert(argv.end(), steps.begin(), steps.end());
  return testing_support::ChildProcess::Spawn(argv, {}, testing_support::ChildStderr::kCapture);
}

// The probe's exit code (128 + signal when a signal ended it).
inline int RunProbe(const std::vector<std::string>& steps, int timeout_ms = 60000) {
  auto probe = StartProbe(steps);
  return probe ? probe->Wait(timeout_ms) : -1;
}

// Lets a probe that waits in "wait-stop" go on.
inline void ReleaseProbe(const testing_support::TempMachineRoot& root) { std::ofstream(root.dir() / "probe-stop"); }

// The received events that `pick` accepts, once there are at least `count` of them (fewer after a
// minute).
inline std::vector<Json> WaitForEvents(const testing_support::Devserver& server, size_t count,
                                       const std::function<bool(const Json&)>& pick = {}) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  for (;;) {
    std::vector<Json> picked;
    for (const Json& event : server.AnalyticsEvents()) {
      if (!pick || pick(event)) picked.push_back(event);
    }
    if (picked.size() >= count || std::chrono::steady_clock::now() > deadline) return picked;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

inline std::function<bool(const Json&)> Named(const std::string& code) {
  return [code](const Json& event) { return event.value("event_code", "") == code; };
}

}  // namespace report_test

}  // namespace report
