// The arithmetic of the download stage's progress: the percent shown for a package, the overall
// figure published for the run, and the process-wide limit of one published figure per 500 ms.
#pragma once

#include <cstdint>
#include <mutex>

namespace impl {

// The package's percent with the stall bonus added, unless that would pass 98.
double ShownPercent(double stall_bonus, double percent);

struct OverallProgress {
  uint64_t bytes = 0;     // bytes of the run done, the current package's share included
  double fraction = 0;    // of all the run's bytes, 0 to 1
};

// `percent` (0 to 100) of the current package of `size` bytes, after `finished` bytes of packages
// already done, out of `total`. A run of no bytes counts as done.
OverallProgress ComputeOverallProgress(double percent, uint64_t size, uint64_t finished, uint64_t total);

// The progress a run shows never goes back, though the figures behind it may: a slice's unfinished
// data dropped, an attempt resumed from an index written seconds before, a package given up, the
// stall bonus falling away near the end.
class HighestProgress {
 public:
  // `progress`, or the highest figure raised before when that is more.
  OverallProgress Raise(OverallProgress progress);

 private:
  std::mutex mutex_;
  OverallProgress highest_;
};

// True when a progress figure may be published now: the first call of the process only starts
// the clock, and then at most one call per 500 ms of the base clock's wall time is let through
// (and the first after the wall time went back).
bool TakeProgressPublishTurn();

}  // namespace impl
