// A shared memory mapping of a file, unmapped when its owner goes.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <utility>

namespace platform {

class UniqueMapping {
 public:
  UniqueMapping() = default;
  // Maps `size` bytes of `fd` for reading and writing; invalid when mmap fails (errno tells why).
  static UniqueMapping MapShared(int fd, size_t size) {
    void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return data == MAP_FAILED ? UniqueMapping() : UniqueMapping(data, size);
  }
  ~UniqueMapping() {
    if (data_) ::munmap(data_, size_);
  }
  UniqueMapping(UniqueMapping&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  UniqueMapping& operator=(UniqueMapping&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    return *this;
  }
  UniqueMapping(const UniqueMapping&) = delete;
  UniqueMapping& operator=(const UniqueMapping&) = delete;

  void* data() const { return data_; }
  size_t size() const { return size_; }
  bool valid() const { return data_ != nullptr; }
  // Hands the mapping to an owner that outlives this one; it stays mapped.
  void* release() {
    size_ = 0;
    return std::exchange(data_, nullptr);
  }

 private:
  UniqueMapping(void* data, size_t size) : data_(data), size_(size) {}
  void* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace platform
