// The other end of the test-control channel: connects to a process's socket, sends one request at
// a time and reads its answer.
#pragma once

#include <chrono>
#include <filesystem>

#include <nlohmann/json_fwd.hpp>

#include "platform/core/result.h"
#include "platform/net/local_socket.h"

namespace ui {

class TestControlClient {
 public:
  static platform::Result<TestControlClient> Connect(const std::filesystem::path& socket_path);

  // Sends `request` (a JSON object) and gives the answer object. Fails when the channel ends, or
  // when no whole answer comes within `timeout` (the connection is then of no further use).
  platform::Result<nlohmann::json> Request(const nlohmann::json& request,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(30));

 private:
  explicit TestControlClient(platform::LocalStream stream) : stream_(std::move(stream)) {}
  platform::LocalStream stream_;
};

}  // namespace ui
