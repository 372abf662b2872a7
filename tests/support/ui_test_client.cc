/*
 * Wraps a test-control client in JSON requests that each name a command, and reads the "ok" field
 * of each answer. Connect retries until the program listens or the time-out passes; every other
 * call goes through Send, which turns a failed channel into an answer whose "ok" is false, so
 * callers check one field.
 */
#include "tests/support/ui_test_client.h"

#include <gtest/gtest.h>

#include <thread>
#include <nlohmann/json.hpp>

#include "ui/test_control.h"

namespace testing_support {

std::unique_ptr<UiTestClient> UiTestClient::Connect(const std::filesystem::path& socket,
                                                    std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto client = ui::TestControlClient::Connect(socket);
    if (client.ok()) return std::unique_ptr<UiTestClient>(new UiTestClient(std::move(*client)));
    if (std::chrono::steady_clock::now() >= deadline) {
      ADD_FAILURE() << "nobody listens at " << socket << ": " << client.Text();
      return nullptr;
    }
    // The program is still starting.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

nlohmann::json UiTestClient::Send(const nlohmann::json& request, std::chrono::milliseconds timeout) {
  auto answer = client_.Request(request, timeout);
  if (!answer.ok()) return {{"ok", false}, {"error", "the channel failed: " + answer.Text()}};
  return std::move(*answer);
}

std::optional<uint32_t> UiTestClient::WaitForWindow(const std::string& class_name, std::chrono::milliseconds timeout) {
  // The channel waits 30 s more than the program's own wait, so the program's answer to its
  // time-out comes back before the request itself gives up.
  nlohmann::json answer = Send({{"command", "wait"}, {"class", class_name}, {"timeout_ms", timeout.count()}},
                               timeout + std::chrono::seconds(30));
  // An answer with no handle counts as no window, even when it says ok.
  if (answer.value("ok", false) != true || !answer.contains("handle")) return std::nullopt;
  return answer["handle"].get<uint32_t>();
}

bool UiTestClient::Click(const nlohmann::json& window, const std::string& control) {
  return Send({{"command", "click"}, {"window", window}, {"control", control}}).value("ok", false);
}

std::optional<nlohmann::json> UiTestClient::Control(const nlohmann::json& window, const std::string& control) {
  nlohmann::json answer = Send({{"command", "control"}, {"window", window}, {"control", control}});
  if (answer.value("ok", false) != true) return std::nullopt;
  return answer["control"];
}

// A missing "windows" key, as in a failed channel's answer, gives an empty array.
nlohmann::json UiTestClient::Windows() { return Send({{"command", "windows"}}).value("windows", nlohmann::json::array()); }

std::string UiTestSocketEnv(const std::filesystem::path& socket) {
  return std::string(ui::kTestControlSocketEnv) + "=" + socket.string();
}

}  // namespace testing_support
