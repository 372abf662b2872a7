/*
 * Writes what the local server leaves in a machine root: the CA PEM under certificates/, and
 * settings.json with every service's URLs pointed at loopback ports. MergeSettings reads any
 * existing settings file, keeps its other keys, overwrites only the keys it sets, and writes the
 * whole object back. Both functions report failure by returning false with a message in `error`.
 */
#include "tools/devserver/machine_root_setup.h"

#include <optional>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/portable/webclient/web_settings.h"
#include "report_sdk/report/analytics_settings.h"
#include "platform/core/file_write.h"
#include "platform/core/json_parse.h"
#include "platform/core/machine_root.h"
#include "platform/core/small_file.h"

namespace devserver {

bool TrustCertificate(const std::filesystem::path& root, const std::string& ca_pem, std::string* error) {
  std::error_code ignored;  // a folder not made fails the write, which says so
  std::filesystem::create_directories(root / "certificates", ignored);
  if (platform::WriteHostFile(root / "certificates" / "tessaro-devserver.pem", ca_pem) != 0) {
    *error = "cannot write the CA into " + (root / "certificates").string();
    return false;
  }
  return true;
}

bool MergeSettings(const std::filesystem::path& root, const Ports& ports, const std::string& signing_key,
                   std::string* error) {
  const std::filesystem::path file = root / "settings.json";
  nlohmann::json settings = nlohmann::json::object();
  // When ReadSmallFile yields no text, `settings` stays an empty object and the file is created
  // from scratch. A file that parses to anything but an object is refused, not overwritten.
  if (std::optional<std::string> text = platform::ReadSmallFile(file)) {
    settings = platform::ParseJsonText(*text).value;
    if (!settings.is_object()) {
      *error = file.string() + " is not a JSON object; left as it is";
      return false;
    }
  }
  for (web_client::Service service : web_client::kAllServices) {
    const web_client::ServiceKeys keys = web_client::SettingKeysOf(service);
    settings[keys.production] = fmt::format("https://127.0.0.1:{}", ports.production);
    settings[keys.test] = fmt::format("https://127.0.0.1:{}", ports.test);
  }
  // Runs after the loop. If kAllServices includes the diagnosis upload, the loop has already set
  // its keys to the production and test ports, and these lines move them to their own two ports.
  const web_client::ServiceKeys upload = web_client::SettingKeysOf(web_client::Service::kDiagnosisUpload);
  settings[upload.production] = fmt::format("https://127.0.0.1:{}", ports.diagnosis);
  settings[upload.test] = fmt::format("https://127.0.0.1:{}", ports.diagnosis_test);
  settings[web_client::kSigningKeySetting] = signing_key;
  settings[report_sdk::analytics_settings::kHost] = "127.0.0.1";
  settings[report_sdk::analytics_settings::kPort] = ports.analytics;
  // dump(2) writes the JSON with two-space indentation, and the appended newline ends the file.
  if (platform::WriteHostFile(file, settings.dump(2) + "\n") != 0) {
    *error = "cannot write " + file.string();
    return false;
  }
  return true;
}

}  // namespace devserver
