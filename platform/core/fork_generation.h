// Process-wide caches must not outlive a fork: a forked child starts with none of its parent's.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

namespace platform {

// A number that changes in a forked child: a cache filled under another number is the parent's.
uint64_t ForkGeneration();

// A mutex that a fork cannot leave locked in the child: fork waits until no other thread holds it.
// Only for objects that live as long as the process (the fork handlers cannot be removed).
class ForkSafeMutex {
 public:
  ForkSafeMutex();
  ForkSafeMutex(const ForkSafeMutex&) = delete;
  ForkSafeMutex& operator=(const ForkSafeMutex&) = delete;

  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};

// A fact of the host that cannot change while the process runs, worked out on first use (and again
// in a forked child). Only for objects that live as long as the process.
template <typename T>
class PerProcessValue {
 public:
  template <typename Make>
  T Get(Make make) {
    const uint64_t generation = ForkGeneration();
    std::lock_guard<ForkSafeMutex> lock(mutex_);
    if (!value_ || generation_ != generation) {
      value_ = make();
      generation_ = generation;
    }
    return *value_;
  }

 private:
  ForkSafeMutex mutex_;
  uint64_t generation_ = 0;
  std::optional<T> value_;
};

// The same, per key (a device, a file): each worked out on first use.
template <typename Key, typename T>
class PerProcessMap {
 public:
  template <typename Make>
  T Get(const Key& key, Make make) {
    const uint64_t generation = ForkGeneration();
    {
      std::lock_guard<ForkSafeMutex> lock(mutex_);
      if (generation_ != generation) {
        values_.clear();
        generation_ = generation;
      }
      if (auto it = values_.find(key); it != values_.end()) return it->second;
    }
    T value = make();  // without the lock: making it may take a while
    std::lock_guard<ForkSafeMutex> lock(mutex_);
    if (generation_ == generation) values_.emplace(key, value);
    return value;
  }

 private:
  ForkSafeMutex mutex_;
  uint64_t generation_ = 0;
  std::map<Key, T> values_;
};

}  // namespace platform
