// Named semaphores as Windows has them: a count between 0 and a maximum, taken one at a time by
// waits and raised by any number at once.
#pragma once

#include <cstdint>
#include <utility>

#include "platform/objects/named_object.h"
#include "platform/objects/wait_result.h"

namespace platform {

class NamedSemaphore {
 public:
  NamedSemaphore() = default;

  // CreateSemaphore: a new semaphore starts at `initial`; a live one keeps its count and maximum.
  // A success carries 0 (created) or 183 (opened a live one); bad counts fail with 87.
  [[nodiscard]] static Result<NamedSemaphore> Create(WStringView name, int32_t initial, int32_t maximum);
  // OpenSemaphore: fails with 2 when no process holds one of that name.
  [[nodiscard]] static Result<NamedSemaphore> Open(WStringView name);

  bool valid() const { return object_.valid(); }
  // Takes one count: kWaitObject0, kWaitTimedOut, or kWaitFailed.
  uint32_t Wait(uint32_t timeout_ms);
  // ReleaseSemaphore: 0; 298 (too many posts) when the count would pass the maximum; 87 when
  // `count` is not positive. `previous` receives the count before the release.
  uint32_t Release(int32_t count, int32_t* previous = nullptr);
  void Close() { object_.Close(); }

 private:
  explicit NamedSemaphore(NamedObject object) : object_(std::move(object)) {}
  NamedObject object_;
};

}  // namespace platform
