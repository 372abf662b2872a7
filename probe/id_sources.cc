#include "probe/id_sources.h"

#include <memory>
#include <mutex>
#include <optional>

#include "platform/core/fork_generation.h"
#include "platform/core/machine_root.h"
#include "platform/core/no_destructor.h"
#include "probe/processor_brand.h"

namespace base::vezk_guid {
namespace {

// The last description's sources: a process sees one root and one description at a time.
struct SourcesCache {
  platform::ForkSafeMutex lock;
  uint64_t generation = 0;
  std::string root;
  std::shared_ptr<const platform::Machine> description;
  std::optional<IdSources> sources;
};

SourcesCache& Cache() {
  static platform::NoDestructor<SourcesCache> cache;  // its mutex is registered with fork
  return *cache;
}

bool SameDescription(const std::shared_ptr<const platform::Machine>& a,
                     const std::shared_ptr<const platform::Machine>& b) {
  return a == b || (a && b && platform::SameDescription(*a, *b));
}

}  // namespace

IdSources ReadIdSources() {
  IdSources sources;
  GetMacAddress(&sources.mac);
  sources.disk_available = GetDiskId(&sources.disk);
  sources.cpu_available = ReadProcessorBrand(&sources.brand);
  return sources;
}

IdSources MachineIdSources() {
  // One description for the key and for the reading, however machine.json changes meanwhile.
  platform::MachineDescriptionHold hold;
  const std::string root = platform::MachineRootDir().string();
  std::shared_ptr<const platform::Machine> description = platform::MachineDescription();
  const uint64_t generation = platform::ForkGeneration();
  SourcesCache& cache = Cache();
  {
    std::lock_guard<platform::ForkSafeMutex> guard(cache.lock);
    if (cache.sources && cache.generation == generation && cache.root == root &&
        SameDescription(cache.description, description)) {
      return *cache.sources;
    }
  }
  // Read without the lock: the readers take locks of their own, which fork takes in its own order.
  IdSources sources = ReadIdSources();
  std::lock_guard<platform::ForkSafeMutex> guard(cache.lock);
  if (generation == platform::ForkGeneration()) {
    cache.sources = sources;
    cache.generation = generation;
    cache.root = root;
    cache.description = std::move(description);
  }
  return sources;
}

}  // namespace base::vezk_guid
