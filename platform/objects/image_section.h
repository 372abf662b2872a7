// Writable data sections shared by every running process of one executable file, and a value
// computed once among the processes that share one.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

namespace platform {

// The shared section `name` (".VXGuid") of the running executable: `size` bytes that every process
// started from the same executable file in this session sees; the first of them gets it zero-filled
// and run through `init`, and it goes away when the last of them ends. The process holds it until it
// exits. Null when it cannot be had.
void* ImageSection(std::string_view name, size_t size, const std::function<bool(void*, size_t)>& init);

// Lets go of every section this process holds (tests do, before their machine root goes away).
void CloseImageSections();

// A value that one caller among all processes sharing the record computes. The compute runs under
// a robust process-shared mutex, so a caller that dies while computing leaves the record
// uncomputed and the next caller computes instead; nothing stays stuck after a crash.
struct SharedOnce {
  static constexpr size_t kMaxValue = 64;
  pthread_mutex_t mutex;
  std::atomic<uint32_t> computed;  // 0, or 1 once `value` holds the result
  uint8_t value[kMaxValue];
};

// Sets up a zero-filled record in memory of at least sizeof(SharedOnce) bytes; `shared` for a record
// that several processes map.
bool InitSharedOnce(void* memory, size_t size, bool shared = true);

// Fills `out` (at most kMaxValue bytes) with the record's value, computing it first through
// `compute` when no caller has yet.
void RunSharedOnce(SharedOnce* once, std::span<uint8_t> out, const std::function<void(std::span<uint8_t>)>& compute);

}  // namespace platform
