// What the install stage does with one extracted component besides extracting it: the check that
// the engine's package held what it must, and the run of the component's own setup program.
#pragma once

#include <map>
#include <string>

#include "common/data/client_update_info.h"
#include "platform/core/wide_text.h"
#include "src/impl/engine_context.h"

namespace impl {

// The engine's folder must hold its launcher, its uninstaller and the .apk icon; other components
// pass at once. A missing file is logged and reported (9).
bool CheckComponentIntegrity(const data::Component& component, const platform::WString& folder);

// The setup program's switches, by name: install, the two no-link switches, no-create-service
// (empty) when the app store may not start by itself, install-engine for the engine when it is the
// target.
std::map<std::string, std::string> SetupSwitches(const EngineSettings& settings, const data::Component& component);

// Runs the folder's Setup.exe with those switches and waits for it without a limit. True when it
// ran and gave 0; otherwise the launch error or its exit code is logged and reported (3).
bool ExecuteSetup(const EngineSettings& settings, const data::Component& component, const platform::WString& folder);

}  // namespace impl
