#include "tools/devserver/analytics_endpoint.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <thread>
#include <nlohmann/json.hpp>

#include "report_sdk/report/frame.h"
#include "tools/signet_standin/reply_encoder.h"
#include "tools/signet_standin/request_decoder.h"

namespace devserver {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kBacklog = 64;

// A loopback TCP socket bound to `port`; -1 when it cannot be had. `share` lets a second socket of
// ours bind the same port while this one holds it.
int BoundSocket(int port, bool share) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  if (share) ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof(on));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int LocalPort(int fd) {
  sockaddr_in address{};
  socklen_t size = sizeof(address);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return -1;
  return ntohs(address.sin_port);
}

void SendAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

// A frame of the right size and line end around bytes that are no reply envelope.
std::string GarbageFrame() { return report_sdk::FramePayload("\xFF\xFF this is not an analytics reply").value_or(""); }

std::optional<std::string> LogIdOf(const signet_standin::DecodedEvent& event) {
  for (const auto& [key, value] : event.params) {
    if (key == "log_id") return value;
  }
  return std::nullopt;
}

}  // namespace

AnalyticsEndpoint::AnalyticsEndpoint(std::filesystem::path events_file, std::string private_key_pem)
    : private_key_pem_(std::move(private_key_pem)), record_(std::move(events_file)) {
  if (::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
  if (::pipe2(kick_, O_CLOEXEC | O_NONBLOCK) != 0) kick_[0] = kick_[1] = -1;
}

AnalyticsEndpoint::~AnalyticsEndpoint() {
  Stop();
  for (int fd : {wake_[0], kick_[0], kick_[1], listener_}) {
    if (fd >= 0) ::close(fd);
  }
}

int AnalyticsEndpoint::Bind(int port) {
  if (wake_[0] < 0 || kick_[0] < 0) return -1;
  // A port bound by number stays bound while the socket stops listening, which is how a refusal
  // keeps it; a free port is found by a second socket that shares it for a moment.
  int chosen = port;
  int finder = -1;
  if (port == 0) {
    finder = BoundSocket(0, /*share=*/true);
    chosen = finder >= 0 ? LocalPort(finder) : -1;
  }
  if (chosen > 0) listener_ = BoundSocket(chosen, /*share=*/port == 0);
  if (finder >= 0) ::close(finder);
  if (listener_ < 0 || ::listen(listener_, kBacklog) != 0) return -1;
  std::lock_guard<std::mutex> hold(mutex_);
  listening_ = true;
  port_ = chosen;
  return chosen;
}

void AnalyticsEndpoint::Run() {
  running_ = true;
  for (;;) {
    bool listening = false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return stopping_ || active_ < kMaxConnections; });
      if (stopping_) break;
      listening = listening_;
    }
    pollfd fds[3] = {{wake_[0], POLLIN, 0}, {kick_[0], POLLIN, 0}, {listening ? listener_ : -1, POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0 && errno != EINTR) break;
    if (fds[0].revents != 0) break;
    if (fds[1].revents != 0) {
      char drained[64];
      while (::read(kick_[0], drained, sizeof(drained)) > 0) {
      }
      continue;
    }
    if ((fds[2].revents & POLLIN) == 0) continue;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;  // given up by the client, or the listener stopped meanwhile
    {
      // Once Stop has seen no connection left, none may start.
      std::lock_guard<std::mutex> hold(mutex_);
      if (stopping_) {
        ::close(client);
        break;
      }
      ++active_;
    }
    const uint64_t connection = record_.Open();
    std::thread([this, client, connection] {
      Serve(client, connection);
      ::close(client);
      record_.Close();
      std::lock_guard<std::mutex> hold(mutex_);
      --active_;
      changed_.notify_all();
    }).detach();
  }
  running_ = false;
}

void AnalyticsEndpoint::Stop() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  if (wake_[1] >= 0) ::close(wake_[1]);
  wake_[1] = -1;
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.notify_all();
  changed_.wait(lock, [this] { return active_ == 0; });
}

AnalyticsEndpoint::Waited AnalyticsEndpoint::Wait(int fd, std::chrono::milliseconds timeout, short events) const {
  pollfd fds[2] = {{wake_[0], POLLIN, 0}, {fd, events, 0}};
  const int ready = ::poll(fds, 2, static_cast<int>(std::max<int64_t>(0, timeout.count())));
  if (ready < 0) return errno == EINTR ? Waited::kReady : Waited::kStopped;
  if (fds[0].revents != 0) return Waited::kStopped;
  return ready == 0 ? Waited::kTimedOut : Waited::kReady;
}

bool AnalyticsEndpoint::ReadRequest(int client, std::string* request) {
  const Clock::time_point deadline = Clock::now() + milliseconds(request_timeout_ms_.load());
  char buffer[16384];
  for (;;) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    const Waited waited = left.count() > 0 ? Wait(client, left) : Waited::kTimedOut;
    if (waited == Waited::kStopped) return false;
    if (waited == Waited::kTimedOut) {
      record_.TimedOut();
      return false;
    }
    const ssize_t n = ::recv(client, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return false;  // the client reset the connection: no one to answer
    }
    request->append(buffer, static_cast<size_t>(n));
    // Closing with the rest unread resets the connection, which stops the sender.
    if (request->size() > report_sdk::kMaxFrameSize) {
      record_.Oversize();
      return false;
    }
  }
}

void AnalyticsEndpoint::Serve(int client, uint64_t connection) {
  std::string frame;
  if (!ReadRequest(client, &frame)) return;
  std::string error;
  std::optional<signet_standin::DecodedRequest> request =
      signet_standin::DecodeRequestFrame(frame, private_key_pem_, &error);
  if (!request) {
    // Without a session key there is no reply the client could read; the close says enough.
    record_.Undecodable(error);
    return;
  }
  std::optional<std::string> event_code;
  std::optional<std::string> log_id;
  if (!request->events.empty()) {
    event_code = request->events.front().event_code;
    log_id = LogIdOf(request->events.front());
  }
  const AnalyticsFault fault = faults_.Take(event_code, log_id);
  record_.Received(connection, *request, frame.size(), fault.mode);
  if (fault.delay_ms > 0 && Wait(-1, milliseconds(fault.delay_ms)) == Waited::kStopped) return;
  Answer(client, fault, request->session_key);
}

void AnalyticsEndpoint::Answer(int client, const AnalyticsFault& fault, const std::string& session_key) {
  switch (fault.mode) {
    case AnalyticsMode::kReply:
    case AnalyticsMode::kDelay:
      return SendAll(client, signet_standin::EncodeReplyFrame(0, session_key));
    case AnalyticsMode::kReplyFail:
      return SendAll(client, signet_standin::EncodeReplyFrame(-1, session_key));
    case AnalyticsMode::kGarbage:
      return SendAll(client, GarbageFrame());
    case AnalyticsMode::kHoldOpen:
      SendAll(client, signet_standin::EncodeReplyFrame(0, session_key));
      // The client's end of stream is long read: only a reset or the time ends the wait.
      Wait(client, milliseconds(fault.hold_ms), /*events=*/0);
      return;
    case AnalyticsMode::kReset: {
      // Lingering for no time makes the close a reset.
      const linger abort{1, 0};
      ::setsockopt(client, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
      return;
    }
    case AnalyticsMode::kCloseSilent:
    case AnalyticsMode::kRefuse:
      return;
  }
}

void AnalyticsEndpoint::FollowRefusal() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    const bool listen = !faults_.refusing();
    if (listener_ < 0 || listen == listening_) return;
    if (listen) {
      if (::listen(listener_, kBacklog) != 0) return;
    } else {
      // Disconnecting a listening socket ends its listening (and resets the connections still
      // waiting to be accepted) but keeps its port.
      sockaddr unspecified{};
      unspecified.sa_family = AF_UNSPEC;
      if (::connect(listener_, &unspecified, sizeof(unspecified)) != 0) return;
    }
    listening_ = listen;
  }
  const char kick = 'k';
  if (::write(kick_[1], &kick, 1) < 0) {
    // A full pipe already holds a kick.
  }
}

nlohmann::json AnalyticsEndpoint::Status() const {
  nlohmann::json status = record_.ToJson();
  std::lock_guard<std::mutex> hold(mutex_);
  status["refusing"] = !listening_;
  status["port"] = port_;
  status["request_timeout_ms"] = request_timeout_ms_.load();
  return status;
}

void AnalyticsEndpoint::InstallControlRoutes(httplib::Server& control) {
  control.Get("/__analytics", [this](const httplib::Request&, httplib::Response& response) {
    response.set_content(Status().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "application/json");
  });
  control.Post("/__analytics/control", [this](const httplib::Request& request, httplib::Response& response) {
    const nlohmann::json command = nlohmann::json::parse(request.body, nullptr, /*allow_exceptions=*/false);
    auto refuse = [&response](const std::string& error) {
      response.status = 400;
      response.set_content(nlohmann::json{{"error", error}}.dump(), "application/json");
    };
    if (!command.is_object()) return refuse("the command must be a JSON object");
    // Checked whole before any of it is done.
    std::optional<int64_t> timeout_ms;
    if (auto timeout = command.find("request_timeout_ms"); timeout != command.end()) {
      if (!timeout->is_number_integer() || timeout->get<int64_t>() <= 0) {
        return refuse("\"request_timeout_ms\" must be a positive whole number");
      }
      timeout_ms = timeout->get<int64_t>();
    }
    std::optional<AnalyticsFault> fault;
    if (auto rule = command.find("fault"); rule != command.end()) {
      std::string error;
      if (!(fault = ParseAnalyticsFault(*rule, &error))) return refuse(error);
    }
    if (command.contains("reset") && command["reset"] == true) {
      faults_.Clear();
      record_.Clear();
    }
    if (timeout_ms) request_timeout_ms_ = *timeout_ms;
    if (fault) faults_.Add(std::move(*fault));
    FollowRefusal();
    response.set_content(R"({"ok":true})", "application/json");
  });
}

}  // namespace devserver
