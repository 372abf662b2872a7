// The libcurl easy handle as every transfer of the system sets it up.
#pragma once

#include <curl/curl.h>

#include <functional>
#include <memory>
#include <string>

namespace web_client::curl {

struct EasyHandleCleanup {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyHandleCleanup>;

// A new handle: TLS peers and host names verified against the machine's trusted certificates (the
// process's one parsed store) with TLS sessions shared among handles;
// `proxy`, or no proxy at all when it is empty (never one from the environment); HTTP and HTTPS
// only, redirects included; no signals; a transfer that receives nothing for StallSeconds() ends.
// Null when libcurl cannot make a handle or set it up to verify its peers.
EasyHandle NewEasyHandle(const std::string& proxy);

// curl_easy_perform, after the testing hook has seen the handle.
CURLcode Perform(CURL* handle);

// Called with every handle just before it performs, so a test can watch the wire (a debug
// function, say). An empty function removes the hook.
void SetHandleHookForTesting(std::function<void(CURL*)> hook);

}  // namespace web_client::curl
