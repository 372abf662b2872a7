// Limits on the connections of one request that the HTTP library cannot set itself: an overall
// time limit, and the most the connection may carry before the library has read the answer's
// head. A socket past either limit is shut for reading, so the library's wait for the answer
// returns at once (its sending side stays open: the library's closing words never meet a broken
// pipe). The size is the bytes the library has taken from TCP, looked at every few milliseconds
// while the head is awaited, and once more when the library says the head came: a fast peer can
// hand over a whole long head between two looks, and that last look still refuses it. A socket that
// is no TCP one counts no bytes. Each socket is held by a descriptor of its own, so a socket its
// owner has closed meanwhile is never mistaken for a newer one with the same number. The time is
// real time, like the libraries' own.
//
//   platform::SocketLimits limits(std::chrono::seconds(30), 4 << 20);
//   client.set_socket_options([&limits](int fd) { limits.Watch(fd); });
//   ... when the head came: if (!limits.HeadRead()) refuse the answer ...
//   if (limits.TimedOut()) ...
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/core/unique_fd.h"

namespace platform {

class SocketLimits {
 public:
  // The time counts from now; none when empty.
  SocketLimits(std::optional<std::chrono::steady_clock::duration> total, uint64_t head_bytes);
  // Stops watching; the sockets are left as they are.
  ~SocketLimits();
  SocketLimits(const SocketLimits&) = delete;
  SocketLimits& operator=(const SocketLimits&) = delete;

  // From any thread. A socket given past a limit is shut at once.
  void Watch(int fd);
  // The head is read: from now on only the time counts. False when some connection carried more
  // than the size limit before it (HeadTooLong() tells so from now on).
  [[nodiscard]] bool HeadRead();
  bool TimedOut();
  bool HeadTooLong();
  // What is left of the time (zero once it passed; the longest duration without a limit).
  std::chrono::steady_clock::duration Remaining() const;

 private:
  void Run();
  // With the lock held.
  bool AnyPastHeadBytes() const;
  void ShutAll();

  const std::chrono::steady_clock::time_point deadline_;
  const uint64_t head_bytes_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<UniqueFd> sockets_;
  bool head_read_ = false;
  bool timed_out_ = false;
  bool head_too_long_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace platform
