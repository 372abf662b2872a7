// The web client's settings (settings.json): where each service of the maker answers, the
// request-signing key, how long a silent transfer and a whole query may last. Every key is named
// here once.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace web_client {

enum class Service {
  kInstallSource,
  kClientUpdate,
  kAppDetail,
  kRecall,
  kPackageHost,
  kDiagnosisUpload,
};
inline constexpr Service kAllServices[] = {Service::kInstallSource, Service::kClientUpdate,
                                           Service::kAppDetail,     Service::kRecall,
                                           Service::kPackageHost,   Service::kDiagnosisUpload};

// Without settings every service is looked for on loopback, where the stand-in listens by default:
// production on the first port, test on the second.
inline constexpr int kDefaultProductionPort = 17443;
inline constexpr int kDefaultTestPort = 17444;

// The settings keys of a service's two base URLs.
struct ServiceKeys {
  const char* production;
  const char* test;
};
ServiceKeys SettingKeysOf(Service service);

inline constexpr char kSigningKeySetting[] = "request_signing_key";
inline constexpr char kStallSecondsSetting[] = "web_stall_seconds";
inline constexpr char kQueryTimeoutSetting[] = "web_query_timeout_ms";

// "https://host:port" (no trailing slash) of the service's production or test host.
std::string ServiceBaseUrl(Service service, bool test_host);
// The test host when the product's api_debug_mode switch is on and the test host is set, else the
// production host; then `path` ("/v3/...").
std::string ServiceUrl(Service service, std::string_view path);

// 32 lower-case hex digits mixed into every request signature. A secret: never logged.
std::string RequestSigningKey();

// A transfer that receives nothing for this many seconds ends.
long StallSeconds();

// The most one service query may take on either stack, from connecting to the answer's end, when
// its caller sets no total time-out of its own.
std::chrono::milliseconds QueryTimeout();

}  // namespace web_client
