/*
 * Keeps the administrator switch in one process-wide atomic flag, false until set and readable
 * from any thread.
 */
#include "platform/core/admin_mode.h"

#include <atomic>

namespace platform {
namespace {
std::atomic<bool> g_administrator{false};
}

void SetAdministratorMode(bool on) { g_administrator = on; }
bool IsAdministratorMode() { return g_administrator; }

}  // namespace platform
