// Shared memory by name: "Global\__IPC_SHM__" + name, or "Local\..." by the global flag.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/objects/shared_memory.h"

namespace ipc::shm {

// One acquired mapping: its address is empty until the mapping is mapped (Handle::GetMem); then the
// size is the mapped region's, in whole pages.
struct Record {
  platform::SharedMemory mapping;
  void* mem = nullptr;
  size_t size = 0;
};

// The kernel name of mapping `name`.
std::string KernelName(const std::string& name, bool global);

// Creates the mapping or opens the live one of that name (whose creator's size then holds). Sizes
// beyond 32 bits are refused rather than cut. A mapping given `still_needed` outlives its last
// holder while that says its memory is still needed, and is then taken as it is.
std::unique_ptr<Record> Acquire(const std::string& name, uint64_t size, bool global,
                                const platform::NamedObject::StillNeeded& still_needed = nullptr);
// Unmaps and frees the record: 0, or -1 for no record.
int Release(std::unique_ptr<Record> record);

class Handle {
 public:
  Handle() = default;
  Handle(Handle&&) = default;
  Handle& operator=(Handle&&) = default;
  ~Handle() { Close(); }

  // Releases what the handle held, takes `global` when given (else keeps its flag), then acquires
  // and maps `name`. True when an address was obtained.
  bool GetMem(const std::string& name, uint64_t size, std::optional<bool> global = std::nullopt,
              const platform::NamedObject::StillNeeded& still_needed = nullptr);
  // The same for a mapping that some process holds; none is created. No line when none exists.
  bool OpenExisting(const std::string& name, bool global);
  // Releases the mapping and clears name, address and size.
  void Close();

  bool acquired() const { return record_ != nullptr; }
  void* get() const { return mem_; }
  size_t size() const { return size_; }
  const std::string& name() const { return name_; }
  bool global() const { return global_; }

 private:
  std::unique_ptr<Record> record_;
  bool global_ = true;
  std::string name_;
  void* mem_ = nullptr;
  size_t size_ = 0;
};

}  // namespace ipc::shm
