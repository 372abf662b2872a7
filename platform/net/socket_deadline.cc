/*
 * A watcher thread, started by the constructor, sleeps until the deadline or until the destructor
 * sets stopping_. At the deadline it sets passed_ and shuts reading on every duplicate that Watch
 * stored. The mutex orders Watch against that sweep, so a socket added later is shut as it
 * arrives.
 */
#include "platform/net/socket_deadline.h"

#include <fcntl.h>
#include <sys/socket.h>

namespace platform {

SocketDeadline::SocketDeadline(std::chrono::steady_clock::duration limit)
    : deadline_(std::chrono::steady_clock::now() + limit), thread_([this] { Run(); }) {}

SocketDeadline::~SocketDeadline() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void SocketDeadline::Watch(int fd) {
  UniqueFd own(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!own.valid()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (passed_) ::shutdown(own.get(), SHUT_RD);
  sockets_.push_back(std::move(own));
}

bool SocketDeadline::Passed() {
  std::lock_guard<std::mutex> lock(mutex_);
  return passed_;
}

std::chrono::steady_clock::duration SocketDeadline::Remaining() const {
  const auto left = deadline_ - std::chrono::steady_clock::now();
  return left > std::chrono::steady_clock::duration::zero() ? left : std::chrono::steady_clock::duration::zero();
}

void SocketDeadline::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  // This is true only when stopping_ is set, even at the deadline itself, so a destructor that
  // runs first leaves every socket untouched.
  if (changed_.wait_until(lock, deadline_, [this] { return stopping_; })) return;
  passed_ = true;
  for (const UniqueFd& socket : sockets_) ::shutdown(socket.get(), SHUT_RD);
}

}  // namespace platform
