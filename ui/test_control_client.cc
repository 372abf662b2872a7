/*
 * Connects to a test-control socket and runs one request at a time: the request goes out as a
 * single JSON line, and the answer line, capped at kMaxAnswer bytes and the caller's timeout, must
 * parse to a JSON object.
 */
#include "ui/test_control_client.h"

#include <nlohmann/json.hpp>

#include "platform/core/json_parse.h"
#include "platform/core/win_error.h"

namespace ui {

// Answers may list many windows with long texts; far below this.
constexpr size_t kMaxAnswer = 16 << 20;

platform::Result<TestControlClient> TestControlClient::Connect(const std::filesystem::path& socket_path) {
  platform::Result<platform::LocalStream> stream = platform::LocalStream::Connect(socket_path);
  if (!stream.ok()) return std::move(stream).status();
  return TestControlClient(std::move(*stream));
}

platform::Result<nlohmann::json> TestControlClient::Request(const nlohmann::json& request,
                                                             std::chrono::milliseconds timeout) {
  // The trailing newline ends the request; compact dump() output holds no newline of its own, so
  // one request is one line.
  platform::Result<> sent = stream_.Write(request.dump() + "\n");
  if (!sent.ok()) return sent;
  platform::Result<std::string> line = stream_.ReadLine(kMaxAnswer, timeout);
  if (!line.ok()) return std::move(line).status();
  platform::ParsedJson<nlohmann::json> answer = platform::ParseJsonText(*line);
  if (!answer.ok() || !answer.value.is_object()) {
    return platform::Result<>::Failure(platform::kErrorInvalidData, "an answer that is no JSON object: " + *line);
  }
  return std::move(answer.value);
}

}  // namespace ui
