/*
 * Wraps NamedObject::Open for file-mapping objects: Create opens or creates with a size and
 * optional StillNeeded, while Open only attaches to an existing mapping and passes size 0.
 */
#include "platform/objects/shared_memory.h"

namespace platform {

Result<SharedMemory> SharedMemory::Create(WStringView name, uint64_t size,
                                          const NamedObject::StillNeeded& still_needed) {
  // Errors from NamedObject::Open pass through unchanged; only a success is wrapped.
  return NamedObject::Open(ObjectKind::kFileMapping, name, OpenDisposition::kCreateOrOpen, size, nullptr, still_needed)
      .Transform([](NamedObject object) { return SharedMemory(std::move(object)); });
}

Result<SharedMemory> SharedMemory::Open(WStringView name) {
  return NamedObject::Open(ObjectKind::kFileMapping, name, OpenDisposition::kOpenExisting, 0, nullptr)
      .Transform([](NamedObject object) { return SharedMemory(std::move(object)); });
}

}  // namespace platform
