// The handlers other parts of the installer register for received messages and for queries. A
// registration is never removed, so a handler copied out under the lock stays valid after it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "ipc/ipc_packet.h"

namespace ipc {

class IpcContext;

template <typename Handler>
class HandlerRegistry {
 public:
  struct Registration {
    int32_t id = 0;
    Handler handler;
  };

  // False, keeping the first handler, when the id is registered already.
  bool Register(Registration registration) {
    std::lock_guard lock(mutex_);
    return handlers_.emplace(registration.id, std::move(registration.handler)).second;
  }

  // A copy of the handler of `id`.
  std::optional<Handler> Find(int32_t id) const {
    std::lock_guard lock(mutex_);
    auto it = handlers_.find(id);
    if (it == handlers_.end()) return std::nullopt;
    return it->second;
  }

 private:
  mutable std::mutex mutex_;
  std::map<int32_t, Handler> handlers_;
};

using MessageHandler = std::function<bool(std::shared_ptr<IpcPacket>)>;
using QueryHandler = std::function<nlohmann::json(const nlohmann::json& payload)>;

// Message id -> handler; each received message runs its handler on a thread of its own.
class IpcMsgHandler : public HandlerRegistry<MessageHandler> {};

// Query id -> handler; each query request is answered on a thread of its own.
class IpcQueryResponser : public HandlerRegistry<QueryHandler> {
 public:
  // A query request (a packet with a response channel) accepted by `context`: its handler's answer
  // goes back on the response channel, unless IPC stops first. A request without an integer
  // "query_id" and a "data" member, or for an unregistered id, gets no answer.
  void Respond(IpcContext& context, std::shared_ptr<IpcPacket> packet);
};

}  // namespace ipc
