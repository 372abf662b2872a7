#include "tools/devserver/listener_bind.h"

#include <sys/socket.h>

namespace devserver {
namespace {

constexpr char kLoopback[] = "127.0.0.1";
// The library listens with a backlog of 5. A download's slices connect all at once; a connection
// the listening thread has not accepted yet past that is dropped by the kernel, and its client
// tries again only a second later.
constexpr int kBacklog = 128;

}  // namespace

int BindListener(httplib::Server& server, int port) {
  socket_t listening = INVALID_SOCKET;
  server.set_socket_options([&listening](socket_t sock) {
    httplib::default_socket_options(sock);
    listening = sock;
  });
  const int bound = port == 0 ? server.bind_to_any_port(kLoopback) : (server.bind_to_port(kLoopback, port) ? port : -1);
  server.set_socket_options(httplib::default_socket_options);
  if (bound < 0 || listening == INVALID_SOCKET) return -1;
  // Listening again on a listening socket changes only its backlog.
  return ::listen(listening, kBacklog) == 0 ? bound : -1;
}

}  // namespace devserver
