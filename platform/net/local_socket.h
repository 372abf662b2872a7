// Sockets between the processes of this machine (AF_UNIX). The kernel tells each end who the other
// runs as: every check of a local peer is made on that, never on what a message claims.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/result.h"
#include "platform/core/unique_fd.h"

namespace platform {

// Who sent a datagram or opened a connection, as the kernel saw it then.
struct PeerCredentials {
  uint32_t pid = 0;
  uint32_t uid = 0;
  uint32_t gid = 0;
};

// Whether the peer runs as this process's own user or as root: the peers a process's private
// channels answer.
bool IsOwnUserOrRoot(const PeerCredentials& peer);

// A datagram socket bound at a name inside an open folder, its file open to its maker's account
// alone (mode 0600). The kernel lets another process send to it only when that process may enter
// the folder and write the file, so in a folder that only its owner and root may enter nobody else
// can send at all. Every datagram comes with its sender's process id and user id as the kernel
// gives them. The folder is reached through its descriptor, so neither the length of its path nor
// a link swapped in at the path afterwards matters. A forked child does not keep the socket: only
// the process that bound it receives on it. The file stays when the socket closes: its maker
// removes it.
class DatagramReceiver {
 public:
  // The most of one datagram that Receive hands over; longer ones are cut (and say so).
  static constexpr size_t kMaxDatagram = 512;

  struct Datagram {
    std::string bytes;
    size_t size = 0;  // the datagram's own length: more than bytes.size() when it was cut
    PeerCredentials sender;
  };

  // `name` is one path segment. Fails with 183 when anything is at the name (a link is never
  // followed), 123 for a name that is no single segment.
  static Result<std::unique_ptr<DatagramReceiver>> Bind(int folder, std::string_view name);
  ~DatagramReceiver();
  DatagramReceiver(const DatagramReceiver&) = delete;
  DatagramReceiver& operator=(const DatagramReceiver&) = delete;

  // Waits for the next datagram. Fails with 995 once Stop was called.
  Result<Datagram> Receive();
  // Ends the waits of Receive, now and later; from any thread.
  void Stop();

 private:
  DatagramReceiver(UniqueFd socket, UniqueFd wake);
  UniqueFd socket_;
  UniqueFd wake_;
};

// Sends one datagram, without waiting, to the socket file `name` of an open folder. Only a socket
// that has no other name elsewhere is sent to: a link at the name (never followed) or anything but
// such a socket fails with 5, as does a socket this account may not write to; nothing at the name
// or nobody receiving there fails with 2, a receiver whose queue is full with 1816.
Result<> SendDatagram(int folder, std::string_view name, std::string_view bytes);

// A connected stream socket, read line by line.
class LocalStream {
 public:
  explicit LocalStream(UniqueFd fd) : fd_(std::move(fd)) {}
  LocalStream(LocalStream&&) = default;
  LocalStream& operator=(LocalStream&&) = default;

  static Result<LocalStream> Connect(const std::filesystem::path& path);

  // The process at the other end, as it was when the connection was made.
  Result<PeerCredentials> Peer() const;
  // The next line, without its line feed. Fails with 38 when the other end closed first (a last
  // line without a line feed is still given), 1460 when nothing completes a line within
  // `timeout`, and 234 when the line would be longer than `max_bytes`.
  Result<std::string> ReadLine(size_t max_bytes, std::optional<std::chrono::milliseconds> timeout = std::nullopt);
  // Writes all of `bytes`; a peer that has gone fails it (109), never a signal.
  Result<> Write(std::string_view bytes);
  // Ends a ReadLine that waits in another thread, and the connection with it.
  void Shutdown();

 private:
  UniqueFd fd_;
  std::string buffer_;  // read past the last line given
  bool ended_ = false;
};

// A listening stream socket at a path, mode 0600. It is made only where it cannot be turned
// against its maker: something else at the path (a file, a link, a folder, another account's
// socket, a socket that still has a listener) and a folder that other accounts may change are
// refused (5; 170 for a listener); a socket of this account that nobody listens on any more (its
// process died) is replaced. Paths longer than a socket address holds fail with 206.
class StreamListener {
 public:
  static Result<std::unique_ptr<StreamListener>> Listen(const std::filesystem::path& path);
  // Closes the socket and removes its file, when the file is still the one this listener made and
  // this is the process that made it.
  ~StreamListener();
  StreamListener(const StreamListener&) = delete;
  StreamListener& operator=(const StreamListener&) = delete;

  // Waits for the next connection. Fails with 995 once Stop was called.
  Result<LocalStream> Accept();
  // Ends the waits of Accept, now and later; from any thread.
  void Stop();

 private:
  StreamListener(std::filesystem::path path, UniqueFd socket, UniqueFd wake, dev_t device, ino_t inode);
  std::filesystem::path path_;
  UniqueFd socket_;
  UniqueFd wake_;
  dev_t device_;
  ino_t inode_;
  pid_t maker_;
};

}  // namespace platform
