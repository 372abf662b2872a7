// The IPC layer's hold on one transport channel: opened by name and namespace and connected as a
// sender or a receiver for the wrapper's lifetime.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "ipc/shm_channel.h"

namespace ipc {

class ChannelWrapper {
 public:
  // An empty name opens nothing.
  ChannelWrapper(const std::string& name, bool global, int mode);
  ~ChannelWrapper();
  ChannelWrapper(const ChannelWrapper&) = delete;
  ChannelWrapper& operator=(const ChannelWrapper&) = delete;

  // Null for an empty name.
  ShmChannel* channel() { return channel_.get(); }
  bool connected() const { return connected_; }

  // Sends the text with its terminating zero byte, overwriting a full ring rather than waiting.
  bool SendText(const std::string& text);
  // Ends a receive that another thread waits in; later receives return at once.
  void Interrupt();

 private:
  std::unique_ptr<ShmChannel> channel_;
  bool connected_ = false;
};

// A received message's text: its bytes up to the first zero byte.
std::string_view ReceivedText(const ShmBuffer& buffer);

}  // namespace ipc
