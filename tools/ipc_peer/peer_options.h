// The command line of tessaro-ipc-peer (docs/ipc-peer.md).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace ipc_peer {

struct Outgoing {
  int32_t to = 0;
  int32_t id = 0;  // message id, or query id
  nlohmann::json data;
  uint64_t timeout_ms = 0;  // queries only
};

struct PeerOptions {
  std::string root;
  std::optional<size_t> root_at;  // where among the arguments the root is named
  int32_t type = 0;
  std::string record_file;  // empty: standard output
  std::vector<std::pair<int32_t, nlohmann::json>> answers;
  bool save_stats = false;
  std::optional<Outgoing> send;
  std::optional<Outgoing> query;
  std::optional<bool> uac;
  std::optional<uint64_t> to_pid;
  bool handle_self = false;
  bool listen = false;  // keep listening after --send, --query or --play
  nlohmann::json play;   // a store script, null when none
  std::vector<std::pair<std::string, nlohmann::json>> on_protocol;  // text in the URL, store script
};

// Nothing, with `error` set, for a command line that does not parse. A script is JSON text, or
// "@" and the name of a file holding it.
std::optional<PeerOptions> ParsePeerOptions(const std::vector<std::string>& args, std::string* error);

extern const char kPeerUsage[];

}  // namespace ipc_peer
