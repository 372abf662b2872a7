// What the install engine works with, handed to it by whoever makes it: start-up gives the
// process's own objects, tests give their own.
#pragma once

#include <cstdint>
#include <string>

#include "platform/core/wide_text.h"
#include "src/config/global_config.h"
#include "src/config/install_config.h"

namespace base {
class MultiInst;
}
namespace velmora_report {
class Reporter;
}

namespace impl {

// The configuration as one run reads it. Taken again when the run starts: the window's choices of
// folders and options are made after the task and before its run.
struct EngineSettings {
  int install_action = config::kInstallActionDownloadAndInstall;
  int install_ui = 0;
  int engine_type = 0;
  bool full_install = false;
  bool show_install_tips = false;
  uint32_t ctrl_flags = 0;
  std::string sdk_product;
  std::string rid;
  platform::WString install_dir;
  platform::WString data_dir;
  platform::WString component_dir;
  config::InstallConfig install_config;
};

// Copies what the engine reads of the record; call it on the thread that last wrote those fields,
// or after it (the install thread starts after the window's choices).
EngineSettings TakeEngineSettings(const config::GConfig& config);

struct EngineContext {
  // The record the run takes its settings from and leaves its outcome in for the other threads:
  // the exit code, the start time, the experiment id and the main version.
  config::GConfig& config;
  velmora_report::Reporter& reporter;
  // The product's environment: its registry keys and folders.
  base::MultiInst& product;
};

}  // namespace impl
