/*
 * Holds one shared-memory channel from construction to destruction and moves zero-terminated texts
 * over it.
 */
#include "ipc/channel_wrapper.h"

#include <cstring>

namespace ipc {

ChannelWrapper::ChannelWrapper(const std::string& name, bool global, int mode) {
  if (name.empty()) return;
  channel_ = std::make_unique<ShmChannel>();
  channel_->Open(name, global);
  connected_ = channel_->Connect(mode);
}

ChannelWrapper::~ChannelWrapper() {
  if (channel_) channel_->Close();
}

bool ChannelWrapper::SendText(const std::string& text) {
  return channel_ && channel_->Send(0, text.c_str(), text.size() + 1);
}

void ChannelWrapper::Interrupt() {
  if (channel_) channel_->Disconnect();
}

std::string_view ReceivedText(const ShmBuffer& buffer) {
  const char* bytes = reinterpret_cast<const char*>(buffer.data());
  // Bounded by the buffer size, so a text lacking a zero byte ends at the buffer's end; null data
  // gives an empty view.
  return bytes ? std::string_view(bytes, ::strnlen(bytes, buffer.size())) : std::string_view();
}

}  // namespace ipc
