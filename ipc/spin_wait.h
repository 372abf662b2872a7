// A short, bounded spin before a wait blocks. Waking a sleeper costs both sides system calls and
// the sleeper a trip through the scheduler, while a peer that answers at once (a ping-pong, a
// sender filling the ring) hands over in a fraction of that. How long to spin is learnt from what
// the waits of one channel end actually took: spinning grows while a message would have been
// caught within the bound, and shrinks while waits outlast it (a peer asleep, or a busy host whose
// processors are better left to others). A machine or process with one processor never spins.
//
// A wait that follows a handover which woke a sleeping peer learns apart, and only from what its
// spin really caught: the scheduler often puts the woken peer on the waker's own processor, where
// a spin holds off the very answer it waits for, and an answer that comes in just after the spin
// gave up (or while the spinner was off its processor) says nothing for spinning.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <utility>

namespace ipc {

class SpinWait {
 public:
  // The longest spin, and the shortest worth making.
  static constexpr uint32_t kMaxSpinNs = 20000;
  static constexpr uint32_t kMinSpinNs = 500;

  // A monotonic time in nanoseconds: the host's steady clock, or a test's.
  using Clock = std::function<int64_t()>;

  explicit SpinWait(Clock now_ns = SteadyNowNs) : now_ns_(std::move(now_ns)) {}

  // Tries `attempt` with processor pauses between tries for up to the learnt time, then calls
  // `block` (which waits, trying again itself, and says whether the attempt succeeded). Returns
  // whether it did. Learns from how long the whole wait took.
  bool Run(const std::function<bool()>& attempt, const std::function<bool()>& block);

  // Tells whether the message this thread handed over last woke a sleeping peer: the thread's next
  // Run, on any channel end, is then a wait after a wake.
  static void NoteHandover(bool woke_sleeper);

  // The current spins, for tests and the benchmark.
  uint32_t spin_ns() const { return spin_ns_.load(std::memory_order_relaxed); }
  uint32_t after_wake_spin_ns() const { return after_wake_spin_ns_.load(std::memory_order_relaxed); }

  // Whether this process may spin at all (more than one processor to run on).
  static bool Allowed();

 private:
  struct Spun {
    int64_t caught_ns = -1;       // until `attempt` succeeded; -1 when it did not
    bool lost_processor = false;  // the spinner was off its processor at some point
  };
  static int64_t SteadyNowNs();
  Spun Spin(const std::function<bool()>& attempt, uint32_t limit_ns) const;
  // The spin for the next wait: the learnt one, or now and then the longest, so that a peer that
  // answers quickly again is noticed.
  uint32_t Limit(const std::atomic<uint32_t>& learnt);
  static void Learn(std::atomic<uint32_t>& learnt, int64_t waited_ns);

  const Clock now_ns_;
  std::atomic<uint32_t> spin_ns_{kMaxSpinNs / 4};
  std::atomic<uint32_t> after_wake_spin_ns_{0};
  std::atomic<uint32_t> rounds_{0};
};

}  // namespace ipc
