// The description of the machine and the product installation that the service requests carry as
// their "env_info" member.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace data {

struct EnvInfo {
  int32_t client_type = -1;
  int32_t oem_type = 0;
  int32_t cpu_core_number = 0;
  int32_t physical_memory = 0;  // GiB
  int32_t is_auto_pre_download = 0;
  int32_t is_open_market = 0;
  int32_t vt_state = -2;
  int32_t hyperv_state = -2;
  std::string udex_version;
  std::string velmora_version;
  std::string architecture;
  std::string architecture_machine;
  std::string cpu_vendor;
  std::string cpu_model;
  std::string graphics_model;
  std::string graphics_vendor;
  std::string guid;
  std::string image_version;
  std::string locale;
  std::string login_openid;
  std::string login_type;
  std::string main_version;
  std::string media_channel;
  std::string vorla;
  std::string region;
  std::string system_version;
  uint64_t max_disk_size = 0;     // bytes
  uint64_t zqv_install_time = 0;  // seconds since 1970, UTC
  uint64_t zqv_open_time = 0;
  int32_t is_support_hyperv = 1;

  bool operator==(const EnvInfo&) const = default;
};

// An object of all 30 members under their own names, defaults included: the 32-bit members as
// signed integers, the 64-bit ones as unsigned integers, the texts as strings.
void to_json(nlohmann::json& value, const EnvInfo& info);

}  // namespace data
