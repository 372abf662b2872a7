// The analytics endpoint: a TCP listener on loopback that takes one request per connection, framed
// by the end of the client's stream (it shuts its sending side down), reads it with the server's
// private key, records its events (AnalyticsRecord) and answers with the verdict "delivered",
// unless a fault (AnalyticsFaults) says otherwise.
//
// Nothing a client sends can hold more than a frame's worth of memory or a connection for long:
// a request is read up to the largest frame (a longer one ends its connection), must end within
// the request time-out, and at most kMaxConnections are served at once (more wait to be accepted).
// A held-open connection ends when the client resets it, when its hold ends, or at Stop.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>

#include <poll.h>

#include <httplib.h>

#include "tools/devserver/analytics_faults.h"
#include "tools/devserver/analytics_record.h"

namespace devserver {

class AnalyticsEndpoint {
 public:
  static constexpr int kMaxConnections = 64;
  static constexpr std::chrono::milliseconds kDefaultRequestTimeout{10000};

  // Events go to `events_file`; requests are read with the PEM private key.
  AnalyticsEndpoint(std::filesystem::path events_file, std::string private_key_pem);
  ~AnalyticsEndpoint();
  AnalyticsEndpoint(const AnalyticsEndpoint&) = delete;
  AnalyticsEndpoint& operator=(const AnalyticsEndpoint&) = delete;

  // Binds 127.0.0.1:port (0: any free port) for good: a refusal stops listening but keeps the port.
  // The port bound, or -1.
  int Bind(int port);
  // Accepts until Stop, each connection on a thread of its own.
  void Run();
  bool IsRunning() const { return running_; }
  // Ends the listener and every connection (delays and holds included); returns once their threads
  // are done.
  void Stop();

  // On the control listener: GET /__analytics (the counters, with "refusing", "port" and
  // "request_timeout_ms"), POST /__analytics/control with {"reset": true} (faults, refusal and
  // counters cleared), {"fault": {...}} and/or {"request_timeout_ms": N}.
  void InstallControlRoutes(httplib::Server& control);

 private:
  void Serve(int client, uint64_t connection);
  // The request's bytes up to the client's end of stream; false when it did not come whole.
  bool ReadRequest(int client, std::string* request);
  void Answer(int client, const AnalyticsFault& fault, const std::string& session_key);
  enum class Waited { kReady, kTimedOut, kStopped };
  // Waits until `fd` has one of the `events` (a negative `fd`: only the time; no events: an error
  // or hang-up), the time runs out, or Stop.
  Waited Wait(int fd, std::chrono::milliseconds timeout, short events = POLLIN) const;
  // Listens or stops listening as the faults say.
  void FollowRefusal();
  nlohmann::json Status() const;

  const std::string private_key_pem_;
  AnalyticsFaults faults_;
  AnalyticsRecord record_;
  int listener_ = -1;
  int port_ = -1;
  int wake_[2] = {-1, -1};  // Stop closes the write end, so every wait wakes
  int kick_[2] = {-1, -1};  // a byte tells the accepting thread the listener changed
  std::atomic<bool> running_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<int64_t> request_timeout_ms_{kDefaultRequestTimeout.count()};
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool listening_ = false;
  int active_ = 0;  // connections being served
};

}  // namespace devserver
