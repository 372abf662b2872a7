// The install-source query of the app-store access service.
#pragma once

#include <string>

// The install-configuration JSON text that the service keeps for this source id (the executable's
// stem); empty when there is none or the request fails. Never throws.
std::string RequestInstallSource(const std::string& source_id);
