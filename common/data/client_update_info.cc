/*
 * Maps the client-update request and answer to JSON. The answer's components are read one by one
 * through the Component reader, and a package size goes through ReadSize before the general number
 * reader. The request has a writer only.
 */
#include "common/data/client_update_info.h"

#include <nlohmann/json.hpp>

#include "common/data/json_text.h"

namespace data {
namespace {

using json = nlohmann::json;

std::string ReadText(const json& object, const char* key) { return object.at(key).get<std::string>(); }

// A package's size: no negative number, and nothing above what a file can hold (a signed 64-bit
// length), which a count of bytes further on would take for "no size".
uint64_t ReadSize(const json& value) {
  // Only a signed integer can hold a negative value: for -5 this is true, for a signed 5 it is
  // false.
  const bool negative = value.is_number_integer() && !value.is_number_unsigned() && value.get<int64_t>() < 0;
  const bool beyond = (value.is_number_unsigned() && value.get<uint64_t>() > kMostPackageSize) ||
                      (value.is_number_float() && value.get<double>() >= 9223372036854775808.0);
  if (negative || beyond) {
    // Throws the same code 406 that the library uses for its own number overflow.
    throw json::out_of_range::create(406, "number overflow converting " + value.dump(), &value);
  }
  return ReadNumber<uint64_t>(value);
}

}  // namespace

void from_json(const json& value, Component& component) {
  component.size = ReadSize(value.at("size"));
  component.type = ReadNumber<int32_t>(value.at("type"));
  component.name = ReadText(value, "name");
  component.url = ReadText(value, "url");
  component.md5 = ReadText(value, "md5");
  component.version = ReadText(value, "version");
}

void from_json(const json& value, ClientUpdateInfo& info) {
  info.version = ReadText(value, "version");
  if (value.contains("exp_id")) info.exp_id = ReadText(value, "exp_id");
  // Each element goes through the Component reader above, so one bad package fails the whole
  // answer.
  info.components = value.at("components").get<std::vector<Component>>();
}

void to_json(json& value, const ClientUpdateRequest& request) {
  value = json{{"guid", request.guid},
               {"scene", request.scene},
               {"supply_channel", request.supply_channel},
               {"oem_type", request.oem_type},
               {"env_info", request.env_info}};
}

void to_json(json& value, const Component& component) {
  value = json{{"size", component.size}, {"type", component.type},       {"name", component.name},
               {"url", component.url},   {"md5", component.md5},         {"version", component.version}};
}

void to_json(json& value, const ClientUpdateInfo& info) {
  value = json{{"version", info.version}, {"components", info.components}};
  if (info.exp_id) value["exp_id"] = *info.exp_id;
}

}  // namespace data
