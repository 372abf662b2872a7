/*
 * Builds and sends one analytics event. The constructor packs the event code and parameters into a
 * frame once, and RunRequest later uploads that frame to the configured host and port, then turns
 * the reply into a delivered-or-not answer. The body ties the steps together: BuildBody fills or
 * empties it, and RunRequest refuses to send an empty one. CheckResponse judges the reply with the
 * session key held by the key material singleton.
 */
#include "report_sdk/report/signet_request.h"

#include "report_sdk/report/key_material.h"
#include "report_sdk/report/reply_check.h"
#include "report_sdk/report/signet_config.h"
#include "report_sdk/report/request_package.h"
#include "report_sdk/report/utils/request_log.h"

namespace report_sdk {

namespace {

constexpr int kPackAttempts = 3;

}  // namespace

SignetRequest::SignetRequest(std::string event_code, SignetParams params)
    : event_code(std::move(event_code)),
      params(std::move(params)),
      uploader(MakeUploader(StoredSignetConfig().uploader_mode)) {
  // Packing happens at construction, so a caller can test the body straight after
  // MakeSignetRequest.
  BuildBody();
}

bool SignetRequest::RunRequest(const std::atomic<bool>& transport_running) {
  // The attempt is counted before the empty-body check, so a request that is never sent still has
  // its attempts counted.
  ++report_count;
  if (body.empty()) {
    utils::LogRequest("Run_Request: [valid]", *this);
    return false;
  }
  utils::LogRequest("Run_Request", *this);
  const SignetConfig& config = StoredSignetConfig();
  std::string reply;
  if (!uploader->Upload(config.report_host, config.report_port, body, &reply, transport_running)) {
    utils::LogRequest("DoRequest_Failed", *this);
    return false;
  }
  return CheckResponse(reply);
}

void SignetRequest::BuildBody() {
  for (int attempt = 0; attempt < kPackAttempts; ++attempt) {
    if (PackRequestBody(event_code, params, &body)) return;
  }
  body.clear();
}

bool SignetRequest::CheckResponse(std::string_view reply) const {
  const ReplyVerdict verdict = CheckReply(reply, Signet::KeyMaterial::Instance().session_key());
  if (verdict == ReplyVerdict::kEmpty) utils::LogRequest("Reponse_Empty_As_Failure", *this);
  if (verdict == ReplyVerdict::kUndecodable) utils::LogRequest("Reponse_Parse_Failed_As_Failure", *this);
  return verdict == ReplyVerdict::kDelivered;
}

std::shared_ptr<SignetRequest> MakeSignetRequest(std::string event_code, SignetParams params) {
  return std::make_shared<SignetRequest>(std::move(event_code), std::move(params));
}

}  // namespace report_sdk
