// settings.json as the stand-ins, tests and people may leave it: any bytes, then every setting the
// product reads: the services' base URLs and the signing key, the transfer stall limit, the
// analytics server, keys and key material (a public key that wraps the session key), the support
// group and the event-log sink. A sink that names a file outside the machine root is refused.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "base/event_log.h"
#include "common/data/feedback_config_fetcher.h"
#include "common/portable/webclient/web_settings.h"
#include "fuzz/support/machine_root.h"
#include "report_sdk/report/analytics_settings.h"
#include "report_sdk/report/key_material.h"

namespace {

namespace fs = std::filesystem;

std::set<fs::path> Entries(const fs::path& folder) {
  std::set<fs::path> entries;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
    entries.insert(it->path());
  }
  return entries;
}

void ReadEverySetting() {
  for (web_client::Service service : web_client::kAllServices) {
    (void)web_client::ServiceBaseUrl(service, false);
    (void)web_client::ServiceBaseUrl(service, true);
    (void)web_client::ServiceUrl(service, "/v3/fuzz");
  }
  (void)web_client::RequestSigningKey();
  (void)web_client::StallSeconds();
  (void)report_sdk::SignetConfigFromSettings();
  const Signet::KeyMaterial keys(report_sdk::ReadKeySettings(), [](uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 11);
    return true;
  });
  (void)keys.wrapped_key();
  (void)common::BuiltInSupportGroup();
  (void)base::AppendEventLog("fuzz", {{"key", "value"}});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path& root = fuzz::MachineRoot();
  const fs::path outside = root.parent_path();
  static const std::set<fs::path> before = [] {
    ReadEverySetting();
    return Entries(fuzz::MachineRoot().parent_path());
  }();
  const fs::path written = root / "settings.json.new";
  FILE* out = std::fopen(written.c_str(), "wb");
  std::fwrite(data, 1, size, out);
  std::fclose(out);
  // A new file each time, so that its change is seen whatever the clock's resolution.
  fs::rename(written, root / "settings.json");

  ReadEverySetting();

  for (const fs::path& entry : Entries(outside)) {
    if (before.count(entry)) continue;
    if (entry.parent_path() == outside) {
      std::fprintf(stderr, "a setting made %s outside the machine root\n", entry.c_str());
      std::abort();
    }
    // The event log the settings named inside the root goes again, so that runs do not pile up.
    std::error_code ec;
    fs::remove_all(entry, ec);
  }
  return 0;
}
