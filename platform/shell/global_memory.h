// Movable global memory blocks, the currency of the clipboard (GlobalAlloc, GlobalLock, GlobalUnlock,
// GlobalFree). machine.json "clipboard_fail" naming "GlobalAlloc", "GlobalLock" or "GlobalUnlock"
// makes that call fail, for fault tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/core/result.h"

namespace platform {

struct GlobalBlock;
using GlobalHandle = GlobalBlock*;

constexpr uint32_t kErrorNotLocked = 158;

// A zero-filled block; fails with 8 when it cannot be had.
Result<GlobalHandle> GlobalAlloc(size_t bytes);
// The block's bytes, with one lock more; fails with 6 for no block, 8 when it cannot be locked.
Result<void*> GlobalLock(GlobalHandle block);
// One lock less: true while still locked, false when the last lock went; fails with
// kErrorNotLocked when there was none, as Windows reports it.
Result<bool> GlobalUnlock(GlobalHandle block);
// Frees the block; null returned on success.
GlobalHandle GlobalFree(GlobalHandle block);

size_t GlobalSize(GlobalHandle block);
// Blocks of this process not freed yet.
size_t LiveGlobalBlocks();

}  // namespace platform
