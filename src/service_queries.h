// The service clients behind the configuration's service questions.
#pragma once

#include "src/config/global_config.h"

// `given` with every unset question answered by its service client.
ServiceQueries WithDefaultServices(const ServiceQueries& given);
