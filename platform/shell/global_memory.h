// Movable global memory blocks, the currency of the clipboard (GlobalAlloc, GlobalLock, GlobalUnlock,
// GlobalFree). machine.json "clipboard_fail" naming "GlobalAlloc", "GlobalLock" or "GlobalUnlock"
// makes that call fail, for fault tests.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

struct GlobalBlock;
using GlobalHandle = GlobalBlock*;

constexpr uint32_t kErrorNotLocked = 158;

// A zero-filled block; null (error 8) when it cannot be had.
GlobalHandle GlobalAlloc(size_t bytes, uint32_t* error = nullptr);
// The block's bytes, with one lock more; null when the block cannot be locked.
void* GlobalLock(GlobalHandle block, uint32_t* error = nullptr);
// One lock less: true while still locked; false with *error 0 when the last lock went, false with
// kErrorNotLocked when there was none, as Windows reports it.
bool GlobalUnlock(GlobalHandle block, uint32_t* error = nullptr);
// Frees the block; null returned on success.
GlobalHandle GlobalFree(GlobalHandle block);

size_t GlobalSize(GlobalHandle block);
// Blocks of this process not freed yet.
size_t LiveGlobalBlocks();

}  // namespace platform
