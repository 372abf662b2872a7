// The sending channels an IPC context keeps open: one per target channel and namespace in the
// machine root, opened by the first send to it and closed when IPC stops. A send that fails closes
// its channel, so the next send opens it anew. A channel that no process holds has no receiver: it
// is not opened (nor made) by a send, which fails without a word. A forked child opens channels of
// its own.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>

#include "ipc/channel_wrapper.h"

namespace ipc {

class HeldChannels {
 public:
  // Sends the text with its zero byte on the channel `name` of the namespace, time-out 0.
  bool SendText(const std::string& name, bool global, const std::string& text);
  // Closes every channel (a send still using one closes it when done); later sends open a channel
  // for themselves alone.
  void CloseAll();

 private:
  struct Held {
    Held(const std::string& name, bool global) : channel(name, global, ShmChannel::kSender) {}
    std::mutex mutex;  // a channel object serves one thread at a time
    ChannelWrapper channel;
  };
  using Key = std::tuple<std::string, std::string, bool>;  // machine root, channel, global

  // Whether this context holds the channel open.
  bool Holds(const Key& key);
  std::shared_ptr<Held> Take(const Key& key);
  void Drop(const Key& key, const std::shared_ptr<Held>& held);
  // In a forked child the parent's channels are left alone: they are not the child's to use or close.
  void LeaveParentsChannels();

  std::mutex mutex_;
  uint32_t process_id_ = 0;
  bool closed_ = false;
  std::map<Key, std::shared_ptr<Held>> held_;
};

}  // namespace ipc
