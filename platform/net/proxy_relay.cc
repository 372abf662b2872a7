#include "platform/net/proxy_relay.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <regex>
#include <system_error>

#include "platform/core/win_error.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// A request head or a CONNECT answer longer than this is no HTTP a proxy sends.
constexpr size_t kMaxHead = 16384;

Result<> ErrnoFailure(int err, const std::string& what) {
  return Result<>::Failure(WinErrorFromErrno(err), what + ": " + std::strerror(err));
}

// A private folder for the socket: only this account (and root) can reach the relay. The socket's
// path must fit a Unix address, so a long temporary folder gives way to /tmp.
std::optional<std::filesystem::path> MakePrivateFolder() {
  std::error_code error;
  std::filesystem::path base = std::filesystem::temp_directory_path(error);
  if (error || base.string().size() > 64) base = "/tmp";
  std::string pattern = (base / "tessaro-proxy-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return std::nullopt;
  return std::filesystem::path(pattern);
}

// Waits until `fd` is ready for `events`, the deadline passes or `wake` becomes readable.
bool WaitReady(int fd, short events, int wake, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd fds[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
    const int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(left, 1000000)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || fds[1].revents != 0) return false;
    if (fds[0].revents != 0) return true;
  }
}

bool SendAll(int fd, std::string_view bytes, int wake, std::chrono::milliseconds limit) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!WaitReady(fd, POLLOUT, wake, Clock::now() + limit)) return false;
    } else {
      return false;
    }
  }
  return true;
}

enum class HeadRead { kDone, kTimedOut, kBroken };

// Reads until the empty line that ends a head: the head in `head`, whatever came after it in
// `rest`. kTimedOut when the deadline passed (or the relay was finished) first; kBroken when the
// other side closed, failed or sent more than a head can be.
HeadRead ReadHead(int fd, int wake, Clock::time_point deadline, std::string* head, std::string* rest) {
  std::string bytes;
  for (;;) {
    if (const size_t end = bytes.find("\r\n\r\n"); end != std::string::npos) {
      *rest = bytes.substr(end + 4);
      bytes.resize(end + 4);
      *head = std::move(bytes);
      return HeadRead::kDone;
    }
    if (bytes.size() > kMaxHead) return HeadRead::kBroken;
    if (!WaitReady(fd, POLLIN, wake, deadline)) return HeadRead::kTimedOut;
    char buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) return HeadRead::kBroken;
    bytes.append(buffer, static_cast<size_t>(n));
  }
}

// A nonblocking TCP connection to the proxy, or an invalid descriptor.
UniqueFd ConnectTo(const std::string& host, int port, int wake, Clock::time_point deadline) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return UniqueFd();
  UniqueFd connected;
  for (addrinfo* address = found; address && !connected.valid(); address = address->ai_next) {
    UniqueFd fd(::socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address->ai_protocol));
    if (!fd.valid()) continue;
    if (::connect(fd.get(), address->ai_addr, address->ai_addrlen) != 0) {
      if (errno != EINPROGRESS || !WaitReady(fd.get(), POLLOUT, wake, deadline)) continue;
      int error = 0;
      socklen_t size = sizeof error;
      if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) continue;
    }
    connected = std::move(fd);
  }
  ::freeaddrinfo(found);
  return connected;
}

// The status of an answer's first line ("HTTP/1.1 407 Proxy Authentication Required"), if it is one.
std::optional<int> StatusOf(const std::string& head) {
  static const std::regex kStatusLine(R"(HTTP/1\.[01] ([1-5][0-9][0-9])( [^\r\n]*)?)");
  std::smatch match;
  const std::string line = head.substr(0, head.find("\r\n"));
  if (!std::regex_match(line, match, kStatusLine)) return std::nullopt;
  return std::stoi(match[1]);
}

}  // namespace

Result<std::unique_ptr<ProxyRelay>> ProxyRelay::Start(std::string proxy_host, int proxy_port, ProxyRelayLimits limits,
                                                       std::function<void(int fd)> on_proxy_socket) {
  const std::optional<std::filesystem::path> folder = MakePrivateFolder();
  if (!folder) return ErrnoFailure(errno, "make the proxy relay's folder");
  const std::string path = (*folder / "relay").string();
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int pipe_ends[2] = {-1, -1};
  if (!listener.valid() || ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.get(), 4) != 0 || ::pipe2(pipe_ends, O_CLOEXEC) != 0) {
    const int err = errno;
    std::filesystem::remove_all(*folder);
    return ErrnoFailure(err, "listen at " + path);
  }
  return std::unique_ptr<ProxyRelay>(new ProxyRelay(std::move(proxy_host), proxy_port, limits,
                                                    std::move(on_proxy_socket), *folder, std::move(listener),
                                                    UniqueFd(pipe_ends[0]), UniqueFd(pipe_ends[1])));
}

ProxyRelay::ProxyRelay(std::string proxy_host, int proxy_port, ProxyRelayLimits limits,
                       std::function<void(int fd)> on_proxy_socket, std::filesystem::path folder, UniqueFd listener,
                       UniqueFd wake_read, UniqueFd wake_write)
    : proxy_host_(std::move(proxy_host)),
      proxy_port_(proxy_port),
      limits_(limits),
      on_proxy_socket_(std::move(on_proxy_socket)),
      folder_(std::move(folder)),
      socket_path_((folder_ / "relay").string()),
      listener_(std::move(listener)),
      wake_read_(std::move(wake_read)),
      wake_write_(std::move(wake_write)),
      thread_([this] { Run(); }) {}

ProxyRelay::~ProxyRelay() {
  Finish();
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

ProxyOutcome ProxyRelay::Finish() {
  if (!finished_.exchange(true)) {
    wake_write_ = UniqueFd();  // the read end turns readable: every wait ends
    thread_.join();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  return outcome_;
}

void ProxyRelay::SetOutcome(ProxyOutcome outcome) {
  std::lock_guard<std::mutex> lock(mutex_);
  outcome_ = std::move(outcome);
}

void ProxyRelay::Run() {
  while (WaitReady(listener_.get(), POLLIN, wake_read_.get(), Clock::time_point::max())) {
    UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (client.valid()) Serve(client.get());
  }
}

void ProxyRelay::Serve(int client) {
  const int wake = wake_read_.get();
  std::string request;
  std::string early;  // bytes the library sent after its head
  if (ReadHead(client, wake, Clock::now() + limits_.receive, &request, &early) != HeadRead::kDone) return;
  SetOutcome({ProxyVerdict::kUnreachable});
  const UniqueFd proxy = ConnectTo(proxy_host_, proxy_port_, wake, Clock::now() + limits_.connect);
  if (!proxy.valid()) return;
  if (on_proxy_socket_) on_proxy_socket_(proxy.get());

  if (request.rfind("CONNECT ", 0) != 0) {
    SetOutcome({ProxyVerdict::kPassedThrough});
    if (SendAll(proxy.get(), request + early, wake, limits_.send)) Pipe(client, proxy.get());
    return;
  }
  SetOutcome({ProxyVerdict::kNoAnswer});
  if (!SendAll(proxy.get(), request, wake, limits_.send)) return;
  std::string answer;
  std::string tunnelled;  // bytes of the far end that came with the answer
  const HeadRead read = ReadHead(proxy.get(), wake, Clock::now() + limits_.receive, &answer, &tunnelled);
  if (read != HeadRead::kDone) {
    if (read == HeadRead::kBroken) SetOutcome({ProxyVerdict::kBadAnswer});
    return;
  }
  const std::optional<int> status = StatusOf(answer);
  if (!status) {
    SetOutcome({ProxyVerdict::kBadAnswer});
    return;
  }
  if (*status < 200 || *status > 299) {
    SetOutcome({ProxyVerdict::kRefused, *status, answer});
    return;
  }
  SetOutcome({ProxyVerdict::kTunnel});
  if (SendAll(client, "HTTP/1.1 200 Connection established\r\n\r\n" + tunnelled, wake, limits_.send) &&
      SendAll(proxy.get(), early, wake, limits_.send)) {
    Pipe(client, proxy.get());
  }
}

void ProxyRelay::Pipe(int client, int proxy) {
  const int wake = wake_read_.get();
  const int ends[2] = {client, proxy};
  // A side that has ended its sending is half-closed towards the other, as TCP would, and the
  // other side is still read: the library's last words (a TLS close) must find an open socket.
  bool reading[2] = {true, true};
  bool forwarding[2] = {true, true};  // false once the other side takes nothing more
  char buffer[16384];
  while (reading[0] || reading[1]) {
    pollfd fds[3] = {{reading[0] ? client : -1, POLLIN, 0}, {reading[1] ? proxy : -1, POLLIN, 0}, {wake, POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[2].revents != 0) return;
    for (int side = 0; side < 2; ++side) {
      if (!reading[side] || fds[side].revents == 0) continue;
      const ssize_t n = ::recv(ends[side], buffer, sizeof buffer, MSG_DONTWAIT);
      if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (n <= 0) {
        reading[side] = false;
        ::shutdown(ends[1 - side], SHUT_WR);
        continue;
      }
      if (forwarding[side]) {
        forwarding[side] = SendAll(ends[1 - side], std::string_view(buffer, static_cast<size_t>(n)), wake, limits_.send);
      }
    }
  }
}

}  // namespace platform
