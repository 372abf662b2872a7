// Handles of the kit's windows, from the machine's window registry: every window is registered with
// its class and the messages it accepts from other processes.
#pragma once

#include <cstdint>
#include <set>
#include <string_view>

#include "ui/driver.h"

namespace ui {

// A handle for a new window. A post that another process makes to it arrives as a parameterless
// posted message. When the registry refuses (logged), the window gets a handle of this process only,
// with the top bit set, which no registry handle has: other processes cannot find it.
WindowHandle AcquireHandle(std::string_view class_name, const std::set<uint32_t>& accepted, bool* registered);
void ReleaseHandle(WindowHandle handle, bool registered);
// A parameterless post to a window of another process of the machine.
bool PostRemote(WindowHandle handle, uint32_t message);

}  // namespace ui
