// The app-detail query of the app-store access service.
#pragma once

#include <optional>
#include <string>

// The JSON text of the answer's "data" member for the package (empty package name: the
// configuration names no app); none when the request fails or the answer is not a success. Its
// "apps" holds the app records, keyed by package, each of which may carry "ext_info" as JSON text.
std::optional<std::string> RequestAppInfo(const std::string& pkg_name);
