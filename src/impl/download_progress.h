// The arithmetic of the download stage's progress: the percent shown for a package, the overall
// figure published for the run, and the process-wide limit of one published figure per 500 ms.
#pragma once

#include <cstdint>

// The package's percent with the stall bonus added, unless that would pass 98.
double ShownPercent(double stall_bonus, double percent);

struct OverallProgress {
  uint64_t bytes = 0;     // bytes of the run done, the current package's share included
  double fraction = 0;    // of all the run's bytes, 0 to 1
};

// `percent` (0 to 100) of the current package of `size` bytes, after `finished` bytes of packages
// already done, out of `total`. A run of no bytes counts as done.
OverallProgress ComputeOverallProgress(double percent, uint64_t size, uint64_t finished, uint64_t total);

// True when a progress figure may be published now: the first call of the process only starts
// the clock, and then at most one call per 500 ms of the base clock's wall time is let through
// (and the first after the wall time went back).
bool TakeProgressPublishTurn();
