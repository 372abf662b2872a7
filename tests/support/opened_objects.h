// For tests that look at what a call of the named-object layer gave and at its number apart.
#pragma once

#include <cstdint>
#include <utility>

#include "platform/core/result.h"
#include "platform/objects/wait_result.h"

namespace testing_support {

// The object the call gave, or an empty one (not valid()) when it failed; its number in `*error`.
template <typename T>
T Opened(platform::Result<T> result, uint32_t* error = nullptr) {
  if (error) *error = result.error();
  return result.ok() ? std::move(*result) : T();
}

// What WaitForSingleObject would answer: the wait's result, or kWaitFailed for a failure.
inline uint32_t WaitAnswer(const platform::Result<uint32_t>& result) {
  return result.ok() ? *result : platform::kWaitFailed;
}

}  // namespace testing_support
