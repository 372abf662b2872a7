// The machine's top-level windows, shared by every process of the machine root: one entry per window
// in <root>/windows/ (its handle, class name, process id, user id, and the socket its process receives
// posts on, in the same folder, which is the machine's account's alone). Another process finds a
// window by class name and posts it a parameterless message; the receiving process checks the
// sender's credentials as the kernel gives them (its own account, the machine's), never a claim
// inside the message, and drops anything else with a log line at a bounded rate.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string_view>

#include "platform/core/result.h"
#include "ui/driver.h"

namespace ui {

class WindowRegistry {
 public:
  // Runs on the registry's receiving thread for each accepted post.
  using Receiver = std::function<void(WindowHandle window, uint32_t message)>;

  // The process-wide registry of the current machine root.
  static WindowRegistry& Instance();

  // A new handle, unique among the machine's live windows, and the window's entry. Only the
  // messages in `accepted` are taken from other processes; `receiver` gets them.
  virtual platform::Result<WindowHandle> Register(std::string_view class_name, std::set<uint32_t> accepted,
                                                  Receiver receiver) = 0;
  // Removes the entry; posts to the handle fail from then on.
  virtual void Unregister(WindowHandle window) = 0;
  // The newest live window of the class, in any process of the machine (this one included).
  virtual std::optional<WindowHandle> FindByClass(std::string_view class_name) = 0;
  // Whether the window's entry belongs to this process.
  virtual bool IsLocal(WindowHandle window) = 0;
  // Posts `message` to a window of another process. Fails (with the reason) when the entry is gone,
  // its process is dead or its socket refuses.
  virtual platform::Result<> PostRemote(WindowHandle window, uint32_t message) = 0;

 protected:
  virtual ~WindowRegistry() = default;
};

}  // namespace ui
