// The install task's own state, told to the store SDK (80001 to 20001, in the elevated and the
// session namespace) and kept as the package's last durable state in install_states.db for the
// product's other processes.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "common/data/installer_app_install_state.h"

namespace impl {

// Builds the state of the package this run installs and publishes it. `percent` is a fraction
// from 0 to 1; 0 gives an empty percent text. The lengths are decimal texts or empty.
void ReportInstallStatus(const std::string& status, bool download_only, const std::string& sdk_product,
                         const std::string& app_id, const std::string& rid, float percent,
                         const std::string& completed_length, const std::string& total_length);

// Saves the state, then sends it twice (elevated, then session namespace). Failures are the
// database layer's to report; a send that finds no peer is not retried.
void PublishInstallState(const common::InstallerAppInstallState& state);

// Shows every state PublishInstallState publishes to `observer` first (an empty function: none),
// so that a test can follow a run's states in order.
void SetInstallStateObserverForTesting(std::function<void(const common::InstallerAppInstallState&)> observer);

// Writes the stored form of the state, when it has one, in a connection of its own.
void SaveInstallState(const common::InstallerAppInstallState& state);

// The state as it is stored: running states keep "paused", launch states "Installed"; none for a
// status that is not stored.
std::optional<common::InstallerAppInstallState> ToStoredInstallState(const common::InstallerAppInstallState& state);

}  // namespace impl
