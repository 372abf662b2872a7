/*
 * Sweeps the named objects left for a removed root first, then deletes the root folder, ignoring
 * any removal error.
 */
#include "tools/bench_support/machine_root.h"

#include <system_error>

#include "platform/objects/named_object.h"

namespace bench {

void RemoveMachineRoot(const std::filesystem::path& root) {
  platform::RemoveDeadObjects(platform::SweepScope::kRootRemoved);
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}

}  // namespace bench
