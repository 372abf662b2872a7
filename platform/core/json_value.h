// Reading a described value that may be missing or of the wrong type: the fallback then, never an
// exception (a hand-written machine.json must not stop the machine).
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace platform {

std::string JsonText(const nlohmann::json& object, const char* key, const std::string& fallback);
uint32_t JsonUint(const nlohmann::json& object, const char* key, uint32_t fallback);
int32_t JsonInt(const nlohmann::json& object, const char* key, int32_t fallback);
bool JsonBool(const nlohmann::json& object, const char* key, bool fallback);

}  // namespace platform
