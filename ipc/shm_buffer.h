// The result of a receive: the message's bytes, owned by the buffer. Empty on time-out or failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace ipc {

class ShmBuffer {
 public:
  ShmBuffer() = default;
  // Room for `size` bytes, not yet written.
  explicit ShmBuffer(size_t size) : bytes_(size ? new uint8_t[size] : nullptr), size_(size) {}
  ShmBuffer(const uint8_t* data, size_t size) : ShmBuffer(size) {
    if (size) std::memcpy(bytes_.get(), data, size);
  }

  const uint8_t* data() const { return bytes_.get(); }
  uint8_t* data() { return bytes_.get(); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Frees the bytes at once.
  void Release() {
    bytes_.reset();
    size_ = 0;
  }

 private:
  std::unique_ptr<uint8_t[]> bytes_;
  size_t size_ = 0;
};

}  // namespace ipc
