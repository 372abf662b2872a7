/*
 * Implements the loopback test server. The constructor binds a free port and starts AcceptLoop,
 * which runs Serve on its own thread for each accepted connection. Serve takes the next answer
 * mode under lock_, reads the request until the client closes, decodes it, and records each
 * decoded event with its log_id before replying or misbehaving as the mode says. lock_ guards the
 * listener swaps, the answer count, arrivals_ and connections_. stopping_ ends every loop.
 */
#include "tests/report_sdk/analytics_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "tools/signet_standin/dev_private_key.h"
#include "tools/signet_standin/reply_encoder.h"
#include "tools/signet_standin/request_decoder.h"

namespace report_sdk {

namespace report_sdk_test {
namespace {

// Binds to loopback on port, where 0 lets the system choose. Writes the port actually bound to
// *bound and returns the listening descriptor, or -1 after closing it. SO_REUSEADDR lets Listen
// bind the same port again after Refuse.
int ListenOn(uint16_t port, uint16_t* bound) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 64) != 0) {
    close(fd);
    return -1;
  }
  socklen_t size = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  *bound = ntohs(address.sin_port);
  return fd;
}

// Reads until the peer closes, errs, or the server stops.
std::string ReadToEnd(int fd, const std::atomic<bool>& stopping) {
  std::string bytes;
  char chunk[4096];
  // Polls in 50 ms slices so stopping_ ends the read even if the client never closes. recv
  // returning 0 or less (closed or failed) ends the frame.
  while (!stopping) {
    pollfd entry{fd, POLLIN, 0};
    if (poll(&entry, 1, 50) <= 0) continue;
    const ssize_t got = recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0) break;
    bytes.append(chunk, static_cast<size_t>(got));
  }
  return bytes;
}

void HoldUntilStopping(const std::atomic<bool>& stopping) {
  while (!stopping) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// Returns the first value named key, or an empty string if there is none.
std::string Param(const signet_standin::DecodedEvent& event, const std::string& key) {
  for (const auto& [name, value] : event.params) {
    if (name == key) return value;
  }
  return {};
}

}  // namespace

// Port 0 makes port_ hold the port the system chose, which Listen reuses.
AnalyticsTestServer::AnalyticsTestServer() {
  listener_ = ListenOn(0, &port_);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

// stopping_ comes first so the acceptor and every Serve loop leave. The acceptor is joined before
// connections_ is walked, so no thread is appended during the joins.
AnalyticsTestServer::~AnalyticsTestServer() {
  stopping_ = true;
  acceptor_.join();
  for (std::thread& connection : connections_) connection.join();
  if (listener_ >= 0) close(listener_);
}

void AnalyticsTestServer::AnswerWith(Answer answer, int times) {
  std::lock_guard<std::mutex> hold(lock_);
  answer_ = answer;
  answer_times_ = times;
}

void AnalyticsTestServer::Refuse() {
  std::lock_guard<std::mutex> hold(lock_);
  // Swapped under lock_, the same lock AcceptLoop holds when it compares listener_ with its copy
  // before accepting.
  const int fd = listener_.exchange(-1);
  if (fd >= 0) close(fd);
}

void AnalyticsTestServer::Listen() {
  std::lock_guard<std::mutex> hold(lock_);
  uint16_t bound = 0;
  // Only when not listening. port_ already holds the port, so bound is discarded. If the bind
  // fails, listener_ stays -1 and AcceptLoop keeps sleeping.
  if (listener_ < 0) listener_ = ListenOn(port_, &bound);
}

std::vector<Arrival> AnalyticsTestServer::Arrivals() {
  std::lock_guard<std::mutex> hold(lock_);
  return arrivals_;
}

// Called with lock_ held. A count of 0 means delivered, a positive count is spent one call at a
// time, and a negative count never runs out. For example, AnswerWith(kGarbage, 2) gives two
// garbage answers, then deliveries.
Answer AnalyticsTestServer::NextAnswer() {
  if (answer_times_ == 0) return Answer::kDelivered;
  if (answer_times_ > 0) --answer_times_;
  return answer_;
}

void AnalyticsTestServer::AcceptLoop() {
  while (!stopping_) {
    int listener;
    {
      std::lock_guard<std::mutex> hold(lock_);
      listener = listener_;
    }
    if (listener < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    pollfd entry{listener, POLLIN, 0};
    if (poll(&entry, 1, 20) <= 0) continue;
    std::lock_guard<std::mutex> hold(lock_);
    // Refuse or Listen may have swapped the descriptor during the poll.
    if (listener_ != listener) continue;  // closed meanwhile
    const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection >= 0) connections_.emplace_back([this, connection] { Serve(connection); });
  }
}

void AnalyticsTestServer::Serve(int connection) {
  Answer answer;
  {
    std::lock_guard<std::mutex> hold(lock_);
    answer = NextAnswer();
  }
  if (answer == Answer::kNoRead) {
    // Takes the connection and never reads or answers: the client's wait must end on its own.
    HoldUntilStopping(stopping_);
    close(connection);
    return;
  }
  const std::string frame = ReadToEnd(connection, stopping_);
  std::string error;
  auto request = signet_standin::DecodeRequestFrame(frame, signet_standin::DevPrivateKeyPem(), &error);
  std::string reply;
  // Only decoded requests are recorded. kCloseSilent, kNoRead, kReset and undecodable frames get
  // no reply frame, while kGarbage sends its bytes even when decoding failed.
  if (request) {
    std::lock_guard<std::mutex> hold(lock_);
    for (const auto& event : request->events) {
      arrivals_.push_back({event.event_code, Param(event, "log_id")});
    }
    if (answer == Answer::kDelivered || answer == Answer::kHoldOpen) {
      reply = signet_standin::EncodeReplyFrame(0, request->session_key);
    } else if (answer == Answer::kReplyFail) {
      reply = signet_standin::EncodeReplyFrame(-1, request->session_key);
    }
  }
  if (answer == Answer::kGarbage) reply = "this is no reply frame";
  if (answer == Answer::kReset) {
    // Linger on with a zero timeout makes the close below send a reset rather than an orderly
    // close.
    linger hard{1, 0};
    setsockopt(connection, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  } else if (!reply.empty()) {
    send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
  }
  // Open until the server goes: the client has to give up on its own.
  if (answer == Answer::kHoldOpen) HoldUntilStopping(stopping_);
  close(connection);
}

}  // namespace report_sdk_test

}  // namespace report_sdk
