#include <mutex>
#include <utility>

#include "base/log.h"
#include "platform/core/environment.h"
#include "platform/core/win_error.h"
#include "ui/test_control.h"

namespace ui {

TestControlServer::TestControlServer(std::unique_ptr<platform::StreamListener> listener, Driver& driver)
    : listener_(std::move(listener)), driver_(driver) {}

platform::Result<std::unique_ptr<TestControlServer>> TestControlServer::Start(const std::filesystem::path& socket_path,
                                                                             Driver& driver) {
  auto listener = platform::StreamListener::Listen(socket_path);
  if (!listener.ok()) return std::move(listener).status();
  std::unique_ptr<TestControlServer> server(new TestControlServer(std::move(*listener), driver));
  server->acceptor_ = std::thread([server = server.get()] { server->AcceptLoop(); });
  return server;
}

TestControlServer::~TestControlServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (Connection& connection : connections_) connection.stream.Shutdown();
  }
  stop_.Stop();
  listener_->Stop();
  acceptor_.join();
  // Nothing adds connections any more.
  for (Connection& connection : connections_) connection.thread.join();
}

void TestControlServer::AcceptLoop() {
  for (;;) {
    platform::Result<platform::LocalStream> accepted = listener_->Accept();
    if (!accepted.ok()) {
      if (accepted.error() != platform::kErrorOperationAborted) TLOG("test control stops: {}", accepted.Text());
      return;
    }
    platform::Result<platform::PeerCredentials> peer = accepted->Peer();
    if (!peer.ok()) {
      TLOG("test control: a connection without credentials closed: {}", peer.Text());
      continue;
    }
    if (!platform::IsOwnUserOrRoot(*peer)) {
      TLOG("test control: a peer of uid {} pid {} refused", peer->uid, peer->pid);
      continue;
    }
    std::lock_guard lock(mutex_);
    JoinEnded();
    if (stopping_) return;
    if (connections_.size() >= kMaxConnections) {
      TLOG("test control: a peer of uid {} pid {} turned away: {} connections are open", peer->uid, peer->pid,
           connections_.size());
      continue;
    }
    Connection& connection = connections_.emplace_back(Connection{std::move(*accepted), {}, false});
    connection.thread = std::thread([this, &connection] { Serve(connection); });
  }
}

void TestControlServer::Serve(Connection& connection) {
  for (;;) {
    platform::Result<std::string> line = connection.stream.ReadLine(kMaxTestControlRequest);
    if (!line.ok()) {
      // A line too long cannot be told from what follows it: it is answered, and the connection ends.
      if (line.error() == platform::kErrorMoreData) {
        (void)connection.stream.Write(R"({"ok":false,"error":"request longer than )" +
                                      std::to_string(kMaxTestControlRequest) + " bytes\"}\n");
      }
      break;
    }
    const std::string answer = AnswerTestControlRequest(*line, driver_, stop_) + "\n";
    if (!connection.stream.Write(answer).ok()) break;
  }
  connection.stream.Shutdown();
  std::lock_guard lock(mutex_);
  connection.done = true;
}

// Under the lock.
void TestControlServer::JoinEnded() {
  for (auto it = connections_.begin(); it != connections_.end();) {
    if (it->done) {
      it->thread.join();
      it = connections_.erase(it);
    } else {
      ++it;
    }
  }
}

void StartTestControlFromEnvironment(Driver& driver) {
  static std::once_flag once;
  std::call_once(once, [&driver] {
    std::optional<std::string> path = platform::EnvironmentValue(kTestControlSocketEnv);
    if (!path || path->empty()) return;
    auto server = TestControlServer::Start(*path, driver);
    if (!server.ok()) {
      TLOG("test control cannot listen at {}: {}", *path, server.Text());
      return;
    }
    // Serves to the end of the process: its windows may be driven until the last moment. The
    // socket file stays behind, and the next process that listens there replaces it.
    server->release();
  });
}

}  // namespace ui
