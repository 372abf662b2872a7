// The test-control channel: when the environment names a socket, the process listens there and
// lets tests and people drive its windows from outside: list them, click a control by name, read a
// control, take a screenshot, ask a window to close, move the virtual clock on, wait for a window.
// Only a peer of the process's own user or root is answered, as the kernel says who the peer is.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/core/result.h"
#include "platform/net/local_socket.h"
#include "ui/driver.h"
#include "ui/test_control_protocol.h"

namespace ui {

constexpr const char* kTestControlSocketEnv = "TESSARO_UI_TEST_SOCKET";

class TestControlServer {
 public:
  // Connections served at once; one more is closed unanswered until another ends.
  static constexpr size_t kMaxConnections = 8;

  // Listens at `socket_path` (made as platform::StreamListener makes it) and answers there through
  // `driver` until the server goes.
  static platform::Result<std::unique_ptr<TestControlServer>> Start(const std::filesystem::path& socket_path,
                                                                    Driver& driver = KitDriver());
  // Ends every connection and request under way, waits for them, removes the socket.
  ~TestControlServer();
  TestControlServer(const TestControlServer&) = delete;
  TestControlServer& operator=(const TestControlServer&) = delete;

 private:
  TestControlServer(std::unique_ptr<platform::StreamListener> listener, Driver& driver);
  void AcceptLoop();
  // Serves one connection on a thread of its own, which takes the connection out of the list when
  // it ends.
  void Serve(std::list<platform::LocalStream>::iterator connection);

  std::unique_ptr<platform::StreamListener> listener_;
  Driver& driver_;
  RequestStop stop_;
  std::mutex mutex_;
  std::condition_variable ended_;  // a connection left the list
  std::list<platform::LocalStream> connections_;
  bool stopping_ = false;
  std::thread acceptor_;
};

// Starts the process's channel when TESSARO_UI_TEST_SOCKET names a socket, once per process (later
// calls do nothing); it runs to the end of the process. A channel that cannot start is logged.
void StartTestControlFromEnvironment(Driver& driver = KitDriver());

}  // namespace ui
