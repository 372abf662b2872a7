/*
 * Keeps a process-wide virtual millisecond count and one shared timer set. Advance is the only
 * writer of the count: it pulls the earliest timer due by its target, moves the count to that due
 * time and runs the timer on its window's UI thread, repeating until none is due before settling
 * on the target.
 */
#include "ui/virtual_clock.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

#include "platform/core/no_destructor.h"
#include "ui/window_core.h"
#include "ui/window_table.h"

namespace ui::virtual_clock {
namespace {

std::atomic<int64_t> g_now_ms{0};

}  // namespace

int64_t NowMs() { return g_now_ms.load(); }

TimerSet& Timers() {
  static platform::NoDestructor<TimerSet> timers(true);
  return *timers;
}

bool Advance(std::chrono::milliseconds by) {
  // One move at a time, so that two movers cannot interleave their timers.
  static std::mutex moving;
  std::lock_guard lock(moving);
  const int64_t now = g_now_ms.load();
  // Negative moves count as zero. For example, now 1000 and by 500 give 1500, unless that passes
  // kLatestTimerTimeMs.
  const int64_t target = now + std::clamp<int64_t>(by.count(), 0, kLatestTimerTimeMs - now);
  std::map<TimerKey, int> runs;
  while (true) {
    std::optional<std::pair<int64_t, TimerKey>> next = Timers().Next();
    if (!next || next->first > target) break;
    const int64_t due = next->first;
    const TimerKey key = next->second;
    // Past kMaxRunsPerAdvance runs in this move, the timer goes to SkipMissed with the target
    // instead of firing.
    if (++runs[key] > kMaxRunsPerAdvance) {
      Timers().SkipMissed(key, target);
      continue;
    }
    g_now_ms.store(std::max(g_now_ms.load(), due));
    std::shared_ptr<UiQueue> queue = window_table::QueueOf(key.window);
    if (queue == nullptr) {
      Timers().KillWindow(key.window);
      continue;
    }
    const bool taken = RunOnUiThread(
        queue,
        [key, due] {
          WindowCore* window = window_table::FindOnThisThread(key.window);
          if (window != nullptr && Timers().TakeDue(key, due)) window->FireTimer(key);
        },
        kUiThreadAnswerTime);
    // The count then stays at the last due time, not at the target.
    if (!taken) return false;
    // A timer whose window did not fire it (gone meanwhile) must not be found again.
    std::optional<std::pair<int64_t, TimerKey>> again = Timers().Next();
    if (again && again->second == key && again->first == due) Timers().Kill(key);
  }
  g_now_ms.store(target);
  return true;
}

}  // namespace ui::virtual_clock
