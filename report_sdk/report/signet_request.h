// One analytics event on its way to the server, with its packed frame.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "report_sdk/report/request_params.h"
#include "report_sdk/report/uploaders.h"

namespace Signet {

// Stored requests of a higher priority are sent first; the client gives the values no other meaning.
enum class RequestPriority : int32_t { kNormal = 0 };

}  // namespace Signet

namespace report_sdk {

// Always held by shared reference: the transport's lists, upload tasks and callbacks share it.
class SignetRequest : public std::enable_shared_from_this<SignetRequest> {
 public:
  // Copies the event, takes the uploader of the stored configuration's mode and packs its body.
  SignetRequest(std::string event_code, SignetParams params);

  // One attempt: counts it, sends the body to the configured server and judges the reply. True
  // when the event was delivered. `transport_running` chooses the uploader's time-outs.
  bool RunRequest(const std::atomic<bool>& transport_running);

  // Packs the body anew (after its parameters changed): up to three tries; when all fail the body
  // is emptied, which makes the request invalid.
  void BuildBody();

  // Whether the server's reply means the event was delivered.
  bool CheckResponse(std::string_view reply) const;

  int64_t id = 0;             // row in the event queue; 0 until stored
  int64_t event_time = 0;     // milliseconds since 1970
  uint32_t report_count = 0;  // send attempts so far
  Signet::RequestPriority priority = Signet::RequestPriority::kNormal;
  std::string event_code;
  std::string body;  // the frame; empty: the request is invalid and is never sent
  SignetParams params;
  std::shared_ptr<SignetUploader> uploader;
};

// A new request; the caller checks its body.
std::shared_ptr<SignetRequest> MakeSignetRequest(std::string event_code, SignetParams params);

}  // namespace report_sdk
