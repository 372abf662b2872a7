#include "ipc/held_channels.h"

#include "platform/core/machine_root.h"
#include "platform/core/thread_info.h"

namespace ipc {

void HeldChannels::LeaveParentsChannels() {
  const uint32_t self = platform::CurrentProcessId();
  if (process_id_ == self) return;
  if (process_id_ != 0) new std::map<Key, std::shared_ptr<Held>>(std::move(held_));  // never touched again
  held_.clear();
  process_id_ = self;
}

bool HeldChannels::Holds(const Key& key) {
  std::lock_guard lock(mutex_);
  LeaveParentsChannels();
  return !closed_ && held_.count(key) != 0;
}

std::shared_ptr<HeldChannels::Held> HeldChannels::Take(const Key& key) {
  std::lock_guard lock(mutex_);
  LeaveParentsChannels();
  if (closed_) return std::make_shared<Held>(std::get<1>(key), std::get<2>(key));
  auto& held = held_[key];
  if (!held) held = std::make_shared<Held>(std::get<1>(key), std::get<2>(key));
  return held;
}

void HeldChannels::Drop(const Key& key, const std::shared_ptr<Held>& held) {
  std::lock_guard lock(mutex_);
  auto it = held_.find(key);
  if (it != held_.end() && it->second == held) held_.erase(it);
}

bool HeldChannels::SendText(const std::string& name, bool global, const std::string& text) {
  const Key key{platform::MachineRootDir().string(), name, global};
  // Nobody receives there: the transport would make the channel only to report that it has no
  // receiver. A channel this context holds is tried, so a receiver that left is reported.
  if (!Holds(key) && !ShmChannel::Exists(name, global)) return false;
  std::shared_ptr<Held> held = Take(key);
  bool sent;
  {
    std::lock_guard lock(held->mutex);
    sent = held->channel.SendText(text);
  }
  if (!sent) Drop(key, held);
  return sent;
}

void HeldChannels::CloseAll() {
  std::lock_guard lock(mutex_);
  LeaveParentsChannels();
  closed_ = true;
  held_.clear();
}

}  // namespace ipc
