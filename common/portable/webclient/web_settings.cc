/*
 * Maps each service to its production and test setting names and builds service URLs from them. It
 * also reads the signing key, the stall time and the query time-out from settings, falling back to
 * defaults when a value is missing or out of range.
 */
#include "common/portable/webclient/web_settings.h"

#include <fmt/format.h>

#include <cstdint>

#include "base/product_env.h"
#include "platform/core/machine_root.h"

namespace web_client {
namespace {

constexpr char kDefaultSigningKey[] = "3f9a6c1e8b2d4f70a5c3e9b17d2f6a48";
constexpr long kDefaultStallSeconds = 60;
// Answers are a few kilobytes: half a minute is ample on a slow line, and 15 attempts of a query
// that trickles stay within minutes.
constexpr long long kDefaultQueryTimeoutMs = 30000;

}  // namespace

ServiceKeys SettingKeysOf(Service service) {
  switch (service) {
    case Service::kInstallSource:
      return {"install_source_url", "install_source_test_url"};
    case Service::kClientUpdate:
      return {"client_update_url", "client_update_test_url"};
    case Service::kAppDetail:
      return {"app_detail_url", "app_detail_test_url"};
    case Service::kRecall:
      return {"recall_url", "recall_test_url"};
    case Service::kPackageHost:
      return {"package_host_url", "package_host_test_url"};
    case Service::kDiagnosisUpload:
      return {"diagnosis_upload_url", "diagnosis_upload_test_url"};
  }
  // A value outside the enumeration gets empty setting names.
  return {"", ""};
}

std::string ServiceBaseUrl(Service service, bool test_host) {
  const ServiceKeys keys = SettingKeysOf(service);
  const int port = test_host ? kDefaultTestPort : kDefaultProductionPort;
  // Without a setting, the base is a loopback https URL on the default port of the chosen host.
  return platform::SettingString(test_host ? keys.test : keys.production, fmt::format("https://127.0.0.1:{}", port));
}

std::string ServiceUrl(Service service, std::string_view path) {
  std::string base;
  // In API debug mode the test base is tried first, and the production base is used only when the
  // test one comes back empty.
  if (base::MultiInst::Instance().IsApiDebugMode()) base = ServiceBaseUrl(service, true);
  if (base.empty()) base = ServiceBaseUrl(service, false);
  return base + std::string(path);
}

std::string RequestSigningKey() { return platform::SettingString(kSigningKeySetting, kDefaultSigningKey); }

long StallSeconds() {
  const long long seconds = platform::SettingInt(kStallSecondsSetting, kDefaultStallSeconds);
  // A setting of zero or below falls back to 60 seconds.
  return seconds > 0 ? static_cast<long>(seconds) : kDefaultStallSeconds;
}

std::chrono::milliseconds QueryTimeout() {
  const long long ms = platform::SettingInt(kQueryTimeoutSetting, kDefaultQueryTimeoutMs);
  // A setting of zero or below, or one above INT32_MAX, gives 30000 ms.
  return std::chrono::milliseconds(ms > 0 && ms <= INT32_MAX ? ms : kDefaultQueryTimeoutMs);
}

}  // namespace web_client
