#include "tools/program_standin/program_behaviour.h"

#include <cstring>
#include <fstream>
#include <stdexcept>
#include <nlohmann/json.hpp>

#include "tools/program_standin/program_runs.h"

namespace program_standin {
namespace {

using json = nlohmann::json;

platform::Hive ReadHive(const std::string& name) {
  if (name == "HKLM") return platform::Hive::kLocalMachine;
  if (name == "HKCU") return platform::Hive::kCurrentUser;
  if (name == "HKCR") return platform::Hive::kClassesRoot;
  throw std::invalid_argument("unknown hive " + name);
}

template <typename Number>
std::vector<uint8_t> LittleEndian(Number number) {
  std::vector<uint8_t> bytes(sizeof number);
  for (auto& byte : bytes) {
    byte = static_cast<uint8_t>(number & 0xff);
    number >>= 8;
  }
  return bytes;
}

RegistryWrite ReadRegistryWrite(const json& entry) {
  RegistryWrite write;
  write.hive = ReadHive(entry.at("hive").get<std::string>());
  write.key = platform::Utf8ToUtf16(entry.at("key").get<std::string>());
  write.name = platform::Utf8ToUtf16(entry.at("name").get<std::string>());
  const json& value = entry.at("value");
  if (value.is_string()) {
    platform::WString text = platform::Utf8ToUtf16(value.get<std::string>());
    write.data.resize((text.size() + 1) * 2);
    std::memcpy(write.data.data(), text.c_str(), write.data.size());
  } else if (entry.value("type", "") == "dword") {
    write.type = platform::kRegDword;
    write.data = LittleEndian(value.get<uint32_t>());
  } else {
    write.type = platform::kRegQword;
    write.data = LittleEndian(value.get<uint64_t>());
  }
  return write;
}

IpcClient ReadIpcClient(const json& entry) {
  IpcClient client;
  client.type = entry.at("type").get<int32_t>();
  const json answers = entry.value("answers", json::object());
  for (const auto& [id, answer] : answers.items()) {
    client.answers.emplace_back(std::stoi(id), answer);
  }
  client.record = entry.value("record", "");
  if (entry.contains("play")) client.play = ipc_stand_in::ReadStoreScript(entry.at("play"));
  if (entry.contains("on_protocol")) client.on_protocol = ipc_stand_in::ReadProtocolTriggers(entry.at("on_protocol"));
  client.sent_record = entry.value("sent_record", "");
  return client;
}

}  // namespace

ProgramBehaviour ReadBehaviour(const std::string& image_name) {
  ProgramBehaviour behaviour;
  std::ifstream in(program_runs::BehaviourPath());
  if (!in) return behaviour;
  const json all = json::parse(in);
  const json* entry = nullptr;
  for (const auto& [name, value] : all.items()) {
    if (platform::ToLowerAscii(name) == platform::ToLowerAscii(image_name)) {
      entry = &value;
    }
  }
  if (!entry) return behaviour;
  behaviour.exit_code = entry->value("exit_code", 0);
  if (entry->contains("delay_ms")) behaviour.delay = std::chrono::milliseconds(entry->at("delay_ms").get<int64_t>());
  behaviour.signal = entry->value("signal", 0);
  for (const json& write : entry->value("registry", json::array())) {
    behaviour.registry.push_back(ReadRegistryWrite(write));
  }
  for (const json& file : entry->value("files", json::array())) {
    behaviour.files.push_back(
        {platform::Utf8ToUtf16(file.at("path").get<std::string>()), file.at("content").get<std::string>()});
  }
  for (const json& copy : entry->value("copies", json::array())) {
    behaviour.copies.push_back({platform::Utf8ToUtf16(copy.at("from").get<std::string>()),
                                platform::Utf8ToUtf16(copy.at("to").get<std::string>())});
  }
  if (entry->contains("ipc")) behaviour.ipc = ReadIpcClient(entry->at("ipc"));
  if (entry->contains("terminal_input")) behaviour.terminal_input = entry->at("terminal_input").get<std::string>();
  behaviour.reads = entry->value("reads", std::vector<std::string>{});
  behaviour.keys = entry->value("keys", std::map<std::string, std::string>{});
  return behaviour;
}

}  // namespace program_standin
