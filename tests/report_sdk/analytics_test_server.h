// A small analytics server on loopback for the client's tests: it reads each connection to the end
// of the stream, decodes the request with the development private key, records the event, and
// answers as told (a delivery, a refusal, nothing, bytes that are no reply, a reply on a connection
// it keeps open, a reset), or stops listening altogether.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace report_sdk {

namespace report_sdk_test {

enum class Answer { kDelivered, kReplyFail, kCloseSilent, kGarbage, kHoldOpen, kReset, kNoRead };

struct Arrival {
  std::string event_code;
  std::string log_id;
};

class AnalyticsTestServer {
 public:
  AnalyticsTestServer();
  ~AnalyticsTestServer();
  AnalyticsTestServer(const AnalyticsTestServer&) = delete;
  AnalyticsTestServer& operator=(const AnalyticsTestServer&) = delete;

  uint16_t port() const { return port_; }

  // How the next `times` connections are answered (every one from now when negative); afterwards
  // they are delivered.
  void AnswerWith(Answer answer, int times = -1);
  // Stops listening (connections are refused) / listens again on the same port.
  void Refuse();
  void Listen();

  // The requests that decoded, in the order they came; each is recorded before its answer leaves.
  std::vector<Arrival> Arrivals();

 private:
  void AcceptLoop();
  void Serve(int connection);
  Answer NextAnswer();

  uint16_t port_ = 0;
  std::atomic<int> listener_{-1};
  std::atomic<bool> stopping_{false};
  std::mutex lock_;
  std::vector<Arrival> arrivals_;
  Answer answer_ = Answer::kDelivered;
  int answer_times_ = -1;
  std::thread acceptor_;
  std::vector<std::thread> connections_;
};

}  // namespace report_sdk_test

}  // namespace report_sdk
