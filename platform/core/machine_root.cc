/*
 * Finds the machine root and serves its machine.json and settings.json through per-file caches.
 * Each cache parses with a loader that reports faults on standard error and falls back to
 * defaults. MachineDescription answers from this thread's MachineDescriptionHold when one covers
 * the current root and fork generation, and otherwise from the cache. Holds nest through a
 * thread-local pointer that each owning hold sets and restores. InitMachineRoot writes the files
 * that are missing and lays out drive C's folders.
 */
#include "platform/core/machine_root.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "platform/core/file_write.h"
#include "platform/core/fork_generation.h"
#include "platform/core/json_parse.h"
#include "platform/core/json_value.h"
#include "platform/core/machine_description.h"
#include "platform/core/machine_json.h"
#include "platform/core/no_destructor.h"
#include "platform/core/parsed_file_cache.h"
#include "platform/core/win_error.h"

namespace platform {
namespace fs = std::filesystem;
namespace {

using json = nlohmann::json;

// The machine's files are read before any log is open: their faults go to standard error.
void ToStandardError(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

// fs::exists takes an error code, so a place that cannot be looked at counts as absent instead of
// throwing.
Machine LoadMachine(const fs::path& file, const std::optional<std::string>& bytes) {
  std::error_code ec;
  return MachineFromDescription(
      LoadMachineDescription(DefaultMachineJson(), bytes, fs::exists(file, ec), &ToStandardError));
}

json LoadSettings(const fs::path&, const std::optional<std::string>& bytes) {
  if (!bytes) return json::object();
  ParsedJson<json> parsed = ParseJsonText(*bytes);
  // A parse failure reports the parser's message and a non-object reports "not an object"; both
  // give an empty object.
  if (!parsed.ok() || !parsed.value.is_object()) {
    ToStandardError("settings.json: " + (parsed.ok() ? std::string("not an object") : parsed.message) +
                    "; the defaults are used");
    return json::object();
  }
  return std::move(parsed.value);
}

ParsedFileCache<Machine>& MachineCache() {
  static NoDestructor<ParsedFileCache<Machine>> cache("machine.json", &LoadMachine);
  return *cache;
}

ParsedFileCache<json>& SettingsCache() {
  static NoDestructor<ParsedFileCache<json>> cache("settings.json", &LoadSettings);
  return *cache;
}

std::shared_ptr<const json> SettingsDescription() { return SettingsCache().Get(MachineRootDir()); }

// A description made in code rather than read has no tables: it describes nothing more.
const json& DescriptionOf(const Machine& machine) {
  static const NoDestructor<json> empty(json::object());  // used until the process ends
  return machine.tables ? machine.tables->description : *empty;
}

bool WriteJson(const fs::path& file, const json& value) {
  // Written as JSON indented by 2 with a closing line feed; true only when the write gives
  // kErrorSuccess.
  return WriteHostFile(file, value.dump(2) + "\n") == kErrorSuccess;
}

}  // namespace

fs::path MachineRootDir() {
  // An empty TESSARO_SYSROOT or XDG_DATA_HOME counts as unset; with no HOME either, the path
  // starts at /tmp.
  if (const char* root = std::getenv(kMachineRootEnv); root && *root) return fs::path(root);
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) return fs::path(data) / "tessaro" / "sysroot";
  const char* home = std::getenv("HOME");
  return fs::path(home && *home ? home : "/tmp") / ".local" / "share" / "tessaro" / "sysroot";
}

json DefaultMachineJson() {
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

struct MachineDescriptionHold::Held {
  std::string root;
  uint64_t generation = 0;
  uint64_t serial = 0;
  std::shared_ptr<const Machine> machine;
};

namespace {

thread_local MachineDescriptionHold::Held* t_held = nullptr;
std::atomic<uint64_t> g_hold_serials{0};

const MachineDescriptionHold::Held* HeldFor(const std::string& root) {
  // A hold counts only for the same root string and the fork generation it was taken in, so a
  // forked child or a changed root goes back to the cache.
  if (t_held && t_held->root == root && t_held->generation == ForkGeneration()) return t_held;
  return nullptr;
}

std::shared_ptr<const Machine> HeldDescription(const std::string& root) {
  const MachineDescriptionHold::Held* held = HeldFor(root);
  return held ? held->machine : nullptr;
}

}  // namespace

std::shared_ptr<const Machine> MachineDescription() {
  const fs::path root = MachineRootDir();
  if (std::shared_ptr<const Machine> held = HeldDescription(root.string())) return held;
  return MachineCache().Get(root);
}

MachineDescriptionHold::MachineDescriptionHold() : outer_(t_held), own_(nullptr) {
  const fs::path root = MachineRootDir();
  // An enclosing hold already covers this root, so this one owns nothing and its destructor does
  // nothing.
  if (HeldDescription(root.string())) return;
  // The pre-increment makes serials start at 1, which leaves 0 to mean no hold.
  own_ = new Held{root.string(), ForkGeneration(), ++g_hold_serials, MachineCache().Get(root)};
  t_held = own_;
}

MachineDescriptionHold::~MachineDescriptionHold() {
  if (!own_) return;
  // Restores the hold that was current at construction, so on one thread holds must end in the
  // reverse order of their taking.
  t_held = outer_;
  delete own_;
}

uint64_t MachineDescriptionHoldSerial() {
  const MachineDescriptionHold::Held* held = HeldFor(MachineRootDir().string());
  return held ? held->serial : 0;
}

json MachineJson() { return DescriptionOf(*MachineDescription()); }

// DescribedValue returns a reference into the Machine that the temporary shared_ptr keeps alive;
// it is copied into the return value before that pointer is released at the end of the statement.
json MachineValue(const char* key) { return DescribedValue(*MachineDescription(), key); }

const json& DescribedValue(const Machine& machine, const char* key) {
  static const NoDestructor<json> none;  // used until the process ends
  const json* value = JsonMember(DescriptionOf(machine), key);
  // A missing key answers with a static null, so the returned reference stays valid for any
  // caller.
  return value ? *value : *none;
}

bool WriteMachineJson(const json& machine) { return WriteJson(MachineRootDir() / "machine.json", machine); }

json Settings() { return *SettingsDescription(); }

bool WriteSettings(const json& settings) { return WriteJson(MachineRootDir() / "settings.json", settings); }

std::string SettingString(const std::string& key, const std::string& fallback) {
  return JsonText(*SettingsDescription(), key.c_str(), fallback);
}

long long SettingInt(const std::string& key, long long fallback) {
  const json& settings = *SettingsDescription();
  auto it = settings.find(key);
  // Only an integer counts; a floating-point number or text gives the fallback.
  return it != settings.end() && it->is_number_integer() ? it->get<long long>() : fallback;
}

bool SettingBool(const std::string& key, bool fallback) {
  return JsonBool(*SettingsDescription(), key.c_str(), fallback);
}

bool InitMachineRoot(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return false;
  // Existing files are kept, so running this again never overwrites an edited machine.json or
  // settings.json.
  if (!fs::exists(dir / "machine.json") && !WriteJson(dir / "machine.json", DefaultMachineJson())) return false;
  if (!fs::exists(dir / "settings.json") && !WriteJson(dir / "settings.json", json::object())) return false;
  // The user comes from the loaded description, so the profile folders follow the file's "user". A
  // "user" that is absent or of the wrong type yields the default "tessaro".
  const std::string user = MachineCache().Get(dir)->user;
  fs::path c = dir / "drives" / "C";
  for (const fs::path& sub : {fs::path("Windows") / "System32", fs::path("Program Files"),
                              fs::path("Program Files (x86)"),
                              fs::path("ProgramData") / "Microsoft" / "Windows" / "Start Menu" / "Programs",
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
