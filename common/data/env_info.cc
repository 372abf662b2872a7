/*
 * Writes an EnvInfo as one JSON object whose keys match the member names.
 */
#include "common/data/env_info.h"

#include <nlohmann/json.hpp>

namespace data {

void to_json(nlohmann::json& value, const EnvInfo& info) {
  // The new object replaces the caller's value. The library's default object type keeps its keys
  // sorted, so the output lists them alphabetically, not in this order. Every member is written
  // even at its default, so client_type and vt_state go out as -1 and -2.
  value = nlohmann::json{
      {"client_type", info.client_type},
      {"oem_type", info.oem_type},
      {"cpu_core_number", info.cpu_core_number},
      {"physical_memory", info.physical_memory},
      {"is_auto_pre_download", info.is_auto_pre_download},
      {"is_open_market", info.is_open_market},
      {"vt_state", info.vt_state},
      {"hyperv_state", info.hyperv_state},
      {"udex_version", info.udex_version},
      {"velmora_version", info.velmora_version},
      {"architecture", info.architecture},
      {"architecture_machine", info.architecture_machine},
      {"cpu_vendor", info.cpu_vendor},
      {"cpu_model", info.cpu_model},
      {"graphics_model", info.graphics_model},
      {"graphics_vendor", info.graphics_vendor},
      {"guid", info.guid},
      {"image_version", info.image_version},
      {"locale", info.locale},
      {"login_openid", info.login_openid},
      {"login_type", info.login_type},
      {"main_version", info.main_version},
      {"media_channel", info.media_channel},
      {"vorla", info.vorla},
      {"region", info.region},
      {"system_version", info.system_version},
      {"max_disk_size", info.max_disk_size},
      {"zqv_install_time", info.zqv_install_time},
      {"zqv_open_time", info.zqv_open_time},
      {"is_support_hyperv", info.is_support_hyperv},
  };
}

}  // namespace data
