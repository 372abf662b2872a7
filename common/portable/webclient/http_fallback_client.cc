/*
 * Runs one request as up to three exchanges, moving from a direct connection to the user's proxy
 * settings when an exchange cannot be sent. The head, the body, the progress and the last error
 * are collected through the OnHead and OnBody callbacks. request_timeout bounds all exchanges
 * together by trimming each exchange's total time-out, while total_timeout bounds each exchange on
 * its own.
 */
#include "common/portable/webclient/http_fallback_client.h"

#include <algorithm>

#include "common/portable/webclient/fallback_text.h"
#include "common/portable/webclient/http_response.h"
#include "platform/core/win_error.h"
#include "platform/net/proxy_config.h"
#include "platform/net/winhttp_error.h"

namespace web_client {

HttpFallbackClient::HttpFallbackClient(platform::WString url, ProgressCallback progress)
    : url_(std::move(url)), progress_(std::move(progress)) {}

std::string HttpFallbackClient::StatusText() const { return status_ ? std::to_string(*status_) : "404"; }

void HttpFallbackClient::SendRequest(bool skip_text, const std::string& verb) {
  if (url_.empty()) {
    error_ = platform::kErrorPathNotFound;
    return;
  }
  const std::optional<CrackedUrl> url = CrackUrl(url_);
  if (!url) return;

  ExchangeRequest request;
  request.verb = verb;
  request.body = request_body;
  request.headers = extra_headers;
  request.headers.emplace_back("User-Agent", kAgent);
  const auto start = std::chrono::steady_clock::now();
  // The send's own limit, cut to what is left of the request's; none left ends the request.
  const auto limit_send = [&]() {
    request.total_timeout = total_timeout;
    if (!request_timeout) return true;
    const auto left =
        *request_timeout - std::chrono::ceil<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    if (left <= std::chrono::milliseconds::zero()) {
      error_ = static_cast<int32_t>(platform::kErrorWinHttpTimeout);
      return false;
    }
    request.total_timeout = std::min(total_timeout.value_or(left), left);
    return true;
  };
  const auto exchange = [&](const std::optional<ProxyAddress>& proxy) {
    return Exchange(*url, proxy, request, [this](const ExchangeHead& head) { OnHead(head); },
                    [this](const char* data, size_t size) { return OnBody(data, size); });
  };

  // `proxy` carries over between attempts, so a proxy chosen after one failed send serves every
  // later attempt until another failed send chooses again.
  std::optional<ProxyAddress> proxy;  // the session's own setting: direct
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (!limit_send()) return;
    ExchangeResult result = exchange(proxy);
    if (result.stage == ExchangeStage::kSendFailed) {
      platform::UserProxyConfig config;
      // When the settings cannot be read, the error is recorded and the next attempt goes through
      // the same proxy as this one.
      if (const uint32_t failed = platform::GetUserProxyConfig(&config)) {
        error_ = static_cast<int32_t>(failed);
        continue;
      }
      if (config.auto_config_url.empty()) {
        // A named proxy serves the next attempt; without one the next attempt goes as this one did.
        if (!config.proxy.empty()) proxy = ProxyFor(*url, config.proxy, config.proxy_bypass);
        continue;
      }
      platform::WString script_proxy;
      if (const uint32_t failed = platform::GetProxyForUrl(url_, config.auto_config_url, &script_proxy)) {
        error_ = static_cast<int32_t>(failed);
        continue;
      }
      proxy = ProxyFor(*url, script_proxy, u"");
      if (!limit_send()) return;
      result = exchange(proxy);
      // A second failed send ends this attempt, and the next attempt reads the settings again.
      if (result.stage == ExchangeStage::kSendFailed) continue;
    }
    if (result.stage == ExchangeStage::kReceiveFailed) {
      error_ = static_cast<int32_t>(result.error);
      continue;
    }
    // A body that broke off without a WinHTTP number keeps the error that OnBody or the sink has
    // already set, such as 122 for an over-long body.
    if (result.stage == ExchangeStage::kBodyFailed && result.error != 0) error_ = static_cast<int32_t>(result.error);
    NotifyProgress();
    // After an over-long body, body_ has been cleared, so the text comes out empty.
    if (!skip_text) response_text_ = BodyText(body_, charset_);
    return;
  }
}

void HttpFallbackClient::OnHead(const ExchangeHead& head) {
  raw_headers_ = platform::Utf8ToUtf16(head.raw_headers);
  status_ = head.status;
  // A header block that names no charset keeps the previous one, which starts as "utf-8".
  if (platform::WString charset = CharsetOf(raw_headers_); !charset.empty()) charset_ = std::move(charset);
  content_length_ = ContentLengthOf(raw_headers_);
}

bool HttpFallbackClient::OnBody(const char* data, size_t size) {
  // Progress is reported before this piece is counted, so it lags by one piece; the call in
  // SendRequest after the exchange reports the full count.
  NotifyProgress();
  // The piece is counted even when it is refused below.
  received_size_ += size;
  if (!body_sink) {
    // The check comes before the append, so the kept body never grows past kMaxAnswerBytes.
    if (body_.size() + size > kMaxAnswerBytes) {
      body_.clear();
      error_ = platform::kErrorInsufficientBuffer;
      return false;
    }
    body_.append(data, size);
    return true;
  }
  return body_sink(data, size, &error_);
}

void HttpFallbackClient::NotifyProgress() {
  // A length of zero, as when no Content-Length header came, reports no progress.
  if (progress_ && content_length_ != 0) {
    progress_(static_cast<double>(received_size_) * 100.0 / static_cast<double>(content_length_));
  }
}

}  // namespace web_client
