// Named file mappings backed by memory (CreateFileMapping over the paging file, mapped whole).
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "platform/objects/named_object.h"

namespace platform {

class SharedMemory {
 public:
  SharedMemory() = default;

  // CreateFileMapping + MapViewOfFile: a new mapping holds `size` zero bytes, rounded up to whole
  // pages; a live one is opened with its creator's size. A process that is not elevated may open a
  // "Global\" mapping but not create one (5). A success carries 0 (created) or 183 (opened a live
  // one); size 0 fails with 87. With `still_needed`, the mapping outlives its last holder while that
  // says its memory is still needed (see NamedObject::StillNeeded).
  [[nodiscard]] static Result<SharedMemory> Create(WStringView name, uint64_t size,
                                                   const NamedObject::StillNeeded& still_needed = nullptr);
  // OpenFileMapping + MapViewOfFile: fails with 2 when no process holds one of that name.
  [[nodiscard]] static Result<SharedMemory> Open(WStringView name);

  bool valid() const { return object_.valid(); }
  void* data() const { return object_.data(); }
  // The size of the mapped region, in whole pages (what VirtualQuery reports).
  size_t size() const { return object_.size(); }
  void Close() { object_.Close(); }

 private:
  explicit SharedMemory(NamedObject object) : object_(std::move(object)) {}
  NamedObject object_;
};

}  // namespace platform
