// The fallback HTTP client: one synchronous request on the system's second HTTP stack, which
// turns to the user's proxy settings when the request cannot be sent directly. It never fails to
// its caller; what went wrong is in error().
//
//   HttpFallbackClient client(u"https://host/v3/path", nullptr);
//   client.request_body = body;
//   client.extra_headers = {{"Content-Type", "application/json"}};
//   client.SendRequest(/*skip_text=*/false, "POST");
//   int status = std::stoi(client.StatusText());
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/portable/webclient/fallback_exchange.h"
#include "platform/core/wide_text.h"

namespace web_client {

// Told the share of the body received so far, in percent.
using ProgressCallback = std::function<void(double percent)>;

class HttpFallbackClient {
 public:
  // Takes each piece of the body as it arrives; false ends the transfer (the sink sets the error).
  using BodySink = std::function<bool(const char* data, size_t size, int32_t* error)>;

  HttpFallbackClient(platform::WString url, ProgressCallback progress);

  // Up to three attempts. When one cannot be sent, the user's proxy settings decide the next: an
  // automatic-configuration script's proxy is tried at once within the attempt, a named proxy
  // (with its bypass list) serves the next attempt. A response ends the attempts, whatever its
  // status. The body goes to `body_sink`, or is kept (at most kMaxAnswerBytes: a longer one is
  // dropped and ends the transfer with error 122) and, unless `skip_text`, decoded into the
  // response text by the charset the headers name (UTF-8 when they name none). The head is the
  // final response's, read once for the request.
  void SendRequest(bool skip_text, const std::string& verb);

  // The response's status code as text; "404" when no status came.
  std::string StatusText() const;

  // The request: headers go out once per attempt, in this order.
  std::string request_body;
  std::vector<std::pair<std::string, std::string>> extra_headers;
  BodySink body_sink;
  // The most each send may take, from connecting to the body's end; none when empty.
  std::optional<std::chrono::milliseconds> total_timeout;
  // The most the whole request may take, all its attempts together; none when empty. An attempt
  // gets what is left of it, and none starts once it has passed (error 12002).
  std::optional<std::chrono::milliseconds> request_timeout;

  // The response.
  const platform::WString& raw_headers() const { return raw_headers_; }
  const platform::WString& response_text() const { return response_text_; }
  uint64_t received_size() const { return received_size_; }
  // The last error met (a Windows or WinHTTP error number); 3 for an empty URL. A request that
  // could not be sent, or whose URL does not split, records none; one that ran out of time 12002.
  int32_t error() const { return error_; }

 private:
  static constexpr char kAgent[] = "velmora_install";
  static constexpr int kAttempts = 3;

  void OnHead(const ExchangeHead& head);
  bool OnBody(const char* data, size_t size);
  // The callback, when there is one and the length is known.
  void NotifyProgress();

  platform::WString url_;
  ProgressCallback progress_;
  platform::WString raw_headers_;
  platform::WString response_text_;
  platform::WString charset_ = u"utf-8";
  std::string body_;
  uint64_t received_size_ = 0;
  uint64_t content_length_ = 0;
  int32_t error_ = 0;
  std::optional<int> status_;
};

}  // namespace web_client
