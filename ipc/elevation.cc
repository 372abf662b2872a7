#include "ipc/elevation.h"

#include "base/registry.h"

namespace ipc {

bool ProcessElevated() {
  static const bool elevated = IsProcessElevated();
  return elevated;
}

}  // namespace ipc
