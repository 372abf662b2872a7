// A value made once per process by its first user; later users wait for it and share it. Reset
// exists for tests, which need each case to start from a process that has not asked yet.
#pragma once

#include <mutex>
#include <optional>

namespace base {

template <typename T>
class OnceValue {
 public:
  template <typename Make>
  const T& Get(Make make) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!value_) value_.emplace(make());
    return *value_;
  }
  void Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    value_.reset();
  }

 private:
  std::mutex mutex_;
  std::optional<T> value_;
};

}  // namespace base
