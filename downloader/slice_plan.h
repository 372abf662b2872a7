// How a resource is cut into slices.
#pragma once

#include <cstdint>
#include <vector>

namespace shuttle {

struct SliceRange {
  int32_t index;
  int64_t begin;
  int64_t end;  // last byte; -1 for an open end
};

// The ranges of a fresh plan. Without a size (-1) or without range support: one open-ended range
// numbered 0. Otherwise ranges numbered from 1, cut by `policy`: 0 one range up to 15 MiB, 10 MiB
// ranges above; 1 ranges of `policy_value` bytes; 2 `policy_value` ranges, the last taking the
// remainder. No range at all when the policy gives no positive length (more ranges than bytes, an
// unknown policy).
std::vector<SliceRange> PlanSlices(int64_t file_size, bool accept_ranges, int32_t policy, int64_t policy_value);

}  // namespace shuttle
