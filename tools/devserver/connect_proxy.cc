/*
 * Implements a loopback HTTP CONNECT proxy. Run accepts on the listener and serves each client on
 * a detached thread, counting them in active_ so that Stop can wait for them. Serve reads the
 * request head and applies the first queued fault if there is one; otherwise it checks the host
 * and port and tunnels to a loopback port through Relay. Each CONNECT gets a shared Connect
 * record, whose byte counts Relay updates under mutex_. Stop closes the wake pipe's write end, so
 * every pending poll returns, then waits for the serving threads and the accept loop.
 */
#include "tools/devserver/connect_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <thread>
#include <nlohmann/json.hpp>

namespace devserver {
namespace {

// The size check runs before each read, so a head can reach kMaxHead plus one buffer (1023 more
// bytes) before it is dropped.
constexpr size_t kMaxHead = 8192;
constexpr int kHeadTimeoutMs = 30000;

// MSG_NOSIGNAL makes a peer that has gone away return an error instead of raising SIGPIPE; the
// rest of the text is then dropped silently.
void SendAll(int fd, const std::string& text) {
  size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

// No "Connection: close", as some proxies leave it out: the connection ends all the same once the
// answer is out. (A fault sends it.)
void Answer(int fd, const std::string& status) {
  SendAll(fd, "HTTP/1.1 " + status + "\r\nContent-Length: 0\r\n\r\n");
}

int ConnectLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

ConnectProxy::ConnectProxy() {
  // A failed pipe leaves both ends at -1, which makes Bind fail.
  if (::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
}

ConnectProxy::~ConnectProxy() {
  Stop();
  // Only the read end is left to close here, because Stop closes the write end.
  if (wake_[0] >= 0) ::close(wake_[0]);
}

int ConnectProxy::Bind(int port) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0 || wake_[0] < 0) return -1;
  const int on = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(address);
  // getsockname reports the port actually bound, which is the kernel's choice when port is 0.
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listener_, 64) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return -1;
  }
  return ntohs(address.sin_port);
}

void ConnectProxy::AllowTargets(std::set<int> ports) {
  std::lock_guard<std::mutex> lock(mutex_);
  targets_ = std::move(ports);
}

void ConnectProxy::Run() {
  running_ = true;
  // The wait blocks without a timeout, so the loop ends only on a poll error or on Stop.
  while (WaitReadable(listener_, -1)) {
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The count is raised before the thread exists, so Stop's wait cannot see zero while this
      // connection is being handed off.
      ++active_;
    }
    std::thread([this, client] {
      Serve(client);
      ::close(client);
      std::lock_guard<std::mutex> lock(mutex_);
      if (--active_ == 0) done_.notify_all();
    }).detach();
  }
  running_ = false;
}

void ConnectProxy::Stop() {
  // Only the first call acts; the destructor's later call returns at once.
  if (stopping_.exchange(true)) return;
  if (wake_[1] >= 0) ::close(wake_[1]);
  std::unique_lock<std::mutex> lock(mutex_);
  // Waits first for every serving thread and then for the accept loop, so the listener is closed
  // only once nothing polls it.
  done_.wait(lock, [this] { return active_ == 0; });
  lock.unlock();
  while (running_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (listener_ >= 0) ::close(listener_);
  listener_ = -1;
}

bool ConnectProxy::WaitReadable(int fd, int timeout_ms) const {
  // Closing the pipe's write end makes the read end report an event, so any event there returns
  // false, even when fd is ready too. A timeout or poll error also returns false.
  pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
  if (::poll(fds, 2, timeout_ms) <= 0) return false;
  return fds[1].revents == 0;
}

void ConnectProxy::Serve(int client) {
  std::string head;
  while (head.find("\r\n\r\n") == std::string::npos) {
    char buffer[1024];
    if (head.size() > kMaxHead || !WaitReadable(client, kHeadTimeoutMs)) return;
    const ssize_t n = ::recv(client, buffer, sizeof(buffer), 0);
    if (n <= 0) return;
    head.append(buffer, static_cast<size_t>(n));
  }
  // The +4 skips the blank line, so head_end is the first tunnel byte.
  const size_t head_end = head.find("\r\n\r\n") + 4;
  std::smatch request;
  const std::string line = head.substr(0, head.find("\r\n"));
  // The host may not contain a colon, so bracketed IPv6 targets are rejected. The port has at most
  // five digits, so stoi cannot overflow, but values up to 99999 pass and are then refused by the
  // target check. Only the first 200 characters are logged.
  if (!std::regex_match(line, request, std::regex(R"(CONNECT ([^\s:]+):(\d{1,5}) HTTP/1\.[01])"))) {
    Record(line.substr(0, 200), "bad_request");
    return Answer(client, "405 Method Not Allowed");
  }
  const std::string host = request[1];
  const int port = std::stoi(request[2]);
  const std::string target = host + ":" + std::to_string(port);
  // Faults are applied before the target check, so they hit any well-formed CONNECT, whether or
  // not it is allowed.
  if (const std::optional<Fault> fault = TakeFault()) {
    Record(target, "fault");
    return Misbehave(client, *fault);
  }
  // Both the name and the port must match; any allowed name still leads to 127.0.0.1.
  bool allowed = host == "127.0.0.1" || host == "localhost" || host == kProxiedHost;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    allowed = allowed && targets_.count(port) != 0;
  }
  if (!allowed) {
    Record(target, "refused");
    return Answer(client, "403 Forbidden");
  }
  const int service = ConnectLoopback(port);
  if (service < 0) {
    Record(target, "unreachable");
    return Answer(client, "502 Bad Gateway");
  }
  // The record is made before the 200 goes out, so ToJson lists the tunnel while it is open.
  const std::shared_ptr<Connect> record = Record(target, "tunnel");
  SendAll(client, "HTTP/1.1 200 Connection established\r\n\r\n");
  // Bytes the client sent after its request already belong to the tunnel.
  SendAll(service, head.substr(head_end));
  Relay(client, service, *record);
  ::close(service);
}

void ConnectProxy::Relay(int client, int service, Connect& record) {
  char buffer[16384];
  for (;;) {
    pollfd fds[3] = {{client, POLLIN, 0}, {service, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    // A poll error or Stop ends the tunnel.
    if (::poll(fds, 3, -1) <= 0 || fds[2].revents != 0) return;
    for (int side = 0; side < 2; ++side) {
      // Both sides can be ready in the same round, and each is handled.
      if (fds[side].revents == 0) continue;
      const ssize_t n = ::recv(fds[side].fd, buffer, sizeof(buffer), 0);
      // End of stream or an error on either side closes the whole tunnel; no half-closed state is
      // kept.
      if (n <= 0) return;
      SendAll(fds[1 - side].fd, std::string(buffer, static_cast<size_t>(n)));
      // Counted under mutex_ because ToJson reads the record from another thread.
      std::lock_guard<std::mutex> lock(mutex_);
      (side == 0 ? record.bytes_up : record.bytes_down) += static_cast<uint64_t>(n);
    }
  }
}

std::optional<ConnectProxy::Fault> ConnectProxy::TakeFault() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (faults_.empty()) return std::nullopt;
  Fault taken = faults_.front();
  // A remaining count of -1 never runs out. A positive count drops by one per take, and the fault
  // is removed at zero: with times 2, the first take leaves 1 and the second removes it.
  if (faults_.front().remaining > 0 && --faults_.front().remaining == 0) faults_.erase(faults_.begin());
  return taken;
}

void ConnectProxy::Misbehave(int client, const Fault& fault) {
  // A silent fault has an empty answer, so nothing is sent. Both kinds then read and discard input
  // until the client closes or Stop.
  if (fault.silent || !fault.answer.empty()) {
    SendAll(client, fault.answer);
    char buffer[1024];
    while (WaitReadable(client, -1) && ::recv(client, buffer, sizeof buffer, 0) > 0) {
    }
    return;
  }
  // Only 407 gets its standard reason phrase; every other status says "Refused".
  const char* reason = fault.status == 407 ? "Proxy Authentication Required" : "Refused";
  SendAll(client, fault.version + " " + std::to_string(fault.status) + " " + reason + "\r\n" +
                      (fault.connection_close ? "Connection: close\r\n" : "") + "Content-Length: 0\r\n\r\n");
}

bool ConnectProxy::AddFault(const nlohmann::json& rule, std::string* error) {
  Fault fault;
  try {
    // value() throws when a member has the wrong type, and that exception becomes the error text.
    fault.status = rule.value("status", 0);
    fault.connection_close = rule.value("connection_close", false);
    fault.version = rule.value("version", std::string("HTTP/1.1"));
    fault.silent = rule.value("silent", false);
    fault.answer = rule.value("answer", std::string());
    fault.remaining = rule.value("times", -1);
  } catch (const nlohmann::json::exception& e) {
    *error = e.what();
    return false;
  }
  // Exactly one kind is allowed: {"status": 407, "silent": true} counts 2 and is rejected. An
  // absent "times" is -1 (unlimited); 0 and other negative values are refused.
  const int kinds = (fault.silent ? 1 : 0) + (fault.status != 0 ? 1 : 0) + (fault.answer.empty() ? 0 : 1);
  if (!rule.is_object() || kinds != 1 || (fault.status != 0 && (fault.status < 100 || fault.status > 599)) ||
      (fault.version != "HTTP/1.1" && fault.version != "HTTP/1.0") || fault.remaining == 0 || fault.remaining < -1) {
    *error = "a proxy fault is silent, or has an HTTP status or an answer, a version HTTP/1.0 or HTTP/1.1 and "
             "positive times";
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.push_back(fault);
  return true;
}

// Shared ownership keeps the record alive for a Relay still counting bytes after a Clear drops it
// from connects_.
std::shared_ptr<ConnectProxy::Connect> ConnectProxy::Record(const std::string& target, const std::string& outcome) {
  auto record = std::make_shared<Connect>(Connect{target, outcome});
  std::lock_guard<std::mutex> lock(mutex_);
  connects_.push_back(record);
  return record;
}

nlohmann::json ConnectProxy::ToJson() const {
  std::lock_guard<std::mutex> lock(mutex_);
  nlohmann::json connects = nlohmann::json::array();
  for (const std::shared_ptr<Connect>& connect : connects_) {
    connects.push_back({{"target", connect->target},
                        {"outcome", connect->outcome},
                        {"bytes_up", connect->bytes_up},
                        {"bytes_down", connect->bytes_down}});
  }
  return {{"connects", std::move(connects)}};
}

// Allowed targets and open tunnels are unaffected.
void ConnectProxy::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  connects_.clear();
  faults_.clear();
}

}  // namespace devserver
