// The device-identity library. "a1" starts it with a 16-character application key (upper-case
// letters and digits) and optional settings JSON ({"GUID": machine id}); "b" writes the identity
// record: 40 lower-case hexadecimal digits derived from the key and the machine id, zero-terminated.
//
// A script "vorla.json" beside the library makes it answer as a test needs, call by call (the last
// answer repeats): {"a1": [6, 0], "b": [{"result": 0, "id": ""}, {"result": 0, "id": "ABC"}]}. While
// a script is there every call is appended to "vorla-calls.jsonl" beside it.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;

std::mutex g_mutex;
bool g_started = false;
std::string g_machine_id;
size_t g_a1_calls = 0;
size_t g_b_calls = 0;

// The folder of the file this code was mapped from (the loader may have opened it by a descriptor
// path, so the mapping is asked, not the loader).
fs::path OwnFolder() {
  const auto self = reinterpret_cast<uintptr_t>(&OwnFolder);
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    uintptr_t start = 0, end = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx", &start, &end) != 2 || self < start || self >= end) continue;
    size_t path = line.find('/');
    return path == std::string::npos ? fs::path() : fs::path(line.substr(path)).parent_path();
  }
  return {};
}

nlohmann::json Script() {
  std::ifstream in(OwnFolder() / "vorla.json");
  if (!in) return nullptr;
  nlohmann::json script = nlohmann::json::parse(in, nullptr, false);
  return script.is_object() ? script : nlohmann::json::object();
}

// The scripted answer of the n-th call (0-based) of an entry; null when the script has none.
nlohmann::json Answer(const nlohmann::json& script, const char* entry, size_t n) {
  if (!script.is_object() || !script.contains(entry) || !script[entry].is_array() || script[entry].empty()) return nullptr;
  const nlohmann::json& answers = script[entry];
  return answers[std::min(n, answers.size() - 1)];
}

void Record(const nlohmann::json& script, const nlohmann::json& call) {
  if (script.is_null()) return;
  std::ofstream(OwnFolder() / "vorla-calls.jsonl", std::ios::app) << call.dump() << "\n";
}

bool ValidKey(const char* key) {
  if (!key || std::strlen(key) != 16) return false;
  for (const char* c = key; *c; ++c) {
    if (!((*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9'))) return false;
  }
  return true;
}

// 40 hexadecimal digits from five FNV-1a rounds over the key and the machine id.
std::string Identity(const std::string& key, const std::string& machine_id) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (uint64_t round = 0; round < 5; ++round) {
    uint64_t hash = 14695981039346656037ull ^ round;
    for (unsigned char c : key + "|" + machine_id) {
      hash ^= c;
      hash *= 1099511628211ull;
    }
    for (int i = 0; i < 8; ++i) text += kDigits[(hash >> (4 * i)) & 0xF];
  }
  return text;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int a1(const char* app_key, int reserved, const char* empty,
                                                         const char* settings, const char* empty2, uint8_t flag) {
  std::lock_guard<std::mutex> lock(g_mutex);
  nlohmann::json script = Script();
  std::string settings_text = settings ? settings : "";
  Record(script, {{"call", "a1"}, {"key", app_key ? app_key : ""}, {"settings", settings_text}, {"flag", flag}});
  nlohmann::json scripted = Answer(script, "a1", g_a1_calls++);
  int result = scripted.is_number_integer() ? scripted.get<int>() : ValidKey(app_key) ? 0 : 1;
  if (result != 0) return result;
  nlohmann::json parsed = nlohmann::json::parse(settings_text, nullptr, false);
  if (parsed.is_object() && parsed.value("GUID", nlohmann::json()).is_string()) g_machine_id = parsed["GUID"];
  g_started = true;
  return 0;
}

extern "C" __attribute__((visibility("default"))) int b(const char* app_key, uint8_t* record, int size) {
  std::lock_guard<std::mutex> lock(g_mutex);
  nlohmann::json script = Script();
  Record(script, {{"call", "b"}, {"key", app_key ? app_key : ""}, {"size", size}});
  if (!g_started || !record || size <= 0) return 1;
  nlohmann::json scripted = Answer(script, "b", g_b_calls++);
  int result = 0;
  std::string id = Identity(app_key ? app_key : "", g_machine_id);
  if (scripted.is_object()) {
    result = scripted.value("result", 0);
    id = scripted.value("id", id);
  }
  if (static_cast<size_t>(size) < id.size()) return 2;  // an id of the full size fills it without a zero byte
  std::memset(record, 0, static_cast<size_t>(size));
  std::memcpy(record, id.data(), id.size());
  return result;
}
