#include "platform/core/machine_root.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace platform {
namespace fs = std::filesystem;
namespace {

nlohmann::json ReadJsonFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return nlohmann::json::object();
  std::stringstream text;
  text << in.rdbuf();
  nlohmann::json parsed = nlohmann::json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  return parsed.is_object() ? parsed : nlohmann::json::object();
}

}  // namespace

fs::path MachineRootDir() {
  if (const char* root = std::getenv("TESSARO_SYSROOT"); root && *root) return fs::path(root);
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) return fs::path(data) / "tessaro" / "sysroot";
  const char* home = std::getenv("HOME");
  return fs::path(home && *home ? home : "/tmp") / ".local" / "share" / "tessaro" / "sysroot";
}

nlohmann::json DefaultMachineJson() {
  return {
      {"user", "tessaro"},
      {"computer_name", "DESKTOP-TESSARO"},
      {"session_id", 1},
      {"ansi_code_page", 936},
      {"locale", "zh-CN"},
      {"os", {{"major", 10}, {"minor", 0}, {"build", 19045}, {"product_type", 1}}},
      {"native_arch", "x64"},
      {"drives",
       {{"C", {{"path", "drives/C"}, {"file_system", "NTFS"}, {"type", "fixed"}, {"bus", "sata"}, {"solid_state", true}}}}},
  };
}

nlohmann::json MachineJson() {
  nlohmann::json machine = DefaultMachineJson();
  nlohmann::json described = ReadJsonFile(MachineRootDir() / "machine.json");
  for (auto& [key, value] : described.items()) machine[key] = value;
  return machine;
}

bool WriteFileAtomically(const fs::path& path, const std::string& bytes, std::optional<fs::perms> perms) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  fs::path tmp = path;
  tmp += ".tmp" + std::to_string(::getpid());
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) {
      fs::remove(tmp, ec);
      return false;
    }
  }
  ec.clear();
  if (perms) fs::permissions(tmp, *perms, ec);
  if (!ec) fs::rename(tmp, path, ec);
  if (ec) fs::remove(tmp, ec);
  return !ec;
}

bool WriteMachineJson(const nlohmann::json& machine) {
  return WriteFileAtomically(MachineRootDir() / "machine.json", machine.dump(2) + "\n");
}

nlohmann::json Settings() { return ReadJsonFile(MachineRootDir() / "settings.json"); }

bool WriteSettings(const nlohmann::json& settings) {
  return WriteFileAtomically(MachineRootDir() / "settings.json", settings.dump(2) + "\n");
}

std::string SettingString(const std::string& key, const std::string& fallback) {
  nlohmann::json settings = Settings();
  auto it = settings.find(key);
  return it != settings.end() && it->is_string() ? it->get<std::string>() : fallback;
}

long long SettingInt(const std::string& key, long long fallback) {
  nlohmann::json settings = Settings();
  auto it = settings.find(key);
  return it != settings.end() && it->is_number_integer() ? it->get<long long>() : fallback;
}

bool SettingBool(const std::string& key, bool fallback) {
  nlohmann::json settings = Settings();
  auto it = settings.find(key);
  return it != settings.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

bool InitMachineRoot(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return false;
  if (!fs::exists(dir / "machine.json")) {
    if (!WriteFileAtomically(dir / "machine.json", DefaultMachineJson().dump(2) + "\n")) return false;
  }
  if (!fs::exists(dir / "settings.json")) {
    if (!WriteFileAtomically(dir / "settings.json", "{}\n")) return false;
  }
  nlohmann::json machine = DefaultMachineJson();
  nlohmann::json described = ReadJsonFile(dir / "machine.json");
  std::string user = described.value("user", machine["user"].get<std::string>());
  fs::path c = dir / "drives" / "C";
  for (const fs::path& sub : {fs::path("Windows") / "System32", fs::path("Program Files"),
                              fs::path("Program Files (x86)"), fs::path("ProgramData"),
                              fs::path("Users") / user / "AppData" / "Local" / "Temp",
                              fs::path("Users") / user / "AppData" / "Roaming",
                              fs::path("Users") / user / "Desktop", fs::path("Users") / "Public" / "Desktop"}) {
    fs::create_directories(c / sub, ec);
    if (ec) return false;
  }
  fs::create_directories(dir / "objects", ec);
  return !ec;
}

}  // namespace platform
