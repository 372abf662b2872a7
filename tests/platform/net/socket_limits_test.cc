// The size limit on what a connection carries before its head: judged when the head is said to have
// come, whatever the watching thread saw (or did not) in between.
#include "platform/net/socket_limits.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/core/unique_fd.h"

namespace {

using platform::UniqueFd;

// A connected pair of loopback TCP sockets: what one end sends, the other reads.
struct TcpPair {
  UniqueFd reader;
  UniqueFd writer;
};

TcpPair ConnectedPair() {
  UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  EXPECT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(::listen(listener.get(), 1), 0);
  EXPECT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &size), 0);
  TcpPair pair;
  pair.reader = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  EXPECT_EQ(::connect(pair.reader.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  pair.writer = UniqueFd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  return pair;
}

// Sends `bytes` from one end while the other reads them all, as fast as the two can go.
void Carry(TcpPair& pair, size_t bytes) {
  std::thread sender([&] {
    const std::string chunk(64 << 10, 'h');
    for (size_t sent = 0; sent < bytes;) {
      const ssize_t n = ::send(pair.writer.get(), chunk.data(), std::min(chunk.size(), bytes - sent), MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
  });
  std::string buffer(64 << 10, '\0');
  for (size_t got = 0; got < bytes;) {
    const ssize_t n = ::recv(pair.reader.get(), buffer.data(), buffer.size(), 0);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  sender.join();
}

TEST(SocketLimits, AHeadIsJudgedByWhatItsConnectionCarriedUpToIt) {
  constexpr uint64_t kLimit = 1 << 20;
  struct Case {
    const char* name;
    size_t carried;
    bool within;
  } cases[] = {
      {"half the limit", kLimit / 2, true},
      {"exactly the limit", kLimit, true},
      {"one byte past it", kLimit + 1, false},
      {"five times the limit", 5 * kLimit, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TcpPair pair = ConnectedPair();
    platform::SocketLimits limits(std::nullopt, kLimit);
    limits.Watch(pair.reader.get());
    Carry(pair, c.carried);
    EXPECT_EQ(limits.HeadRead(), c.within);
    EXPECT_EQ(limits.HeadTooLong(), !c.within);
    EXPECT_FALSE(limits.TimedOut());
  }
}

TEST(SocketLimits, AfterTheHeadOnlyTheTimeCounts) {
  TcpPair pair = ConnectedPair();
  platform::SocketLimits limits(std::nullopt, 1 << 10);
  limits.Watch(pair.reader.get());
  ASSERT_TRUE(limits.HeadRead());
  Carry(pair, 4 << 20);  // a body far past the head's limit
  EXPECT_FALSE(limits.HeadTooLong());
  EXPECT_TRUE(limits.HeadRead());
}

}  // namespace
