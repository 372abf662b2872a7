// What IPC tests collect: the packets a handler got, waited for with a bound.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "ipc/handler_registry.h"
#include "ipc/ipc_packet.h"

namespace ipc_test {

class Inbox {
 public:
  // The lambda captures this, so the Inbox must outlive every registration of the handler; it
  // returns true for each packet.
  ipc::MessageHandler Handler() {
    return [this](std::shared_ptr<ipc::IpcPacket> packet) {
      std::lock_guard lock(mutex_);
      packets_.push_back(std::move(packet));
      arrived_.notify_all();
      return true;
    };
  }
  bool WaitFor(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    // The predicate guards against spurious wakeups; the call returns false if fewer than count
    // packets have arrived when the time runs out.
    return arrived_.wait_for(lock, timeout, [&] { return packets_.size() >= count; });
  }
  std::vector<std::shared_ptr<ipc::IpcPacket>> packets() {
    std::lock_guard lock(mutex_);
    // Returns a copy, so callers can read it without holding the lock.
    return packets_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::shared_ptr<ipc::IpcPacket>> packets_;
};

}  // namespace ipc_test
