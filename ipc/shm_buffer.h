// The result of a receive: the message's bytes, owned by the buffer. Empty on time-out or failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ipc {

class ShmBuffer {
 public:
  ShmBuffer() = default;
  explicit ShmBuffer(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

  const uint8_t* data() const { return bytes_.empty() ? nullptr : bytes_.data(); }
  size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  // Frees the bytes at once.
  void Release() { std::vector<uint8_t>().swap(bytes_); }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace ipc
