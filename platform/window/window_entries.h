// The machine's top-level windows as every process of a machine root sees them: one entry file per
// window in <root>/windows/, named by the window's handle. An entry says which process owns the
// window (its id and start, so a later process that reuses the id is not taken for it), the user it
// runs as, and the socket in the same folder that process receives posts on. The folder belongs to
// the machine's account alone (machine_account.h), mode 0700; no other account reads or changes it
// or sends to its sockets. A process with root's rights may reach it too, but in another account's
// machine it makes and changes nothing there: whatever would make a socket, an entry or the lock,
// or take the lock to remove an entry, fails with 5 (CheckRootsOwnMachine: `root` is the current
// machine root, as every caller has it).
//
// Each call opens the folder once, refuses a link at its place (5), and works relative to what it
// opened, never following a link inside it. Any process of the account may hold the folder's lock,
// which entries are made and removed under: a call that needs it waits kWindowLockWait at most,
// then fails with 1460.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/result.h"
#include "platform/net/local_socket.h"

namespace platform {

struct WindowEntry {
  uint32_t handle = 0;
  std::string class_name;
  uint32_t pid = 0;
  uint64_t start_time = 0;  // the owning process's start, as ProcessStartTime gives it
  uint32_t uid = 0;
  std::string socket;       // the name of the socket in the folder that its process receives posts on
  uint64_t serial = 0;      // counts up with every window made on the machine: newer is larger
};

// Class names are at most this long (in bytes).
constexpr size_t kMaxWindowClassName = 256;

// A socket of this process, in the folder, that posts to its windows arrive on.
struct WindowSocket {
  std::unique_ptr<DatagramReceiver> receiver;
  std::string name;  // what the entries of the process's windows name
};

class WindowEntries {
 public:
  explicit WindowEntries(std::filesystem::path root) : root_(std::move(root)) {}

  // A socket for this process's windows, under a name nobody else has. Its file goes with
  // CloseSocket, and at this process's normal exit.
  Result<WindowSocket> OpenSocket();
  // Removes the file of a socket this process opened (the socket itself closes with its receiver).
  Result<> CloseSocket(std::string_view name);
  // An entry for a new window of this process, and its handle: non-zero, below 2^31, unique among
  // the machine's live windows. `socket` is the name OpenSocket gave. The entry is made whole under
  // a name no other entry has (an entry whose process has ended gives its name up). It is removed
  // when this process exits normally. Needs the lock.
  Result<uint32_t> Add(std::string_view class_name, std::string_view socket);
  // Removes an entry of this process; another process's entry is refused (5). Needs the lock.
  Result<> Remove(uint32_t handle);
  // The entry of a live window; 1400 when there is none or its process has ended (the entry is then
  // removed, under the lock), 5 when this account may not read the machine's windows.
  Result<WindowEntry> Find(uint32_t handle);
  // Every live window, oldest first; entries and sockets of ended processes are removed on the way
  // (the entries under the lock, when there are any).
  Result<std::vector<WindowEntry>> List();
  // Sends a datagram to the socket of a live window's process (see SendDatagram for the errors).
  Result<> Send(const WindowEntry& entry, std::string_view bytes);
  // Whether a process of `uid` may post to this process's windows: one of its own account alone, the
  // machine's, which every process that works there runs as (root's only in root's own machine).
  static bool TrustedSender(uint32_t uid);

 private:
  std::filesystem::path root_;
};

// How long a call waits for another process to let the folder's lock go before it gives up (1460).
inline constexpr std::chrono::milliseconds kWindowLockWait{3000};

// For tests: the wait for the folder's lock in place of kWindowLockWait, until set again.
void SetWindowLockWaitForTesting(std::chrono::milliseconds wait);

}  // namespace platform
