// The user's proxy as the second HTTP stack meets it: a relay of our own stands between the HTTP
// library and the proxy, on a Unix socket in a private folder, and holds the proxy's answers to
// account. A CONNECT is passed on and its answer read here, within time limits and a size limit:
// a 2xx becomes a plain "200 Connection established" and the tunnel; anything else (a refusal,
// an answer that does not read, none in time) ends that connection without an answer to the
// library, and what the proxy said is kept for the caller. Any other request (plain http through
// the proxy) is passed on as it stands. So no proxy answer (a "Connection: close", an HTTP/1.0
// refusal) ever reaches the library's own CONNECT handling, which can hang for good on some.
//
//   platform::Result<std::unique_ptr<platform::ProxyRelay>> relay =
//       platform::ProxyRelay::Start("proxy.lan", 3128, limits);
//   client.set_address_family(AF_UNIX);
//   client.set_proxy((*relay)->socket_path(), 1);
//   ... the request ...
//   platform::ProxyOutcome outcome = (*relay)->Finish();
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/core/result.h"
#include "platform/core/unique_fd.h"

namespace platform {

struct ProxyRelayLimits {
  std::chrono::milliseconds connect{60000};  // reaching the proxy
  std::chrono::milliseconds send{30000};     // each write that the other side does not take
  std::chrono::milliseconds receive{30000};  // the proxy's whole answer to a CONNECT
};

// What came of the relay's latest connection.
enum class ProxyVerdict {
  kNone,           // the library never connected
  kUnreachable,    // the proxy could not be reached (or not before the relay was finished)
  kNoAnswer,       // the proxy took the CONNECT but gave no complete answer in time
  kBadAnswer,      // its answer was no HTTP status line, or too long
  kRefused,        // it answered the CONNECT with another status than 2xx
  kTunnel,         // it answered 2xx: the tunnel was handed to the library
  kPassedThrough,  // a plain request, passed on as it stands
};

struct ProxyOutcome {
  ProxyVerdict verdict = ProxyVerdict::kNone;
  int status = 0;    // kRefused: the proxy's status
  std::string head;  // kRefused: its status line and header lines, each ending with CRLF, and the empty line
};

class ProxyRelay {
 public:
  // Listens and serves one connection after another on a thread of its own. `on_proxy_socket`,
  // when given, is told each connection to the proxy as it is made (on the relay's thread).
  static Result<std::unique_ptr<ProxyRelay>> Start(std::string proxy_host, int proxy_port, ProxyRelayLimits limits,
                                                   std::function<void(int fd)> on_proxy_socket = nullptr);
  ~ProxyRelay();
  ProxyRelay(const ProxyRelay&) = delete;
  ProxyRelay& operator=(const ProxyRelay&) = delete;

  // Where the library connects, as the proxy "host" under AF_UNIX.
  const std::string& socket_path() const { return socket_path_; }
  // Ends the relay and its connections (at once, whatever they wait for) and tells what came of
  // the latest one.
  ProxyOutcome Finish();

 private:
  ProxyRelay(std::string proxy_host, int proxy_port, ProxyRelayLimits limits,
             std::function<void(int fd)> on_proxy_socket, std::filesystem::path folder, UniqueFd listener,
             UniqueFd wake_read, UniqueFd wake_write);

  void Run();
  void Serve(int client);
  // Copies both ways until either side ends.
  void Pipe(int client, int proxy);
  void SetOutcome(ProxyOutcome outcome);

  const std::string proxy_host_;
  const int proxy_port_;
  const ProxyRelayLimits limits_;
  const std::function<void(int fd)> on_proxy_socket_;
  const std::filesystem::path folder_;
  const std::string socket_path_;
  UniqueFd listener_;
  UniqueFd wake_read_;   // readable once Finish began: every wait of the relay ends
  UniqueFd wake_write_;
  std::mutex mutex_;
  ProxyOutcome outcome_;
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

}  // namespace platform
