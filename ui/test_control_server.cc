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
    for (platform::LocalStream& connection : connections_) connection.Shutdown();
  }
  stop_.Stop();
  listener_->Stop();
  acceptor_.join();
  // Nothing adds connections any more; each thread takes its own out as it ends.
  std::unique_lock lock(mutex_);
  ended_.wait(lock, [&] { return connections_.empty(); });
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
    if (stopping_) return;
    if (connections_.size() >= kMaxConnections) {
      TLOG("test control: a peer of uid {} pid {} turned away: {} connections are open", peer->uid, peer->pid,
           connections_.size());
      continue;
    }
    auto connection = connections_.insert(connections_.end(), std::move(*accepted));
    std::thread([this, connection] { Serve(connection); }).detach();
  }
}

void TestControlServer::Serve(std::list<platform::LocalStream>::iterator connection) {
  for (;;) {
    platform::Result<std::string> line = connection->ReadLine(kMaxTestControlRequest);
    if (!line.ok()) {
      // A line too long cannot be told from what follows it: it is answered, and the connection ends.
      if (line.error() == platform::kErrorMoreData) {
        (void)connection->Write(R"({"ok":false,"error":"request longer than )" +
                                      std::to_string(kMaxTestControlRequest) + " bytes\"}\n");
      }
      break;
    }
    const std::string answer = AnswerTestControlRequest(*line, driver_, stop_) + "\n";
    if (!connection->Write(answer).ok()) break;
  }
  std::lock_guard lock(mutex_);
  connections_.erase(connection);  // closes it
  // Under the lock: once the list is empty the server may go, and this thread touches it no more.
  ended_.notify_all();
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
