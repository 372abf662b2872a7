#include "platform/objects/shared_memory.h"

namespace platform {

SharedMemory SharedMemory::Create(WStringView name, uint64_t size, uint32_t* error,
                                  const NamedObject::StillNeeded& still_needed) {
  return SharedMemory(NamedObject::Open(ObjectKind::kFileMapping, name, OpenDisposition::kCreateOrOpen, size, nullptr,
                                        error, still_needed));
}

SharedMemory SharedMemory::Open(WStringView name, uint32_t* error) {
  return SharedMemory(
      NamedObject::Open(ObjectKind::kFileMapping, name, OpenDisposition::kOpenExisting, 0, nullptr, error));
}

}  // namespace platform
