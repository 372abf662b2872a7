// The client-update answer: the component packages that make up the product for a channel.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/data/env_info.h"

namespace data {

// The client-update question: which packages this machine gets for a channel.
struct ClientUpdateRequest {
  std::string guid;  // the machine GUID
  int32_t scene = 2;
  uint32_t supply_channel = 2000;
  int32_t oem_type = 0;
  EnvInfo env_info;
};

// The largest package size a list may give: a file's length is a signed 64-bit number.
inline constexpr uint64_t kMostPackageSize = 9223372036854775807ULL;

// One downloadable package.
struct Component {
  uint64_t size = 0;  // bytes
  int32_t type = 0;   // a ComponentType
  std::string name;
  std::string url;
  std::string md5;
  std::string version;

  bool operator==(const Component&) const = default;
};

struct ClientUpdateInfo {
  std::string version;
  std::optional<std::string> exp_id;
  std::vector<Component> components;  // in the service's order

  bool operator==(const ClientUpdateInfo&) const = default;
};

// Readers: every key required except "exp_id", which is read only when present. A missing key
// throws the library's out_of_range 403, a text member that is no string its type error 302
// ("type must be string, but is number"), "components" that is no array "type must be array, ...".
// "size" and "type" take any number (a floating one cut toward zero); a negative "size" or one
// above kMostPackageSize throws out_of_range 406.
void from_json(const nlohmann::json& value, Component& component);
void from_json(const nlohmann::json& value, ClientUpdateInfo& info);

// Writers; "exp_id" is left out when there is none. The request is written only, its 32-bit
// numbers as signed integers but supply_channel as an unsigned one.
void to_json(nlohmann::json& value, const ClientUpdateRequest& request);
void to_json(nlohmann::json& value, const Component& component);
void to_json(nlohmann::json& value, const ClientUpdateInfo& info);

}  // namespace data
