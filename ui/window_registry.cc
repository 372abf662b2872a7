/*
 * Implements the machine's window registry. Windows are listed in shared entries under the machine
 * root, each with its process's socket name, and posts travel as datagrams holding a handle and a
 * message. One receiving thread per registry runs while it has windows, starting with the first
 * Register and stopping with the last Unregister. It checks each datagram's sender, size, target
 * and accepted messages, then calls the receiver outside the lock; Unregister waits on a condition
 * variable for a delivery to its window to end.
 */
#include "ui/window_registry.h"

#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/log.h"
#include "platform/core/fork_generation.h"
#include "platform/core/machine_root.h"
#include "platform/core/no_destructor.h"
#include "platform/core/win_error.h"
#include "platform/net/local_socket.h"
#include "platform/window/window_entries.h"
#include "ui/class_name.h"
#include "ui/post_drop_log.h"

namespace ui {
namespace fs = std::filesystem;
namespace {

// A post as it travels between processes: the window's handle, then the message, in the machine's
// own byte order. Nothing else: a post carries no parameters.
constexpr size_t kPostBytes = 2 * sizeof(uint32_t);

// Laid out exactly as Deliver reads it back: the handle, then the message.
std::string EncodePost(WindowHandle window, uint32_t message) {
  std::string bytes(kPostBytes, '\0');
  std::memcpy(bytes.data(), &window, sizeof window);
  std::memcpy(bytes.data() + sizeof window, &message, sizeof message);
  return bytes;
}

class MachineWindows;
// The registry whose receiving thread this is, if any: a receiver that unregisters its own window
// must not wait for itself.
thread_local const MachineWindows* t_receiving_for = nullptr;

class MachineWindows final : public WindowRegistry {
 public:
  explicit MachineWindows(fs::path root) : entries_(std::move(root)) {}

  platform::Result<WindowHandle> Register(std::string_view class_name, std::set<uint32_t> accepted,
                                          Receiver receiver) override {
    std::unique_lock lock(mutex_);
    // The first window starts the socket and the receiving thread; the socket's name is recorded
    // in each entry.
    if (!socket_) {
      if (platform::Result<> started = StartReceiving(); !started.ok()) return started;
    }
    platform::Result<uint32_t> handle = entries_.Add(class_name, socket_name_);
    if (!handle.ok()) {
      // A failed entry leaves no reason to keep receiving when no window is registered.
      if (windows_.empty()) StopReceiving(lock);
      return std::move(handle).status();
    }
    windows_[*handle] = Window{std::move(accepted), std::move(receiver)};
    return *handle;
  }

  void Unregister(WindowHandle window) override {
    std::unique_lock lock(mutex_);
    // Unknown or already removed handles are ignored.
    if (windows_.erase(window) == 0) return;
    if (platform::Result<> removed = entries_.Remove(window); !removed.ok()) {
      TLOG("window {} entry not removed: {}", window, removed.Text());
    }
    // Once this returns, the window's receiver is not running and will not run again.
    if (t_receiving_for != this) idle_.wait(lock, [&] { return delivering_ != window; });
    if (windows_.empty()) StopReceiving(lock);
  }

  std::optional<WindowHandle> FindByClass(std::string_view class_name) override {
    platform::Result<std::vector<platform::WindowEntry>> live = entries_.List();
    if (!live.ok()) {
      TLOG("the machine's windows cannot be read: {}", live.Text());
      return std::nullopt;
    }
    // Searched from the end of the list, so the matching entry listed last is the one returned.
    for (auto it = live->rbegin(); it != live->rend(); ++it) {
      if (SameClassName(it->class_name, class_name)) return it->handle;
    }
    return std::nullopt;
  }

  bool IsLocal(WindowHandle window) override {
    std::lock_guard lock(mutex_);
    return windows_.count(window) != 0;
  }

  platform::Result<> PostRemote(WindowHandle window, uint32_t message) override {
    platform::Result<platform::WindowEntry> entry = entries_.Find(window);
    if (!entry.ok()) return std::move(entry).status();
    platform::Result<> sent = entries_.Send(*entry, EncodePost(window, message));
    // A missing socket file means the entry's process no longer receives posts, so it is reported
    // as an invalid window handle.
    if (!sent.ok() && sent.error() == platform::kErrorFileNotFound) {
      return platform::Result<>::Failure(platform::kErrorInvalidWindowHandle,
                                         fmt::format("window {}: its process takes no posts", window));
    }
    return sent;
  }

 private:
  struct Window {
    std::set<uint32_t> accepted;
    Receiver receiver;
  };

  // Under the lock.
  platform::Result<> StartReceiving() {
    ASSIGN_OR_RETURN(platform::WindowSocket socket, entries_.OpenSocket());
    socket_ = std::shared_ptr<platform::DatagramReceiver>(std::move(socket.receiver));
    socket_name_ = std::move(socket.name);
    // The thread holds its own reference to the socket, so the socket stays alive after
    // StopReceiving clears the member.
    thread_ = std::thread([this, socket = socket_] { ReceiveLoop(*socket); });
    return {};
  }

  // Under the lock, which it lets go while the thread ends.
  void StopReceiving(std::unique_lock<std::mutex>& lock) {
    // Members are taken out under the lock first, so a Register arriving while the lock is let go
    // starts a fresh receiver.
    std::shared_ptr<platform::DatagramReceiver> socket = std::move(socket_);
    std::thread thread = std::move(thread_);
    const std::string name = std::exchange(socket_name_, {});
    if (!socket) return;
    socket->Stop();
    if (platform::Result<> closed = entries_.CloseSocket(name); !closed.ok()) {
      TLOG("window socket {} not removed: {}", name, closed.Text());
    }
    lock.unlock();
    // The last window's receiver may unregister it from the receiving thread itself.
    if (thread.get_id() == std::this_thread::get_id()) {
      // A thread cannot join itself, so the receiving thread is detached when it stops itself.
      thread.detach();
    } else {
      thread.join();
    }
    // Dropped posts gathered by the receiver are flushed once it has ended.
    drops_.Flush();
    lock.lock();
  }

  void ReceiveLoop(platform::DatagramReceiver& socket) {
    // Marks this thread for Unregister's check against waiting on itself.
    t_receiving_for = this;
    for (;;) {
      platform::Result<platform::DatagramReceiver::Datagram> datagram = socket.Receive();
      if (!datagram.ok()) {
        // Any failed receive ends the loop; only errors other than kErrorOperationAborted are
        // logged.
        if (datagram.error() != platform::kErrorOperationAborted) TLOG("window posts end: {}", datagram.Text());
        return;
      }
      Deliver(*datagram);
    }
  }

  void Deliver(const platform::DatagramReceiver::Datagram& datagram) {
    const platform::PeerCredentials& sender = datagram.sender;
    auto drop = [&](const std::string& why) { drops_.Drop(sender.uid, sender.pid, why); };
    // Each refusal goes to the drop log with the sender's uid and pid.
    if (!platform::WindowEntries::TrustedSender(sender.uid)) return drop("not the machine's user");
    // Any size other than kPostBytes is refused before the bytes are read.
    if (datagram.size != kPostBytes) return drop(fmt::format("{} bytes are not a post", datagram.size));
    WindowHandle window = 0;
    uint32_t message = 0;
    std::memcpy(&window, datagram.bytes.data(), sizeof window);
    std::memcpy(&message, datagram.bytes.data() + sizeof window, sizeof message);
    Receiver receiver;
    {
      std::lock_guard lock(mutex_);
      auto it = windows_.find(window);
      if (it == windows_.end()) return drop(fmt::format("no window {} here", window));
      if (it->second.accepted.count(message) == 0) {
        return drop(fmt::format("window {} takes no message {} from other processes", window, message));
      }
      receiver = it->second.receiver;
      // Recorded under the lock along with the copied receiver, so Unregister can wait for this
      // delivery to end while the receiver runs without the lock held.
      delivering_ = window;
    }
    if (receiver) receiver(window, message);
    {
      std::lock_guard lock(mutex_);
      delivering_ = 0;
    }
    // Wakes any Unregister waiting for this delivery.
    idle_.notify_all();
  }

  platform::WindowEntries entries_;
  std::mutex mutex_;
  std::condition_variable idle_;  // a delivery has ended
  std::map<WindowHandle, Window> windows_;
  std::shared_ptr<platform::DatagramReceiver> socket_;
  std::string socket_name_;
  std::thread thread_;
  PostDropLog drops_;
  WindowHandle delivering_ = 0;
};

}  // namespace

WindowRegistry& WindowRegistry::Instance() {
  // One registry per machine root, made at its first use and kept to the end of the process; a
  // forked child makes its own, so it never takes its parent's windows for its own.
  static platform::ForkSafeMutex mutex;
  static platform::NoDestructor<std::map<std::pair<uint64_t, std::string>, std::unique_ptr<MachineWindows>>> registries;
  const fs::path root = fs::absolute(platform::MachineRootDir()).lexically_normal();
  std::lock_guard lock(mutex);
  // Keyed by fork generation and normalised root, so a forked child or a different root gets its
  // own registry.
  std::unique_ptr<MachineWindows>& registry = (*registries)[{platform::ForkGeneration(), root.string()}];
  if (registry == nullptr) registry = std::make_unique<MachineWindows>(root);
  return *registry;
}

}  // namespace ui
