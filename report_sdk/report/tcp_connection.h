// One TCP connection of an upload attempt, non-blocking under the hood so that every wait (connect,
// send, receive) is bounded. The limits are long while the transport runs and short once it stops;
// a wait under way switches to the short limit as soon as the stop begins, so a server that hangs
// cannot hold up the shutdown.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace Signet {

struct UploadTimeouts {
  std::chrono::milliseconds running;   // while the transport runs
  std::chrono::milliseconds stopping;  // once it stops
};
inline constexpr UploadTimeouts kConnectTimeouts{std::chrono::milliseconds(3000), std::chrono::milliseconds(500)};
// Between arriving pieces of the reply, and for each piece of the request to leave.
inline constexpr UploadTimeouts kTransferTimeouts{std::chrono::milliseconds(3000), std::chrono::milliseconds(500)};

class TcpConnection {
 public:
  // `transport_running` is read at every step of every wait.
  explicit TcpConnection(const std::atomic<bool>& transport_running) : running_(transport_running) {}
  ~TcpConnection() { Close(); }
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;

  // Resolves the host (first IPv4 address) and connects within the connect limit; a connection
  // that completes at once counts too. False when the host does not resolve or nothing accepts.
  bool Connect(const std::string& host, uint16_t port);
  // Sends every byte; false on an error, a reset, or a send that cannot go on within the limit.
  bool SendAll(std::string_view bytes);
  // Ends the sending direction: the server reads to the end of the stream.
  void ShutdownSend();
  // Appends what arrives until the server closes (true) or an error or the receive limit between
  // pieces ends it (false).
  bool ReceiveToClose(std::string* reply);

  bool connected() const { return connected_; }

 private:
  enum class WaitResult { kReady, kTimedOut, kFailed };
  // Waits for `events` on the socket within the limit that the transport's state gives.
  WaitResult Wait(short events, const UploadTimeouts& timeouts);
  void Close();

  const std::atomic<bool>& running_;
  int socket_ = -1;
  bool connected_ = false;
};

}  // namespace Signet
