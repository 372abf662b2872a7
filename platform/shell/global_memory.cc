/*
 * Each handle points to a heap GlobalBlock that owns a zero-filled byte vector and a lock count.
 * GlobalLock returns the vector's data and raises the count, GlobalUnlock lowers it, and
 * GlobalFree deletes the block; a process-wide counter tracks allocations not yet freed.
 */
#include "platform/shell/global_memory.h"

#include <atomic>
#include <vector>

#include "platform/shell/clipboard_faults.h"
#include "platform/core/win_error.h"

namespace platform {

struct GlobalBlock {
  std::vector<unsigned char> bytes;
  unsigned locks = 0;
};

namespace {

// Raised by each successful GlobalAlloc and lowered by each GlobalFree of a non-null handle.
std::atomic<size_t> g_live{0};

}  // namespace

Result<GlobalHandle> GlobalAlloc(size_t bytes) {
  if (ClipboardCallFails("GlobalAlloc")) return Result<>::Failure(kErrorNotEnoughMemory);
  auto* block = new GlobalBlock{std::vector<unsigned char>(bytes, 0), 0};
  ++g_live;
  return block;
}

Result<void*> GlobalLock(GlobalHandle block) {
  if (!block) return Result<>::Failure(kErrorInvalidHandle);
  if (ClipboardCallFails("GlobalLock")) return Result<>::Failure(kErrorNotEnoughMemory);
  ++block->locks;
  return static_cast<void*>(block->bytes.data());
}

Result<bool> GlobalUnlock(GlobalHandle block) {
  if (!block) return Result<>::Failure(kErrorInvalidHandle);
  if (block->locks == 0 || ClipboardCallFails("GlobalUnlock")) return Result<>::Failure(kErrorNotLocked);
  // Example: after two locks, the first unlock leaves 1 and returns true; the second leaves 0 and
  // returns false.
  return --block->locks > 0;
}

GlobalHandle GlobalFree(GlobalHandle block) {
  if (!block) return nullptr;
  delete block;
  --g_live;
  return nullptr;
}

size_t GlobalSize(GlobalHandle block) { return block ? block->bytes.size() : 0; }

size_t LiveGlobalBlocks() { return g_live; }

}  // namespace platform
