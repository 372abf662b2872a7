/*
 * Copies the record's run-related fields into a standalone settings value that the engine reads
 * without touching the shared record.
 */
#include "src/impl/engine_context.h"

namespace impl {

// The install configuration goes through CopyInstallConfig rather than a plain member copy.
EngineSettings TakeEngineSettings(const config::GConfig& config) {
  return {.install_action = config.install_action,
          .install_ui = config.install_ui,
          .engine_type = config.engine_type,
          .full_install = config.full_install,
          .show_install_tips = config.show_install_tips,
          .ctrl_flags = config.ctrl_flags,
          .sdk_product = config.sdk_product,
          .rid = config.rid,
          .install_dir = config.install_dir,
          .data_dir = config.data_dir,
          .component_dir = config.component_dir,
          .install_config = config.CopyInstallConfig()};
}

}  // namespace impl
