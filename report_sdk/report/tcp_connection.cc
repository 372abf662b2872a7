/*
 * Opens one TCP connection to the first IPv4 address of a host on a non-blocking socket, then
 * sends a request, ends the sending side and collects the reply until the server closes. Every
 * blocking step goes through Wait, which polls in slices of at most 50 ms and re-reads the shared
 * running flag at each slice. That way the limit in force can drop from the running value to the
 * stopping value in the middle of a wait. Close resets the state and also runs from the
 * destructor.
 */
#include "report_sdk/report/tcp_connection.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace Signet {
namespace {

constexpr int kBufferSize = 65536;
constexpr size_t kReceiveChunk = 512;
// How often a wait looks at the transport's state again.
constexpr std::chrono::milliseconds kWaitSlice(50);

// The host's first IPv4 address; false when it has none.
bool ResolveIpv4(const std::string& host, in_addr* address) {
  // AF_INET in the hints makes the first result a sockaddr_in.
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
  *address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  return true;
}

}  // namespace

TcpConnection::WaitResult TcpConnection::Wait(short events, const UploadTimeouts& timeouts) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const auto limit = running_ ? timeouts.running : timeouts.stopping;
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    if (waited >= limit) return WaitResult::kTimedOut;
    pollfd entry{socket_, events, 0};
    // Time is measured from the start of the wait: if 600 ms have passed when the stop begins, a
    // 500 ms stopping limit ends the wait at the next check. The 1 ms minimum keeps poll from
    // returning at once, so the loop does not spin when less than a millisecond is left.
    const int slice = static_cast<int>(std::min(limit - waited, kWaitSlice).count());
    const int ready = poll(&entry, 1, std::max(slice, 1));
    if (ready > 0) return WaitResult::kReady;
    if (ready < 0 && errno != EINTR) return WaitResult::kFailed;
  }
}

bool TcpConnection::Connect(const std::string& host, uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (!ResolveIpv4(host, &address.sin_addr)) return false;

  // The socket is non-blocking, so connect returns EINPROGRESS and the wait for it is bounded by
  // Wait.
  socket_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  if (socket_ < 0) return false;
  setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, &kBufferSize, sizeof kBufferSize);
  setsockopt(socket_, SOL_SOCKET, SO_SNDBUF, &kBufferSize, sizeof kBufferSize);

  if (connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    connected_ = true;
    return true;
  }
  if (errno == EINPROGRESS && Wait(POLLOUT, kConnectTimeouts) == WaitResult::kReady) {
    // Writable also means refused: only SO_ERROR tells.
    int error = 0;
    socklen_t size = sizeof error;
    connected_ = getsockopt(socket_, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
  }
  // Close sets socket_ back to -1, so a failed Connect leaves no descriptor open.
  if (!connected_) Close();
  return connected_;
}

bool TcpConnection::SendAll(std::string_view bytes) {
  if (!connected_ || bytes.empty()) return false;
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a reset peer into an error result rather than a SIGPIPE.
    const ssize_t sent = send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<size_t>(sent));
    } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      if (errno != EINTR && Wait(POLLOUT, kTransferTimeouts) != WaitResult::kReady) return false;
    } else {
      return false;
    }
  }
  return true;
}

void TcpConnection::ShutdownSend() {
  if (connected_) shutdown(socket_, SHUT_WR);
}

bool TcpConnection::ReceiveToClose(std::string* reply) {
  if (!connected_) return false;
  char chunk[kReceiveChunk];
  for (;;) {
    const ssize_t got = recv(socket_, chunk, sizeof chunk, 0);
    if (got > 0) {
      reply->append(chunk, static_cast<size_t>(got));
      continue;
    }
    // Zero means the server closed its side, so the reply is complete.
    if (got == 0) return true;
    int error = errno;
    if (error == EINTR) continue;
    if (error == EAGAIN || error == EWOULDBLOCK) {
      const WaitResult waited = Wait(POLLIN, kTransferTimeouts);
      if (waited == WaitResult::kReady) continue;
      // A timed-out wait is reported as ETIMEDOUT; a failed poll leaves its own errno.
      error = waited == WaitResult::kTimedOut ? ETIMEDOUT : errno;
    }
    std::printf("recv failed with error: %d\n", error);
    std::fflush(stdout);
    return false;
  }
}

// Can run more than once: a second call finds socket_ at -1 and closes nothing.
void TcpConnection::Close() {
  if (socket_ >= 0) close(socket_);
  socket_ = -1;
  connected_ = false;
}

}  // namespace Signet
