/*
 * Tests PlanSlices, which turns a file size, range support, a policy and its value into numbered
 * byte ranges. Plan flattens the ranges into tuples so a whole plan compares in one expectation.
 * Unknown sizes and servers without range support give one open-ended slice; zero or impossible
 * values give an empty plan.
 */
#include "downloader/slice_plan.h"

#include <gtest/gtest.h>

#include <tuple>

namespace {

using Ranges = std::vector<std::tuple<int32_t, int64_t, int64_t>>;

Ranges Plan(int64_t size, bool ranges, int32_t policy, int64_t value) {
  Ranges out;
  for (const shuttle::SliceRange& r : shuttle::PlanSlices(size, ranges, policy, value)) {
    out.emplace_back(r.index, r.begin, r.end);
  }
  return out;
}

// Under policy 0, up to 15 MiB stays one slice. Above that, slices are 10 MiB and the last takes
// the rest: 15 MiB + 1 gives 10 MiB and 5 MiB + 1. Under policy 2, the remainder goes to the last
// slice: 10 bytes in 3 slices gives 3, 3 and 4.
TEST(SlicePlan, SizesPoliciesAndBoundaries) {
  constexpr int64_t MiB = 1048576;
  struct Case {
    const char* name;
    int64_t size;
    bool ranges;
    int32_t policy;
    int64_t value;
    Ranges want;
  } cases[] = {
      {"one byte", 1, true, 0, 0, {{1, 0, 0}}},
      {"15 MiB is one slice", 15 * MiB, true, 0, 0, {{1, 0, 15 * MiB - 1}}},
      {"15 MiB + 1 is two", 15 * MiB + 1, true, 0, 0, {{1, 0, 10 * MiB - 1}, {2, 10 * MiB, 15 * MiB}}},
      {"20 MiB is two whole ones", 20 * MiB, true, 0, 0, {{1, 0, 10 * MiB - 1}, {2, 10 * MiB, 20 * MiB - 1}}},
      {"25 MiB is three",
       25 * MiB,
       true,
       0,
       0,
       {{1, 0, 10 * MiB - 1}, {2, 10 * MiB, 20 * MiB - 1}, {3, 20 * MiB, 26214399}}},
      {"no size", -1, true, 0, 0, {{0, 0, -1}}},
      {"no ranges", 25 * MiB, false, 0, 0, {{0, 0, -1}}},
      {"no size, fixed count", -1, true, 2, 3, {{0, 0, -1}}},
      {"fixed size", 10, true, 1, 4, {{1, 0, 3}, {2, 4, 7}, {3, 8, 9}}},
      {"fixed size larger than the file", 10, true, 1, 1000, {{1, 0, 9}}},
      {"fixed size 0", 10, true, 1, 0, {}},
      {"fixed count, remainder to the last", 10, true, 2, 3, {{1, 0, 2}, {2, 3, 5}, {3, 6, 9}}},
      {"fixed count of one", 10, true, 2, 1, {{1, 0, 9}}},
      {"fixed count as many as bytes", 4, true, 2, 4, {{1, 0, 0}, {2, 1, 1}, {3, 2, 2}, {4, 3, 3}}},
      {"fixed count 0", 10, true, 2, 0, {}},
      {"more slices than bytes", 10, true, 2, 11, {}},
      {"unknown policy", 10, true, 3, 2, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Plan(c.size, c.ranges, c.policy, c.value), c.want) << c.name;
}

TEST(SlicePlan, AHugeFixedSizeDoesNotOverflow) {
  // With a slice size of INT64_MAX, the expected plan is one slice covering the whole file.
  EXPECT_EQ(Plan(100, true, 1, INT64_MAX), (Ranges{{1, 0, 99}}));
}

}  // namespace
