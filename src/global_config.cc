#include "src/global_config.h"

#include "platform/process_env.h"
#include "src/installer_options.h"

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

GConfig& GlobalConfig() {
  static GConfig config(platform::CommandLineToArgv(platform::CommandLineW()));
  return config;
}

namespace {
// Built while the process's static objects are, before the entry function and the logger.
[[maybe_unused]] const GConfig& g_built_at_start = GlobalConfig();
}  // namespace
