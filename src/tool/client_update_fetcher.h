// The client-update query of the app-store access service: which component packages make up the
// product for this channel and this machine.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/data/client_update_info.h"
#include "platform/core/wide_text.h"

namespace tool {

// Asks the service up to 15 times over libcurl, 2 seconds apart, then once over the fallback
// client. Engaged only with a non-empty component list. Each failure sends one error event: 104
// (the request does not serialise), 1 (no client got an answer; detail codes: libcurl's status and
// error, the fallback's status and error), 6 (the answer does not read, or lists no component).
// A stop ends the retries and their pauses at once; the query then gives none without asking the
// fallback and without an error event, and its caller ends cancelled. Blocks its thread throughout.
std::optional<data::ClientUpdateInfo> RequestClientUpdateInfo(std::stop_token stop = {});

// The component list of the service's answer ("data"); none, with the reason in `problem`, when the
// answer does not read or lists no component.
std::optional<data::ClientUpdateInfo> ComponentListOfAnswer(std::string_view answer, std::string* problem);

// <product temp folder>\installer_res\<sub_folder>\<file_name>; an empty sub-folder is left out.
// Empty when either name is not one plain path segment (no separator, drive colon, "." or "..",
// control or wildcard character), since both come from outside. Nothing below the temp folder is
// made.
platform::WString GetInstallerResPath(const std::string& sub_folder, const std::string& file_name);

}  // namespace tool
