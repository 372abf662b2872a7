/*
 * Builds the process-wide GConfig and gives locked access to the app fields that change while
 * other threads read. GlobalConfig makes one function-local static from the process's command
 * line, and the namespace-scope reference at the end forces that during static initialisation. The
 * constructor registers the options and parses at once. The getters and setters of
 * install_config's app fields take app_mutex, and GetExpId takes exp_id_mutex.
 */
#include "src/config/global_config.h"

#include "common/module_version.h"
#include "platform/core/process_env.h"
#include "src/config/installer_options.h"

using platform::WString;

namespace config {

// Keys with no entry in install_config.cc's kKeys, such as oem_type, are skipped when this text is
// read through from_json.
const char kDefaultInstallConfig[] =
    R"({"app_id":"","app_type":0,"channel_id":2102000004,"install_priority":0,"display_name":"QuillonLumora",)"
    R"("pullup_type":1,"app_pullup_type":0,"install_mode":0,"report_info":{},"extra_info":{},"oem_type":0,)"
    R"("oem_preinstall":0,"velmora_main_version":"","co_tracing_info":{},"client_type":0,"create_desktop_link":0,)"
    R"("auto_start_market":1,"client_pseudo_protocol":"","show_tray_icon":1,"ctrl_code":0})";

GConfig::GConfig(const std::vector<WString>& argv) {
  RegisterInstallerOptions(parser);
  // Every option is registered as required, so the result is false for any real command line;
  // start-up goes on with the options that were given.
  (void)parser.parse(static_cast<int>(argv.size()), argv.data());
}

void GConfig::AssignInstallConfig(const InstallConfig& config) { install_config = config; }

std::string GConfig::GetExpId() {
  std::lock_guard<std::mutex> lock(exp_id_mutex);
  return exp_id;
}

void GConfig::SetAppId(const std::string& app_id) {
  std::lock_guard<std::mutex> lock(app_mutex);
  install_config.app_id = app_id;
}

void GConfig::SetClientPseudoProtocol(const std::string& protocol) {
  std::lock_guard<std::mutex> lock(app_mutex);
  install_config.client_pseudo_protocol = protocol;
}

void GConfig::SetAppDetail(const std::string& display_name, int32_t app_type) {
  std::lock_guard<std::mutex> lock(app_mutex);
  install_config.display_name = display_name;
  install_config.app_type = app_type;
}

std::string GConfig::GetAppId() const {
  std::lock_guard<std::mutex> lock(app_mutex);
  // An unset app_id reads as an empty string, and an unset app_type below as 0.
  return install_config.app_id.value_or("");
}

int32_t GConfig::GetAppType() const {
  std::lock_guard<std::mutex> lock(app_mutex);
  return install_config.app_type.value_or(0);
}

std::string GConfig::GetClientPseudoProtocol() const {
  std::lock_guard<std::mutex> lock(app_mutex);
  return install_config.client_pseudo_protocol.value_or("");
}

// Copying under the lock keeps fields set together, such as display_name and app_type by
// SetAppDetail, from being seen half changed.
InstallConfig GConfig::CopyInstallConfig() const {
  std::lock_guard<std::mutex> lock(app_mutex);
  return install_config;
}

const std::string& GetInstallerVersion() {
  // A function-local static is initialised once even when first calls race, so the version is read
  // once.
  static const std::string version = common::GetModuleFileVersion();
  return version;
}

GConfig& GlobalConfig() {
  // The constructor parses the command line here; g_built_at_start below makes this first call
  // happen during static initialisation.
  static GConfig config(platform::CommandLineToArgv(platform::CommandLineW()));
  return config;
}

namespace {
// Built while the process's static objects are, before the entry function and the logger.
[[maybe_unused]] const GConfig& g_built_at_start = GlobalConfig();
}  // namespace

}  // namespace config
