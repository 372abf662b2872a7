// What the transport tests look at: the machine's named objects and /dev/shm.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ipc/shm_buffer.h"
#include "platform/objects/named_object.h"

namespace ipc_test {

constexpr uint64_t kWait = 10000;  // ms: bounds every wait that should end long before

// (kind, name) of named objects.
using Objects = std::set<std::pair<std::string, std::string>>;

// (kind, name) of every live named object of the current machine root.
inline Objects LiveObjects() {
  Objects live;
  for (const auto& info : platform::ListNamedObjects()) {
    if (info.live) live.insert({platform::ObjectKindName(info.kind), info.name});
  }
  return live;
}

// Captures standard output or error for its lifetime, also when an assertion leaves the test early.
class Captured {
 public:
  enum Stream { kStdout, kStderr };
  explicit Captured(Stream stream) : stream_(stream) {
    stream_ == kStdout ? testing::internal::CaptureStdout() : testing::internal::CaptureStderr();
  }
  ~Captured() {
    if (!taken_) Take();
  }
  std::string Take() {
    taken_ = true;
    return stream_ == kStdout ? testing::internal::GetCapturedStdout() : testing::internal::GetCapturedStderr();
  }

 private:
  Stream stream_;
  bool taken_ = false;
};

// A received buffer's bytes, to compare with what was sent.
inline std::vector<uint8_t> Bytes(const ipc::ShmBuffer& buffer) {
  return std::vector<uint8_t>(buffer.data(), buffer.data() + buffer.size());
}

inline size_t PageSize() { return static_cast<size_t>(::sysconf(_SC_PAGESIZE)); }

}  // namespace ipc_test
