#include "ipc/shm_process_state.h"

#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "platform/core/machine_root.h"
#include "platform/core/no_destructor.h"
#include "platform/core/thread_info.h"

namespace ipc {

ShmProcessState& ShmProcessState::ForCurrentRoot() {
  static std::mutex mutex;
  // Kept until exit; a forked child makes its own, since its parent's objects are not its to hold.
  static platform::NoDestructor<std::map<std::pair<uint32_t, std::string>, std::unique_ptr<ShmProcessState>>> states;
  std::lock_guard lock(mutex);
  auto& state = (*states)[{platform::CurrentProcessId(), platform::MachineRootDir().string()}];
  if (!state) state = std::make_unique<ShmProcessState>();
  return *state;
}

uint32_t ShmProcessState::NextConnectionId() {
  std::lock_guard lock(mutex_);
  if (!tried_) {
    tried_ = true;
    counter_.GetMem("__CA_CONN__", sizeof(uint32_t), true);
  }
  if (counter_.get()) return std::atomic_ref<uint32_t>(*static_cast<uint32_t*>(counter_.get())).fetch_add(1);
  // Top bit set, then 23 bits of the process id and 8 of a count of this process's objects.
  return 0x80000000u | (platform::CurrentProcessId() & 0x7FFFFFu) << 8 | (own_ids_++ & 0xFFu);
}

}  // namespace ipc
