// The environment record of this machine and installation, as the service requests send it.
#pragma once

#include "common/data/env_info.h"

namespace common {

// The machine's facts (processor, memory, architecture, system version, locale, the best install
// drive's free space, graphics, machine id) gathered once per process, and the installation's
// facts (versions, settings, the running store, install and open times) read afresh.
data::EnvInfo GetEnvInfo();

// The once-gathered machine part of the record.
const data::EnvInfo& BuildStaticEnvInfo();

// Forgets the machine part, so that a test can describe another machine.
void ResetStaticEnvInfoForTesting();

}  // namespace common
