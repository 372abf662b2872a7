// An overall time limit for the connections of one request, whatever the HTTP library's own
// time-outs allow: every socket handed to Watch is shut for reading once the time is up, so a wait
// for an answer returns at once (the sending side stays open: the library's closing words never
// meet a broken pipe). It keeps its own descriptor of each socket, so a socket its owner has
// closed meanwhile is never mistaken for a newer one with the same number. The limit is real time,
// like the libraries' own.
//
//   platform::SocketDeadline deadline(std::chrono::seconds(30));
//   client.set_socket_options([&deadline](int fd) { deadline.Watch(fd); });
//   ... the request ...
//   if (deadline.Passed()) ...
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/core/unique_fd.h"

namespace platform {

class SocketDeadline {
 public:
  // Counts from now.
  explicit SocketDeadline(std::chrono::steady_clock::duration limit);
  // Stops watching; the sockets are left as they are.
  ~SocketDeadline();
  SocketDeadline(const SocketDeadline&) = delete;
  SocketDeadline& operator=(const SocketDeadline&) = delete;

  // From any thread. A socket given after the time is up is shut at once.
  void Watch(int fd);
  // True once the time was up.
  bool Passed();
  // What is left of the limit (zero once it passed).
  std::chrono::steady_clock::duration Remaining() const;

 private:
  void Run();

  const std::chrono::steady_clock::time_point deadline_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<UniqueFd> sockets_;
  bool passed_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace platform
