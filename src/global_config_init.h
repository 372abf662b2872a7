// The start-up steps that complete the process-wide configuration: they ask the services and read
// the machine, so they live above the configuration's own library.
#pragma once

#include <functional>

#include "src/config/global_config.h"

namespace installer {

// Completes the record at start-up: install configuration, command line, folders, the channel and
// install source in the registry. True, unless `go_on` stops it: asked once the install mode is
// known (the install source read, the command line applied over it), before anything further is
// asked or recorded, it ends Init there with false when it says no.
bool Init(config::GConfig& config, const std::function<bool(const config::GConfig&)>& go_on = nullptr);

// The install configuration from the resumed auto-continue task or the install source, with the
// from-source option merged over it. False when an auto-continue run finds no usable task: the
// configuration then keeps its defaults.
bool InitInstallConfig(config::GConfig& config);

// install_source and from_source from the service, else the configuration resource, else the
// built-in default.
void ReadInstallConfig(config::GConfig& config);

}  // namespace installer
