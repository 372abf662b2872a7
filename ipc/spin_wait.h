// A short, bounded spin before a wait blocks. Waking a sleeper costs both sides system calls and
// the sleeper a trip through the scheduler, while a peer that answers at once (a ping-pong, a
// sender filling the ring) hands over in a fraction of that. How long to spin is learnt from what
// the waits of one channel end actually took: spinning grows while a message would have been
// caught within the bound, and shrinks while waits outlast it (a peer asleep, or a busy host whose
// processors are better left to others). A machine or process with one processor never spins.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

namespace ipc {

class SpinWait {
 public:
  // The longest spin, and the shortest worth making.
  static constexpr uint32_t kMaxSpinNs = 20000;
  static constexpr uint32_t kMinSpinNs = 500;

  // Tries `attempt` with processor pauses between tries for up to the learnt time, then calls
  // `block` (which waits, trying again itself, and says whether the attempt succeeded). Returns
  // whether it did. Learns from how long the whole wait took.
  bool Run(const std::function<bool()>& attempt, const std::function<bool()>& block);

  // The current spin, for tests and the benchmark.
  uint32_t spin_ns() const { return spin_ns_.load(std::memory_order_relaxed); }

  // Whether this process may spin at all (more than one processor to run on).
  static bool Allowed();

 private:
  // Spins one round of up to `limit_ns`; the time it took until `attempt` succeeded, or -1.
  static int64_t Spin(const std::function<bool()>& attempt, uint32_t limit_ns);
  void Learn(int64_t waited_ns);

  std::atomic<uint32_t> spin_ns_{kMaxSpinNs / 4};
  std::atomic<uint32_t> rounds_{0};
};

}  // namespace ipc
