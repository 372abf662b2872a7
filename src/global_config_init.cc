// The start-up steps of the configuration that ask the services and read the machine.
#include "src/global_config_init.h"

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "base/process.h"
#include "base/product_env.h"
#include "base/registry.h"
#include "base/text_conv.h"
#include "platform/core/json_parse.h"
#include "platform/files/resources.h"
#include "src/config/global_config.h"
#include "src/config/installer_options.h"
#include "src/install_directory.h"
#include "src/installed_product.h"
#include "src/service_queries.h"
#include "src/tool/app_info_fetcher.h"
#include "src/tool/auto_continue_install.h"
#include "src/tool/install_source_fetcher.h"

using platform::WString;

namespace installer {

namespace {

using json = nlohmann::json;

// The stem sent to the install-source service is cut to this many UTF-16 units.
constexpr size_t kSourceIdLimit = 40;  // UTF-16 code units of the executable's stem
constexpr uint16_t kInstallConfigResource = 109;
constexpr char kNoVersion[] = "1.0.0.0";

// For each key of the patch: two objects merge the same way, anything else replaces or adds.
// Nothing is ever removed, and a null in the patch is a value like any other.
void MergeInto(json& target, const json& patch) {
  // Example: patch {"r":{"k":null}} over {"r":{"k":1,"j":2}} gives {"r":{"k":null,"j":2}}, so j
  // survives and k becomes null instead of being removed.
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
  const platform::Result<const std::string*> found =
      platform::FindOwnResource(platform::kRtRcData, platform::ResourceKey(kInstallConfigResource));
  // A missing resource and an empty one both give empty text, so the caller falls back the same
  // way for either.
  return found.ok() ? **found : std::string();
}

}  // namespace

// Only empty slots are filled, so a query the caller supplied is kept, and config.services itself
// is never changed.
config::ServiceQueries WithDefaultServices(const config::ServiceQueries& given) {
  config::ServiceQueries services = given;
  if (!services.install_source) services.install_source = tool::RequestInstallSource;
  if (!services.app_info) services.app_info = tool::RequestAppInfo;
  return services;
}

// go_on, when given, sees the config after the install JSON and the options are applied. If it
// returns false, Init returns false before any task is removed, any directory is set or any
// registry value is written.
bool Init(config::GConfig& config, const std::function<bool(const config::GConfig&)>& go_on) {
  InitInstallConfig(config);
  config.ParseCmd();
  if (go_on && !go_on(config)) return false;
  // The resumed task goes only once the run goes on: one refused at start-up leaves it for the next.
  if (config.auto_continue_count != 0) {
    tool::auto_continue::RemoveContinueInstallTask(config.from_source, config.auto_continue_count, 0);
  }
  InitDefaultDirectory(config);
  config.InitPseudoProtocolRid();
  TLOG("install version: {}", config::GetInstallerVersion());
  if (!IsZqvInstalled()) {
    const uint64_t channel_id = config.install_config.channel_id.value_or(0);
    TLOG("set channel id: {}", channel_id);
    // The supply id wins when present; otherwise channel_id is narrowed to 32 bits, keeping
    // 2102000004 whole but only the low bits of a value above 4294967295.
    const uint32_t recorded = base::GetSupplyId().value_or(static_cast<uint32_t>(channel_id));
    const WString product_key = base::MultiInst::Instance().GetRegKey(base::kComponentProduct);
    // Each write is checked and logged on its own, so a failed ChannelId write still lets
    // InstallSource be tried, and neither failure stops start-up.
    if (!base::reg::SetQword(base::reg::Hive::kLocalMachine, product_key, u"ChannelId", recorded)) {
      TLOG("registry write failed: HKLM\\{}\\ChannelId", base::WideToUtf8(product_key));
    }
    if (!base::reg::SetString(base::reg::Hive::kLocalMachine, product_key, u"InstallSource",
                              base::Utf8ToWide(config.install_source))) {
      TLOG("registry write failed: HKLM\\{}\\InstallSource", base::WideToUtf8(product_key));
    }
  }
  return true;
}

bool InitInstallConfig(config::GConfig& config) {
  // A resumed run takes its source from the saved task. No task, or a count other than 1 or 2, is
  // reported and returns false before install_source is touched.
  if (config.parser.exist(config::option::kAutoContinueInstall)) {
    config.fetch_app_detail = true;
    std::optional<tool::auto_continue::ContinueInstallTaskInfo> task =
        tool::auto_continue::TryGetContinueInstallTaskInfo();
    if (!task || (task->count != 1 && task->count != 2)) {
      TLOG("auto continue install but not find task info. abort!!");
      tool::auto_continue::report(tool::auto_continue::kActionNoTask, 0, task ? task->installer_param : std::string(),
                                  task ? task->count : 0, 0);
      return false;
    }
    config.install_source = task->installer_param;
    config.from_source = config.install_source;
    // Stays 0 on the normal path; Init treats a non-zero count as a task to remove once the run
    // goes on.
    config.auto_continue_count = task->count;
  } else {
    ReadInstallConfig(config);
  }
  TLOG("install source: {}", config.install_source);

  json source;
  if (platform::ParsedJson<json> parsed = platform::ParseJsonText(config.install_source); parsed.ok()) {
    source = std::move(parsed.value);
  } else {
    TLOG("parse install json failed: {} raw: {}", parsed.message, config.install_source);
  }

  if (config.parser.exist(config::option::kFromSource)) {
    const std::string text =
        base::WideToUtf8(config.parser.get<WString>(config::option::kFromSource).value_or(WString()));
    TLOG("from source cmd: {}", text);
    const json patch = platform::ParseJsonText(text).value;
    // A patch naming app_id asks for the app's details even when the merge below is refused.
    if (patch.is_object() && patch.contains("app_id")) config.fetch_app_detail = true;
    // A missing or unreadable source becomes an empty object, so an object patch alone becomes the
    // whole configuration. A non-object source such as an array is kept, and the merge is refused.
    if (source.is_null() && patch.is_object()) source = json::object();
    if (patch.is_object() && source.is_object()) {
      MergeInto(source, patch);
    } else {
      TLOG("merge install json failed. raw: {}", text);
    }
  }

  // The three fields change together or not at all. A throw from from_json or dump comes before
  // any assignment, which leaves install_source as the unmerged text.
  try {
    config::InstallConfig parsed_config;
    config::from_json(source, parsed_config);
    std::string dumped = source.dump();
    config.AssignInstallConfig(parsed_config);
    config.install_source = std::move(dumped);
    config.from_source = config.install_source;
  } catch (const json::exception&) {
    TLOG("json to struct error");
  }
  TLOG("install source after merge: {}", config.install_source);

  if (config.install_config.carousel_image_url) {
    for (const std::string& url : *config.install_config.carousel_image_url) {
      config.carousel_images.push_back(config::CarouselImage{false, url, WString()});
    }
  }
  // The first copy of the protocol text found in install_source is cut out, while install_config
  // keeps the protocol.
  const std::string protocol = config.install_config.client_pseudo_protocol.value_or(std::string());
  if (!protocol.empty()) {
    if (size_t at = config.install_source.find(protocol); at != std::string::npos) {
      config.install_source.erase(at, protocol.size());
      config.from_source = config.install_source;
    }
  }
  if ((!config.install_config.velmora_main_version || *config.install_config.velmora_main_version == kNoVersion) &&
      IsZqvInstalled()) {
    config.install_config.velmora_main_version = base::WideToUtf8(base::MultiInst::Instance().GetMainVersion());
  }
  // ctrl_flags starts as ctrl_code; ParseCmd, which Init runs next, then sets or clears single
  // bits.
  config.ctrl_flags = config.install_config.ctrl_code.value_or(0);
  return true;
}

void ReadInstallConfig(config::GConfig& config) {
  WString stem = base::GetExeStem();
  if (stem.size() > kSourceIdLimit) stem.resize(kSourceIdLimit);
  // WithDefaultServices fills an empty install_source query first, so this call always goes to a
  // real function.
  config.install_source = WithDefaultServices(config.services).install_source(base::WideToUtf8(stem));
  if (config.install_source.empty()) {
    config.install_source = ReadConfigResource();
    if (config.install_source.empty()) {
      TLOG("get install source from resource failed! use default");
      config.install_source = config::kDefaultInstallConfig;
    }
  }
  // from_source is set each time install_source settles, so the two hold the same text when
  // start-up reads them.
  config.from_source = config.install_source;
}

}  // namespace installer
