/*
 * Caches base::IsProcessElevated in a function-local static on the first call.
 */
#include "ipc/elevation.h"

#include "base/registry.h"

namespace ipc {

bool ProcessElevated() {
  static const bool elevated = base::IsProcessElevated();
  return elevated;
}

}  // namespace ipc
