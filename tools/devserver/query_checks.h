// The shapes the stand-in demands of the service queries' bodies. Each check gives "ok" or what is
// wrong ("env_info.cpu_model: not a string"); numbers are judged by their JSON kind and range, since
// a signed and an unsigned integer look alike on the wire.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace devserver {

// The environment record: exactly its 30 members, 32-bit integers, texts and three unsigned
// 64-bit counters.
std::string CheckEnvInfo(const nlohmann::json& env_info);

// {"env_info", "guid" (32 lower-case hex digits), "oem_type": 0, "scene": 2, "supply_channel"
// (unsigned 32-bit)}, nothing else.
std::string CheckClientUpdateRequest(const nlohmann::json& body);

// {"env_info", "pkg_name" (text)}, nothing else.
std::string CheckAppDetailRequest(const nlohmann::json& body);

// {"condition": {"bid": text, "listS": any}, "reqHead": {"cmd": text, "expSceneIds": "92403",
// "requestId": upper-case 8-4-4-4-12 hex, "userInfo": {"guid": 32 lower-case hex digits}}}.
std::string CheckRecallRequest(const nlohmann::json& body);

}  // namespace devserver
