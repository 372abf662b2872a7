// The app store's side of the installer's flows, played by a stand-in: the states of the store's
// own install of an app (message 50003), new installer parameters (50004), and the environment
// check's heartbeat and verdicts (50005), each written in the shape the installer reads, with
// pauses between them. A script is a JSON array of steps (docs/ipc-peer.md); a store plays one at
// its start, or when the installer hands it a protocol URL that a trigger names.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ipc/ipc_context.h"
#include "ipc/ipc_packet.h"

namespace ipc_stand_in {

// One packet of a script, or a pause (msg_id 0), or the end of the store.
struct ScriptStep {
  std::chrono::milliseconds wait{0};  // before the step
  int32_t to = 0;
  int32_t msg_id = 0;
  nlohmann::json data;
  bool end = false;

  bool operator==(const ScriptStep&) const = default;
};

using StoreScript = std::vector<ScriptStep>;

// The steps of a script, shorthands expanded. Throws nlohmann::json's errors, or
// std::invalid_argument, for one that does not read: a step of no known kind or of two, an app
// state the installer could not read, a percent outside 0 to 1.
StoreScript ReadStoreScript(const nlohmann::json& steps);

// A script that is played when a protocol URL holding `contains` reaches the store.
struct ProtocolTrigger {
  std::string contains;
  StoreScript script;
};
// [{"contains": text, "play": [steps]}...]
std::vector<ProtocolTrigger> ReadProtocolTriggers(const nlohmann::json& triggers);

// Wakes every wait of the scripts it is given to at once.
class StopFlag {
 public:
  void Set();
  bool is_set();
  // False when the flag was set before `wait` passed.
  bool WaitFor(std::chrono::milliseconds wait);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool set_ = false;
};

enum class PlayEnd { kDone, kStopped, kStoreEnds };

// Called with each packet sent and whether the transport took it.
using SentReport = std::function<void(const ipc::IpcPacket& packet, bool sent)>;

// Sends the steps in order from the context's own client type, waiting before each as it says,
// until the last step, a stop, or an end step.
PlayEnd PlayStoreScript(ipc::IpcContext& context, const StoreScript& script, StopFlag& stop, const SentReport& report);

// A store that plays scripts on threads of its own: one at once, and one for each protocol URL
// that reaches it (on its command line, or in message 10003) and a trigger names. `on_end` runs
// when a script ends the store.
class ScriptedStore {
 public:
  ScriptedStore(ipc::IpcContext& context, std::vector<ProtocolTrigger> triggers, SentReport report,
                std::function<void()> on_end);
  ~ScriptedStore() { Stop(); }
  ScriptedStore(const ScriptedStore&) = delete;
  ScriptedStore& operator=(const ScriptedStore&) = delete;

  void Play(StoreScript script);
  // Plays every trigger that `url` matches.
  void OnProtocol(std::string_view url);
  // A received packet: the protocol of a message 10003.
  void OnPacket(const ipc::IpcPacket& packet);
  // Stops the scripts still playing and waits for them; nothing is played after it.
  void Stop();

 private:
  ipc::IpcContext& context_;
  const std::vector<ProtocolTrigger> triggers_;
  const SentReport report_;
  const std::function<void()> on_end_;
  StopFlag stop_;
  std::mutex threads_mutex_;
  std::vector<std::thread> threads_;
};

}  // namespace ipc_stand_in
