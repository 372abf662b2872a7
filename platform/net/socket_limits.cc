/*
 * Two limits are enforced on watched sockets by one thread: an overall deadline, which is none
 * when total is empty, and a cap on the bytes the reader may take before HeadRead reports the head
 * read. Watch stores a duplicate of each descriptor. Run checks every 10 ms while a head is
 * awaited and sockets exist; otherwise it sleeps until the deadline or a change. The first limit
 * to trip sets its flag and shuts reading on all sockets, and later sockets are shut as they
 * arrive.
 */
#include "platform/net/socket_limits.h"

#include <fcntl.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstddef>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// How often the bytes of a connection whose head is still awaited are looked at.
constexpr auto kLookEvery = std::chrono::milliseconds(10);

// The payload bytes the reader has taken from the socket: what TCP received less what still waits
// to be read (a fast sender may fill the queue long before the head is parsed). 0 for a socket
// that is no TCP one.
uint64_t BytesRead(int fd) {
  tcp_info info{};
  socklen_t size = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return 0;
  // A tcp_info returned too short to hold tcpi_bytes_received counts as nothing read.
  if (size < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received) return 0;
  int waiting = 0;
  if (::ioctl(fd, FIONREAD, &waiting) != 0 || waiting < 0) waiting = 0;
  const uint64_t unread = static_cast<uint64_t>(waiting);
  // With 9000 bytes received and 3000 still queued, 6000 count as read; more queued than received
  // gives 0, not a wrapped value.
  return info.tcpi_bytes_received > unread ? info.tcpi_bytes_received - unread : 0;
}

}  // namespace

SocketLimits::SocketLimits(std::optional<Clock::duration> total, uint64_t head_bytes)
    : deadline_(total ? Clock::now() + *total : Clock::time_point::max()),
      head_bytes_(head_bytes),
      thread_([this] { Run(); }) {}

SocketLimits::~SocketLimits() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void SocketLimits::Watch(int fd) {
  UniqueFd own(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!own.valid()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (timed_out_ || head_too_long_) ::shutdown(own.get(), SHUT_RD);
  sockets_.push_back(std::move(own));
  // The wake-up lets Run leave an untimed wait and start its 10 ms checks once the first socket
  // arrives.
  changed_.notify_all();
}

bool SocketLimits::HeadRead() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the first call measures; later calls just repeat its answer.
  if (head_read_) return !head_too_long_;
  head_read_ = true;
  if (!head_too_long_ && AnyPastHeadBytes()) {
    head_too_long_ = true;
    ShutAll();
  }
  return !head_too_long_;
}

bool SocketLimits::TimedOut() {
  std::lock_guard<std::mutex> lock(mutex_);
  return timed_out_;
}

bool SocketLimits::HeadTooLong() {
  std::lock_guard<std::mutex> lock(mutex_);
  return head_too_long_;
}

Clock::duration SocketLimits::Remaining() const {
  if (deadline_ == Clock::time_point::max()) return Clock::duration::max();
  const auto left = deadline_ - Clock::now();
  return left > Clock::duration::zero() ? left : Clock::duration::zero();
}

bool SocketLimits::AnyPastHeadBytes() const {
  for (const UniqueFd& socket : sockets_) {
    if (BytesRead(socket.get()) > head_bytes_) return true;
  }
  return false;
}

void SocketLimits::ShutAll() {
  for (const UniqueFd& socket : sockets_) ::shutdown(socket.get(), SHUT_RD);
}

void SocketLimits::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    if (!head_read_ && !sockets_.empty()) {
      changed_.wait_until(lock, std::min(deadline_, Clock::now() + kLookEvery));
    } else if (deadline_ == Clock::time_point::max()) {
      changed_.wait(lock);
    } else {
      changed_.wait_until(lock, deadline_);
    }
    if (stopping_) return;
    // The deadline is checked before the byte count, so when both have tripped the time-out is the
    // one recorded.
    if (Clock::now() >= deadline_) {
      timed_out_ = true;
      ShutAll();
      return;
    }
    // Once the head is read, the byte cap no longer applies and only the deadline can end the
    // loop.
    if (head_read_) continue;
    if (AnyPastHeadBytes()) {
      head_too_long_ = true;
      ShutAll();
      return;
    }
  }
}

}  // namespace platform
