// The service clients behind the configuration's service questions.
#pragma once

#include "src/config/global_config.h"

namespace installer {

// `given` with every unset question answered by its service client.
config::ServiceQueries WithDefaultServices(const config::ServiceQueries& given);

}  // namespace installer
