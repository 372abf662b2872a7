// Drives a program's windows through its test-control channel, for tests of real executables:
//
//   auto run = ChildProcess::Spawn({installer}, {UiTestSocketEnv(socket)});
//   auto ui = UiTestClient::Connect(socket);                 // once the program listens
//   ASSERT_TRUE(ui->WaitForWindow("velmora_install"));
//   EXPECT_TRUE(ui->Click("velmora_install", "install_btn"));
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "ui/test_control_client.h"

namespace testing_support {

class UiTestClient {
 public:
  // Connects to the channel at `socket`, waiting up to `timeout` for the program to listen there;
  // null (and a test failure) when it does not.
  static std::unique_ptr<UiTestClient> Connect(const std::filesystem::path& socket,
                                               std::chrono::milliseconds timeout = std::chrono::seconds(20));

  // One request and its answer; a channel that fails gives {"ok": false, "error": ...} as well.
  nlohmann::json Send(const nlohmann::json& request, std::chrono::milliseconds timeout = std::chrono::seconds(30));

  // The handle of the newest window of the class once one exists; none when none came in time.
  std::optional<uint32_t> WaitForWindow(const std::string& class_name,
                                        std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // `window` is a handle or a class name.
  bool Click(const nlohmann::json& window, const std::string& control);
  // The control's state ("text", "visible", "shown", "enabled", ...); none when there is no such control.
  std::optional<nlohmann::json> Control(const nlohmann::json& window, const std::string& control);
  // The program's windows, as the "windows" answer lists them.
  nlohmann::json Windows();

 private:
  explicit UiTestClient(ui::TestControlClient client) : client_(std::move(client)) {}
  ui::TestControlClient client_;
};

// The environment entry that makes a program listen at `socket`.
std::string UiTestSocketEnv(const std::filesystem::path& socket);

}  // namespace testing_support
