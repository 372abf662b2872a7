// A manual-reset event shared by a download's threads: once set it stays set, and wakes every
// waiter, until it is reset. Timed waits run on base::CurrentClock(), so tests move them with a
// fake clock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace shuttle {

class Event {
 public:
  explicit Event(bool initially_set = false) : flag_(initially_set) {}
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void set();
  void reset();
  bool test() const;
  // Waits until the event is set or `milliseconds` have passed; gives whether it is set.
  bool wait(int64_t milliseconds) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable signal_;
  bool flag_;
};

}  // namespace shuttle
