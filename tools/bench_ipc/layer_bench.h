// The IPC layer's costs beside AF_UNIX sockets of the same shape: one packet by ipc::Send (packet
// built, channel opened, sent, closed, dispatched to its handler's thread) against connect, send
// and close on a named socket; one query's round trip against connect, send, answer and close.
#pragma once

#include <string>

namespace bench {

// Prints both tables; `socket_dir` holds the baseline's socket.
void RunLayerBenchmarks(bool quick, const std::string& socket_dir);

}  // namespace bench
