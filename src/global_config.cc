/*
 * Builds the process-wide GConfig and runs its start-up. The constructor registers the options and
 * parses the command line. Init then fills install_config from a JSON install source, applies the
 * given options over it, sets default directories and the pseudo-protocol rid, and writes the
 * channel and source to the registry when IsZqvInstalled is false. The source comes from a saved
 * continue-install task when that option is given. Otherwise it comes from the service keyed by
 * the executable's stem, then the executable's resource, then the built-in default. A from-source
 * JSON patch is merged over it.
 */
#include "src/global_config.h"

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "base/process.h"
#include "base/product_env.h"
#include "base/registry.h"
#include "base/text_conv.h"
#include "common/module_version.h"
#include "platform/core/process_env.h"
#include "platform/files/resources.h"
#include "src/install_directory.h"
#include "src/installed_product.h"
#include "src/installer_options.h"
#include "src/tool/app_info_fetcher.h"
#include "src/tool/auto_continue_install.h"
#include "src/tool/install_source_fetcher.h"

namespace {

using json = nlohmann::json;

// The stem sent to the install-source service is cut to this length, so a 50-unit stem is sent as
// its first 40.
constexpr size_t kSourceIdLimit = 40;  // UTF-16 code units of the executable's stem
constexpr uint16_t kInstallConfigResource = 109;
// A velmora_main_version equal to this is treated like none: InitInstallConfig then takes the
// installed product's main version.
constexpr char kNoVersion[] = "1.0.0.0";

// For each key of the patch: two objects merge the same way, anything else replaces or adds.
// Nothing is ever removed, and a null in the patch is a value like any other.
void MergeInto(json& target, const json& patch) {
  // Example: target {"a":{"x":1},"b":2} with patch {"a":{"y":3},"b":{}} gives
  // {"a":{"x":1,"y":3},"b":{}}. The recursion goes only as deep as both sides stay objects.
  for (const auto& [key, value] : patch.items()) {
    auto it = target.find(key);
    if (it != target.end() && it->is_object() && value.is_object()) {
      MergeInto(*it, value);
    } else {
      target[key] = value;
    }
  }
}

// The configuration resource of the running executable, as its bytes stand; empty when missing.
std::string ReadConfigResource() {
  platform::ResourceLookup found =
      platform::FindOwnResource(platform::kRtRcData, platform::ResourceKey(kInstallConfigResource));
  return found.bytes ? *found.bytes : std::string();
}

}  // namespace

const char kDefaultInstallConfig[] =
    R"({"app_id":"","app_type":0,"channel_id":2102000004,"install_priority":0,"display_name":"QuillonLumora",)"
    R"("pullup_type":1,"app_pullup_type":0,"install_mode":0,"report_info":{},"extra_info":{},"oem_type":0,)"
    R"("oem_preinstall":0,"velmora_main_version":"","co_tracing_info":{},"client_type":0,"create_desktop_link":0,)"
    R"("auto_start_market":1,"client_pseudo_protocol":"","show_tray_icon":1,"ctrl_code":0})";

ServiceQueries DefaultServiceQueries() { return ServiceQueries{RequestInstallSource, RequestAppInfo}; }

GConfig::GConfig(const std::vector<WString>& argv) {
  RegisterInstallerOptions(parser);
  // Every option is registered as required, so the result is false for any real command line;
  // start-up goes on with the options that were given.
  (void)parser.parse(static_cast<int>(argv.size()), argv.data());
}

void GConfig::AssignInstallConfig(const InstallConfig& config) { install_config = config; }

// Returns a copy taken under the lock, so the caller keeps a stable string while other threads may
// change exp_id.
std::string GConfig::GetExpId() {
  std::lock_guard<std::mutex> lock(exp_id_mutex);
  return exp_id;
}

// The order matters. ParseCmd must follow InitInstallConfig to override the JSON values and
// ctrl_code. The rid step must follow ParseCmd to see a command-line protocol.
bool GConfig::Init() {
  InitInstallConfig();
  ParseCmd();
  InitDefaultDirectory(*this);
  InitPseudoProtocolRid();
  TLOG("install version: {}", GetInstallerVersion());
  if (!IsZqvInstalled()) {
    const uint64_t channel_id = install_config.channel_id.value_or(0);
    TLOG("set channel id: {}", channel_id);
    // The supply id wins when there is one. Otherwise channel_id is narrowed to 32 bits, so
    // 2102000004 is kept whole but anything above 4294967295 keeps only its low bits.
    const uint32_t recorded = GetSupplyId().value_or(static_cast<uint32_t>(channel_id));
    const WString product_key = MultiInst::Instance().GetRegKey(kComponentProduct);
    reg::SetQword(reg::Hive::kLocalMachine, product_key, u"ChannelId", recorded);
    reg::SetString(reg::Hive::kLocalMachine, product_key, u"InstallSource", Utf8ToWide(install_source));
  }
  return true;
}

bool GConfig::InitInstallConfig() {
  // With this option the saved task replaces the whole read step. Only counts 1 and 2 are
  // accepted, and here the task is removed at once, before the rest of start-up runs.
  if (parser.exist(option::kAutoContinueInstall)) {
    fetch_app_detail = true;
    std::optional<auto_continue::ContinueInstallTaskInfo> task = auto_continue::TryGetContinueInstallTaskInfo();
    if (!task || (task->count != 1 && task->count != 2)) {
      TLOG("auto continue install but not find task info. abort!!");
      auto_continue::report(auto_continue::kActionNoTask, 0, task ? task->installer_param : std::string(),
                            task ? task->count : 0, 0);
      return false;
    }
    install_source = task->installer_param;
    from_source = install_source;
    auto_continue_count = task->count;
    auto_continue::RemoveContinueInstallTask(from_source, auto_continue_count, 0);
  } else {
    ReadInstallConfig();
  }
  TLOG("install source: {}", install_source);

  json source;
  try {
    source = json::parse(install_source);
  } catch (const json::exception& e) {
    TLOG("parse install json failed: {} raw: {}", e.what(), install_source);
  }

  if (parser.exist(option::kFromSource)) {
    const std::string text = WideToUtf8(parser.get<WString>(option::kFromSource).value_or(WString()));
    TLOG("from source cmd: {}", text);
    // Parsed without exceptions: bad text gives a discarded value, which is not an object, so it
    // is logged and not merged.
    const json patch = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (patch.is_object() && patch.contains("app_id")) fetch_app_detail = true;
    if (source.is_null() && patch.is_object()) source = json::object();
    if (patch.is_object() && source.is_object()) {
      MergeInto(source, patch);
    } else {
      TLOG("merge install json failed. raw: {}", text);
    }
  }

  // install_config, install_source and from_source change together or not at all. A throw from
  // from_json or dump comes before any assignment, which leaves the earlier install_config and the
  // unmerged source text.
  try {
    InstallConfig config;
    from_json(source, config);
    std::string dumped = source.dump();
    AssignInstallConfig(config);
    install_source = std::move(dumped);
    from_source = install_source;
  } catch (const json::exception&) {
    TLOG("json to struct error");
  }
  TLOG("install source after merge: {}", install_source);

  if (install_config.carousel_image_url) {
    for (const std::string& url : *install_config.carousel_image_url) {
      carousel_images.push_back(CarouselImage{false, url, WString()});
    }
  }
  const std::string protocol = install_config.client_pseudo_protocol.value_or(std::string());
  if (!protocol.empty()) {
    // Only the first copy of the protocol text is cut from install_source; install_config keeps
    // the protocol.
    if (size_t at = install_source.find(protocol); at != std::string::npos) {
      install_source.erase(at, protocol.size());
      from_source = install_source;
    }
  }
  if ((!install_config.velmora_main_version || *install_config.velmora_main_version == kNoVersion) &&
      IsZqvInstalled()) {
    install_config.velmora_main_version = WideToUtf8(MultiInst::Instance().GetMainVersion());
  }
  // ctrl_flags starts as ctrl_code; ParseCmd, which runs next in Init, then sets or clears single
  // bits.
  ctrl_flags = install_config.ctrl_code.value_or(0);
  return true;
}

void GConfig::ReadInstallConfig() {
  WString stem = GetExeStem();
  if (stem.size() > kSourceIdLimit) stem.resize(kSourceIdLimit);
  // An empty answer falls back to the resource and then to kDefaultInstallConfig, so
  // install_source is never empty after this.
  install_source = services.install_source(WideToUtf8(stem));
  if (install_source.empty()) {
    install_source = ReadConfigResource();
    if (install_source.empty()) {
      TLOG("get install source from resource failed! use default");
      install_source = kDefaultInstallConfig;
    }
  }
  from_source = install_source;
}

const std::string& GetInstallerVersion() {
  // Computed on the first call only; later calls return the same string.
  static const std::string version = GetModuleFileVersion();
  return version;
}

GConfig& GlobalConfig() {
  // The function-local static is built once, on first use. The namespace-scope reference below
  // forces that use during static initialisation, and a call from another file's static
  // initialiser that comes earlier still gets a built object.
  static GConfig config(platform::CommandLineToArgv(platform::CommandLineW()));
  return config;
}

namespace {
// Built while the process's static objects are, before the entry function and the logger.
[[maybe_unused]] const GConfig& g_built_at_start = GlobalConfig();
}  // namespace
