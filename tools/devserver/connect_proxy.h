// The stand-in's proxy: a loopback listener that tunnels CONNECT requests to the stand-in's own
// service listeners, so that a client whose proxy settings name it reaches the services under the
// host name that only the proxy knows (kProxiedHost). It counts every CONNECT it sees. Faults make
// it refuse in the ways real proxies do:
//
//   {"status": 407, "connection_close": true}   407, "Connection: close", then the connection ends
//   {"status": 403, "version": "HTTP/1.0"}      an HTTP/1.0 refusal
//   {"silent": true, "times": 1}                the CONNECT read and never answered
//   {"answer": "SSH-2.0-x\r\n\r\n"}              those bytes, then nothing more
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace devserver {

// Resolves nowhere but in the proxy; the service certificate names it.
inline constexpr char kProxiedHost[] = "services.tessaro.invalid";

class ConnectProxy {
 public:
  ConnectProxy();
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  // Binds 127.0.0.1:port (0: any free port); the port bound, or -1.
  int Bind(int port);
  // The ports a tunnel may lead to, on 127.0.0.1, named 127.0.0.1, localhost or kProxiedHost.
  void AllowTargets(std::set<int> ports);
  // Accepts until Stop, each connection on a thread of its own.
  void Run();
  bool IsRunning() const { return running_; }
  // Ends the listener and every tunnel; returns once their threads are done.
  void Stop();

  // {"connects": [{"target": "host:port", "outcome": "tunnel" | "refused" | "unreachable" |
  //   "bad_request" | "fault", "bytes_up": N, "bytes_down": N}...]}, oldest first.
  nlohmann::json ToJson() const;
  // Forgets the records and the faults.
  void Clear();
  // Adds a fault for the next `times` CONNECTs (every one when absent); false with `error` set
  // when the form is wrong.
  bool AddFault(const nlohmann::json& rule, std::string* error);

 private:
  struct Fault {
    int status = 0;  // 0 with `silent`
    bool connection_close = false;
    std::string version = "HTTP/1.1";
    bool silent = false;
    std::string answer;  // sent as it stands instead of a status
    int remaining = -1;
  };
  struct Connect {
    std::string target;
    std::string outcome;
    uint64_t bytes_up = 0;    // client to service
    uint64_t bytes_down = 0;  // service to client
  };

  void Serve(int client);
  std::optional<Fault> TakeFault();
  // Answers as the fault says; a silent fault, or one with an answer of its own, then holds the
  // connection until the client or Stop ends it.
  void Misbehave(int client, const Fault& fault);
  // Copies both ways until either side ends or Stop; adds the bytes to the record.
  void Relay(int client, int service, Connect& record);
  std::shared_ptr<Connect> Record(const std::string& target, const std::string& outcome);
  // True unless Stop came first.
  bool WaitReadable(int fd, int timeout_ms) const;

  int listener_ = -1;
  int wake_[2] = {-1, -1};  // a pipe whose write end Stop closes, so every poll wakes
  std::atomic<bool> running_{false};
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::condition_variable done_;
  int active_ = 0;  // connections being served
  std::set<int> targets_;
  std::vector<std::shared_ptr<Connect>> connects_;  // a tunnel keeps its record through a Clear
  std::vector<Fault> faults_;
};

}  // namespace devserver
