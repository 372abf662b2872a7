// The stand-in's listeners take a whole download's connections at once.
#include "tools/devserver/listener_bind.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/core/unique_fd.h"

namespace {

// Nothing accepts here, so every connection waits in the listener's queue: one past the queue's
// length would hang in connect until the time-out.
TEST(ListenerBind, QueuesADownloadsConnectionsBeforeAnyIsAccepted) {
  httplib::Server server;
  const int port = devserver::BindListener(server, 0);
  ASSERT_GT(port, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  std::vector<platform::UniqueFd> clients;
  for (int i = 0; i < 64; ++i) {
    platform::UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(client.valid());
    const timeval bound{10, 0};
    ASSERT_EQ(::setsockopt(client.get(), SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound), 0);
    ASSERT_EQ(::connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
        << "connection " << i << ": " << std::strerror(errno);
    clients.push_back(std::move(client));
  }
}

}  // namespace
