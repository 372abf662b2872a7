/*
 * Turns a mapping name into its kernel name and opens it through the platform's shared memory.
 * Acquire creates or opens a mapping in a fresh Record, and Handle fills that record's address and
 * size from the mapping's view and mirrors them in its own fields. Release closes the mapping and
 * drops the record. A Handle holds at most one record: GetMem, OpenExisting and Close each release
 * the previous one first.
 */
#include "ipc/shm_memory.h"

#include <cstdint>

#include "ipc/report_line.h"
#include "platform/core/win_error.h"

namespace ipc::shm {

std::string KernelName(const std::string& name, bool global) {
  return std::string(global ? "Global" : "Local") + "\\__IPC_SHM__" + name;
}

std::unique_ptr<Record> Acquire(const std::string& name, uint64_t size, bool global,
                                const platform::NamedObject::StillNeeded& still_needed) {
  if (name.empty()) {
    ErrLine("fail acquire: name is empty");
    return nullptr;
  }
  auto record = std::make_unique<Record>();
  platform::Result<> made = platform::Result<>::Failure(platform::kErrorInvalidParameter);
  // Sizes above UINT32_MAX keep the invalid-parameter failure set above. For example, a request of
  // 2^32 bytes is logged as a failed CreateFileMapping with that error and returns null.
  if (size <= UINT32_MAX) {
    made = platform::SharedMemory::Create(platform::Utf8ToUtf16(KernelName(name, global)), size, still_needed)
               .Into(&record->mapping);
  }
  if (!made.ok()) {
    ErrLine("fail CreateFileMapping/OpenFileMapping[%d]: %s", static_cast<int>(made.error()), name.c_str());
    return nullptr;
  }
  record->size = static_cast<size_t>(size);
  return record;
}

int Release(std::unique_ptr<Record> record) {
  if (!record) {
    ErrLine("fail release: invalid id (null)");
    return -1;
  }
  // A record without address or size is only reported; its mapping is still closed, and the call
  // returns 0.
  if (!record->mem || record->size == 0) {
    ErrLine("fail release: invalid id (mem = %p, size = %zd)", record->mem, record->size);
  }
  record->mapping.Close();
  return 0;
}

bool Handle::GetMem(const std::string& name, uint64_t size, std::optional<bool> global,
                    const platform::NamedObject::StillNeeded& still_needed) {
  if (record_) Release(std::move(record_));
  mem_ = nullptr;
  size_ = 0;
  if (global) global_ = *global;
  name_ = name;
  record_ = Acquire(name, size, global_, still_needed);
  if (!record_) {
    ErrLine("fail get_mem: invalid id (null)");
    return false;
  }
  // The platform maps a mapping whole as it opens it; here it becomes the record's view.
  record_->mem = record_->mapping.data();
  record_->size = record_->mapping.size();
  mem_ = record_->mem;
  size_ = record_->size;
  return mem_ != nullptr;
}

bool Handle::OpenExisting(const std::string& name, bool global) {
  Close();
  global_ = global;
  auto record = std::make_unique<Record>();
  platform::Result<> opened =
      platform::SharedMemory::Open(platform::Utf8ToUtf16(KernelName(name, global))).Into(&record->mapping);
  if (!opened.ok()) {
    // A name that no process holds fails without a log line, so probing for a peer's mapping stays
    // quiet.
    if (opened.error() != platform::kErrorFileNotFound) {
      ErrLine("fail OpenFileMapping[%d]: %s", static_cast<int>(opened.error()), name.c_str());
    }
    return false;
  }
  record->mem = record->mapping.data();
  record->size = record->mapping.size();
  name_ = name;
  mem_ = record->mem;
  size_ = record->size;
  record_ = std::move(record);
  return true;
}

void Handle::Close() {
  if (record_) Release(std::move(record_));
  name_.clear();
  mem_ = nullptr;
  size_ = 0;
}

}  // namespace ipc::shm
