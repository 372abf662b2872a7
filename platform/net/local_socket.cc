#include "platform/net/local_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

#include "platform/core/fork_generation.h"
#include "platform/core/no_destructor.h"
#include "platform/core/win_error.h"

namespace platform {
namespace fs = std::filesystem;
namespace {

Result<> ErrnoFailure(const std::string& what, int err = errno) {
  return Result<>::Failure(WinErrorFromErrno(err), what + ": " + std::strerror(err));
}

// A path that reaches `name` in the open folder through the process's own descriptor table.
std::string ThroughDescriptor(int fd, std::string_view name = {}) {
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  if (!name.empty()) path.append("/").append(name);
  return path;
}

bool OneSegment(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

bool PathAddress(const fs::path& path, sockaddr_un* address, socklen_t* length) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.empty() || text.size() + 1 > sizeof address->sun_path) return false;
  std::memcpy(address->sun_path, text.data(), text.size());
  *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + text.size() + 1);
  return true;
}

Result<UniqueFd> MakeWake() {
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake.valid()) return ErrnoFailure("eventfd");
  return wake;
}

void Wake(const UniqueFd& wake) {
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t written = ::write(wake.get(), &one, sizeof one);
}

// Waits until `fd` is readable; fails with 995 once the wake is set.
Result<> WaitReadable(int fd, int wake) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
  for (;;) {
    int ready = ::poll(fds, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return ErrnoFailure("poll");
    if (fds[1].revents != 0) return Result<>::Failure(kErrorOperationAborted, "stopped");
    return {};
  }
}

// The receivers of this process: a forked child closes their sockets, so a name stays with the
// process that bound it.
struct ReceiverSockets {
  ForkSafeMutex mutex;
  std::set<UniqueFd*> sockets;
};

ReceiverSockets& Receivers() {
  static NoDestructor<ReceiverSockets> receivers;  // lives to process exit
  // The forking thread held the mutex across the fork, so nothing changes the set under us here.
  [[maybe_unused]] static const int hooked = ::pthread_atfork(nullptr, nullptr, [] {
    for (UniqueFd* socket : Receivers().sockets) *socket = UniqueFd();
  });
  return *receivers;
}

}  // namespace

bool IsOwnUserOrRoot(const PeerCredentials& peer) { return peer.uid == 0 || peer.uid == ::geteuid(); }

DatagramReceiver::DatagramReceiver(UniqueFd socket, UniqueFd wake) : socket_(std::move(socket)), wake_(std::move(wake)) {
  ReceiverSockets& receivers = Receivers();
  std::lock_guard lock(receivers.mutex);
  receivers.sockets.insert(&socket_);
}

DatagramReceiver::~DatagramReceiver() {
  ReceiverSockets& receivers = Receivers();
  std::lock_guard lock(receivers.mutex);
  receivers.sockets.erase(&socket_);
}

Result<std::unique_ptr<DatagramReceiver>> DatagramReceiver::Bind(int folder, std::string_view name) {
  if (!OneSegment(name)) return Result<>::Failure(kErrorInvalidName, "a socket name of one segment is needed");
  sockaddr_un address;
  socklen_t length = 0;
  const std::string path = ThroughDescriptor(folder, name);
  if (!PathAddress(path, &address, &length)) {
    return Result<>::Failure(kErrorFilenameExcedRange, "socket name of " + std::to_string(name.size()) + " bytes");
  }
  UniqueFd socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!socket.valid()) return ErrnoFailure("socket");
  // Before the bind: no datagram may arrive without its sender's credentials.
  const int on = 1;
  if (::setsockopt(socket.get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) return ErrnoFailure("SO_PASSCRED");
  // The file takes the socket's own mode when bind makes it: set here, there is no moment when the
  // file is open to others, and no later change by path that a link could redirect.
  if (::fchmod(socket.get(), 0600) != 0) return ErrnoFailure("fchmod");
  // bind makes the file and fails when anything is at the name, links included.
  if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), length) != 0) {
    if (errno == EADDRINUSE) return Result<>::Failure(kErrorAlreadyExists, std::string(name) + " is taken");
    return ErrnoFailure("bind " + std::string(name));
  }
  ASSIGN_OR_RETURN(UniqueFd wake, MakeWake());
  return std::unique_ptr<DatagramReceiver>(new DatagramReceiver(std::move(socket), std::move(wake)));
}

Result<DatagramReceiver::Datagram> DatagramReceiver::Receive() {
  for (;;) {
    RETURN_IF_FAILED(WaitReadable(socket_.get(), wake_.get()));
    Datagram datagram;
    datagram.bytes.resize(kMaxDatagram);
    iovec part{datagram.bytes.data(), datagram.bytes.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t size = ::recvmsg(socket_.get(), &message, MSG_TRUNC | MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (size < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (size < 0) return ErrnoFailure("recvmsg");
    bool credited = false;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
      if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_CREDENTIALS &&
          header->cmsg_len == CMSG_LEN(sizeof(ucred))) {
        ucred sender;
        std::memcpy(&sender, CMSG_DATA(header), sizeof sender);
        datagram.sender = {static_cast<uint32_t>(sender.pid), sender.uid, sender.gid};
        credited = true;
      } else if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS) {
        // Nobody is meant to hand this socket descriptors: close what came.
        const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
          int fd;
          std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
          ::close(fd);
        }
      }
    }
    // SO_PASSCRED was set before the bind, so the kernel credits every datagram; one that is not
    // credited cannot be told apart from anyone's and is passed over.
    if (!credited) continue;
    datagram.size = static_cast<size_t>(size);
    datagram.bytes.resize(std::min(datagram.size, kMaxDatagram));
    return datagram;
  }
}

void DatagramReceiver::Stop() { Wake(wake_); }

Result<> SendDatagram(int folder, std::string_view name, std::string_view bytes) {
  if (!OneSegment(name)) return Result<>::Failure(kErrorInvalidName, "a socket name of one segment is needed");
  const std::string where = "send to " + std::string(name);
  // The file as it is now, never through a link; the send then goes to what was looked at.
  UniqueFd file(::openat(folder, std::string(name).c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!file.valid()) {
    if (errno == ENOENT) return Result<>::Failure(kErrorFileNotFound, where + ": nothing there");
    return ErrnoFailure(where);
  }
  struct stat st;
  if (::fstat(file.get(), &st) != 0) return ErrnoFailure(where);
  if (!S_ISSOCK(st.st_mode) || st.st_nlink != 1) {
    return Result<>::Failure(kErrorAccessDenied, where + ": not a socket of this folder alone; nothing sent");
  }
  sockaddr_un address;
  socklen_t length = 0;
  if (!PathAddress(ThroughDescriptor(file.get()), &address, &length)) {
    return Result<>::Failure(kErrorFilenameExcedRange, where);
  }
  UniqueFd socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!socket.valid()) return ErrnoFailure("socket");
  if (::sendto(socket.get(), bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
               reinterpret_cast<sockaddr*>(&address), length) == static_cast<ssize_t>(bytes.size())) {
    return {};
  }
  const int err = errno;
  if (err == ECONNREFUSED) return Result<>::Failure(kErrorFileNotFound, where + ": nobody receives there");
  if (err == EAGAIN) return Result<>::Failure(kErrorNotEnoughQuota, where + ": its queue is full");
  return ErrnoFailure(where, err);
}

Result<LocalStream> LocalStream::Connect(const fs::path& path) {
  sockaddr_un address;
  socklen_t length = 0;
  if (!PathAddress(path, &address, &length)) return Result<>::Failure(kErrorFilenameExcedRange, path.string());
  UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.valid()) return ErrnoFailure("socket");
  if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), length) != 0) {
    if (errno == ECONNREFUSED) return Result<>::Failure(kErrorFileNotFound, path.string() + ": nobody listens");
    return ErrnoFailure("connect " + path.string());
  }
  return LocalStream(std::move(socket));
}

Result<PeerCredentials> LocalStream::Peer() const {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(fd_.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return ErrnoFailure("SO_PEERCRED");
  return PeerCredentials{static_cast<uint32_t>(peer.pid), peer.uid, peer.gid};
}

Result<std::string> LocalStream::ReadLine(size_t max_bytes, std::optional<std::chrono::milliseconds> timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout.value_or(std::chrono::milliseconds(0));
  for (;;) {
    const size_t end = buffer_.find('\n');
    if (end != std::string::npos && end <= max_bytes) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return line;
    }
    if (buffer_.size() > max_bytes) {
      return Result<>::Failure(kErrorMoreData, "a line longer than " + std::to_string(max_bytes) + " bytes");
    }
    if (ended_) {
      if (buffer_.empty()) return Result<>::Failure(kErrorHandleEof, "the other end closed");
      return std::exchange(buffer_, {});
    }
    int wait_ms = -1;
    if (timeout) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return Result<>::Failure(kErrorTimeout, "no whole line in time");
      wait_ms = static_cast<int>(std::min<int64_t>(left.count(), 1 << 30));
    }
    pollfd fds{fd_.get(), POLLIN, 0};
    int ready = ::poll(&fds, 1, wait_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return ErrnoFailure("poll");
    if (ready == 0) continue;  // the deadline is checked above
    char chunk[4096];
    ssize_t got = ::recv(fd_.get(), chunk, sizeof chunk, MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (got < 0 && errno != ECONNRESET) return ErrnoFailure("recv");
    if (got <= 0) {
      ended_ = true;
      continue;
    }
    buffer_.append(chunk, static_cast<size_t>(got));
  }
}

Result<> LocalStream::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t sent = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0) return ErrnoFailure("send");
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return {};
}

void LocalStream::Shutdown() { ::shutdown(fd_.get(), SHUT_RDWR); }

StreamListener::StreamListener(fs::path path, UniqueFd socket, UniqueFd wake, dev_t device, ino_t inode)
    : path_(std::move(path)), socket_(std::move(socket)), wake_(std::move(wake)), device_(device), inode_(inode),
      maker_(::getpid()) {}

StreamListener::~StreamListener() {
  struct stat st;
  if (::getpid() == maker_ && ::lstat(path_.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_) {
    ::unlink(path_.c_str());
  }
}

Result<std::unique_ptr<StreamListener>> StreamListener::Listen(const fs::path& path) {
  sockaddr_un address;
  socklen_t length = 0;
  if (!PathAddress(path, &address, &length)) {
    return Result<>::Failure(kErrorFilenameExcedRange, path.string() + ": too long for a socket");
  }
  const uid_t self = ::geteuid();
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) return ErrnoFailure("stat " + folder.string());
  // In a folder that others may change, what is checked at the path could be swapped before it is used.
  if (!S_ISDIR(st.st_mode) || (st.st_uid != self && st.st_uid != 0) ||
      ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0)) {
    return Result<>::Failure(kErrorAccessDenied, folder.string() + ": a folder other accounts may change");
  }
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode) || st.st_uid != self) {
      return Result<>::Failure(kErrorAccessDenied, path.string() + ": something else is there; not replaced");
    }
    Result<LocalStream> probe = LocalStream::Connect(path);
    if (probe.ok()) return Result<>::Failure(kErrorBusy, path.string() + ": another process listens there");
    if (probe.error() != kErrorFileNotFound) return std::move(probe).status();
    // Our own socket that nobody listens on: left by a process of ours that ended without removing it.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return ErrnoFailure("unlink " + path.string());
  } else if (errno != ENOENT) {
    return ErrnoFailure("lstat " + path.string());
  }
  // Not blocking: a client that gives up between the wake and the accept leaves nothing to wait for.
  UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket.valid()) return ErrnoFailure("socket");
  // bind makes the file and fails when anything is at the path, links included.
  if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), length) != 0) {
    if (errno == EADDRINUSE) return Result<>::Failure(kErrorAccessDenied, path.string() + ": taken meanwhile");
    return ErrnoFailure("bind " + path.string());
  }
  if (::fchmodat(AT_FDCWD, path.c_str(), 0600, AT_SYMLINK_NOFOLLOW) != 0 || ::lstat(path.c_str(), &st) != 0 ||
      !S_ISSOCK(st.st_mode)) {
    Result<> failure = ErrnoFailure("chmod " + path.string());
    ::unlink(path.c_str());
    return failure;
  }
  if (::listen(socket.get(), 16) != 0) {
    Result<> failure = ErrnoFailure("listen " + path.string());
    ::unlink(path.c_str());
    return failure;
  }
  Result<UniqueFd> wake = MakeWake();
  if (!wake.ok()) {
    ::unlink(path.c_str());
    return std::move(wake).status();
  }
  return std::unique_ptr<StreamListener>(
      new StreamListener(path, std::move(socket), std::move(*wake), st.st_dev, st.st_ino));
}

Result<LocalStream> StreamListener::Accept() {
  for (;;) {
    RETURN_IF_FAILED(WaitReadable(socket_.get(), wake_.get()));
    UniqueFd connection(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (connection.valid()) return LocalStream(std::move(connection));
    // A client that gave up before it was accepted, or a signal: wait for the next.
    if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED) continue;
    return ErrnoFailure("accept");
  }
}

void StreamListener::Stop() { Wake(wake_); }

}  // namespace platform
