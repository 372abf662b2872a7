// The install configuration: which app and channel this installer serves, how it shows itself and
// what it asks of the app store. Every member is optional; the defaults are those of a build
// without a configuration of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace config {

// A JSON value kept whole. Held by pointer so that this header, which most of the installer
// reaches, needs only the JSON library's declarations.
class HeldJson {
 public:
  // Not explicit: a member holding one is assigned a JSON value as it would be the value itself.
  HeldJson(const nlohmann::json& value);
  HeldJson(const HeldJson& other);
  HeldJson& operator=(const HeldJson& other);
  ~HeldJson();

  const nlohmann::json& value() const { return *value_; }
  bool operator==(const HeldJson& other) const;

 private:
  std::unique_ptr<nlohmann::json> value_;
};

void to_json(nlohmann::json& out, const HeldJson& held);

struct InstallConfig {
  std::optional<uint64_t> channel_id = 2000;
  std::optional<uint64_t> build_id = 0;
  std::optional<std::string> source_trace = "";
  std::optional<int32_t> client_type = -1;
  std::optional<std::string> velmora_main_version = "1.0.0.0";
  std::optional<uint32_t> ctrl_code = 0;
  std::optional<int32_t> app_type = 0;
  std::optional<std::string> app_id = "";
  std::optional<std::string> display_name = "";
  std::optional<uint32_t> auto_start_market = 1;
  std::optional<uint32_t> create_desktop_link = 1;
  std::optional<uint32_t> create_start_menu_link = 1;
  // Set by the command line only; it has no JSON key.
  std::optional<int32_t> auto_authorize = 0;
  std::optional<std::string> client_pseudo_protocol = "";
  std::optional<std::vector<std::string>> carousel_image_url = std::vector<std::string>{};
  // 2 is the silent run.
  std::optional<int32_t> install_mode = 0;
  std::optional<int32_t> pullup_type = 1;
  std::optional<int32_t> app_pullup_type = 0;
  std::optional<int32_t> install_priority = 0;
  std::optional<HeldJson> report_info;
  std::optional<std::string> recommend_id;
  std::optional<std::string> pkgname;

  bool operator==(const InstallConfig&) const = default;
};

// Reads the keys present in an object, one at a time in member order. A value of the wrong type
// (null included, a boolean for a signed member) throws the library's type error 302 and ends the
// reading; a floating value too large for its member throws out_of_range 406. Anything but an
// object sets nothing.
void from_json(const nlohmann::json& value, InstallConfig& config);

// One key per present member; auto_authorize is never written.
nlohmann::json GConfigToJson(const InstallConfig& config);

}  // namespace config
