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

std::atomic<size_t> g_live{0};

void SetError(uint32_t* error, uint32_t value) {
  if (error) *error = value;
}

}  // namespace

GlobalHandle GlobalAlloc(size_t bytes, uint32_t* error) {
  if (ClipboardCallFails("GlobalAlloc")) {
    SetError(error, kErrorNotEnoughMemory);
    return nullptr;
  }
  auto* block = new GlobalBlock{std::vector<unsigned char>(bytes, 0), 0};
  ++g_live;
  SetError(error, kErrorSuccess);
  return block;
}

void* GlobalLock(GlobalHandle block, uint32_t* error) {
  if (!block) {
    SetError(error, kErrorInvalidHandle);
    return nullptr;
  }
  if (ClipboardCallFails("GlobalLock")) {
    SetError(error, kErrorNotEnoughMemory);
    return nullptr;
  }
  ++block->locks;
  SetError(error, kErrorSuccess);
  return block->bytes.data();
}

bool GlobalUnlock(GlobalHandle block, uint32_t* error) {
  if (!block) {
    SetError(error, kErrorInvalidHandle);
    return false;
  }
  if (block->locks == 0 || ClipboardCallFails("GlobalUnlock")) {
    SetError(error, kErrorNotLocked);
    return false;
  }
  SetError(error, kErrorSuccess);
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
