// A stand-in ends on SIGINT or SIGTERM. The signals are blocked before any thread starts (every
// thread inherits the mask) and taken by a wait, so no handler runs on an IPC thread.
#pragma once

#include <signal.h>

#include <chrono>
#include <optional>

namespace ipc_stand_in {

// Call first in main.
sigset_t BlockStopSignals();

// Waits for a stop signal, at most `limit` when one is given. True when a signal came.
bool WaitForStopSignal(const sigset_t& signals, std::optional<std::chrono::milliseconds> limit = std::nullopt);

}  // namespace ipc_stand_in
