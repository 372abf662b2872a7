#include "common/portable/webclient/curl_handle.h"

#include <mutex>

#include "common/portable/webclient/web_settings.h"
#include "platform/net/tls_share.h"

namespace web_client::curl {
namespace {

std::mutex hook_mutex;
std::function<void(CURL*)>& Hook() {
  static std::function<void(CURL*)> hook;
  return hook;
}

}  // namespace

EasyHandle NewEasyHandle(const std::string& proxy) {
  EasyHandle handle(curl_easy_init());
  if (!handle) return handle;
  CURL* h = handle.get();
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");

  // A handle that cannot verify its peers is no handle.
  if (platform::UseSharedTls(h) != CURLE_OK) return EasyHandle();

  // An empty text also keeps libcurl from taking a proxy from the environment.
  curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());

  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, StallSeconds());
  return handle;
}

CURLcode Perform(CURL* handle) {
  std::function<void(CURL*)> hook;
  {
    std::lock_guard<std::mutex> lock(hook_mutex);
    hook = Hook();
  }
  if (hook) hook(handle);
  return curl_easy_perform(handle);
}

void SetHandleHookForTesting(std::function<void(CURL*)> hook) {
  std::lock_guard<std::mutex> lock(hook_mutex);
  Hook() = std::move(hook);
}

}  // namespace web_client::curl
