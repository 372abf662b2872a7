#include "tools/devserver/machine_root_setup.h"

#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/portable/webclient/web_settings.h"
#include "platform/core/machine_root.h"

namespace devserver {

bool TrustCertificate(const std::filesystem::path& root, const std::string& ca_pem, std::string* error) {
  if (!platform::WriteFileAtomically(root / "certificates" / "tessaro-devserver.pem", ca_pem)) {
    *error = "cannot write the CA into " + (root / "certificates").string();
    return false;
  }
  return true;
}

bool MergeSettings(const std::filesystem::path& root, const Ports& ports, const std::string& signing_key,
                   std::string* error) {
  const std::filesystem::path file = root / "settings.json";
  nlohmann::json settings = nlohmann::json::object();
  if (std::ifstream in(file, std::ios::binary); in) {
    std::stringstream text;
    text << in.rdbuf();
    settings = nlohmann::json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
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
  settings[web_client::kSigningKeySetting] = signing_key;
  if (!platform::WriteFileAtomically(file, settings.dump(2) + "\n")) {
    *error = "cannot write " + file.string();
    return false;
  }
  return true;
}

}  // namespace devserver
