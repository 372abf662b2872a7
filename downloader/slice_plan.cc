/*
 * Turns a size and a slicing policy into consecutive inclusive byte ranges. SliceLength picks the
 * length, and PlanSlices walks from byte 0, clipping the last range at the file's end.
 */
#include "downloader/slice_plan.h"

namespace shuttle {
namespace {

constexpr int64_t kSingleSliceLimit = 15728640;  // 15 MiB
constexpr int64_t kAutomaticSliceSize = 10485760;  // 10 MiB

int64_t SliceLength(int64_t file_size, int32_t policy, int64_t policy_value) {
  switch (policy) {
    case 0: return file_size > kSingleSliceLimit ? kAutomaticSliceSize : file_size;
    case 1: return policy_value;
    case 2: return policy_value < 1 ? 0 : file_size / policy_value;
    default: return 0;
  }
}

}  // namespace

std::vector<SliceRange> PlanSlices(int64_t file_size, bool accept_ranges, int32_t policy, int64_t policy_value) {
  if (file_size == -1 || !accept_ranges) return {{0, 0, -1}};
  const int64_t length = SliceLength(file_size, policy, policy_value);
  std::vector<SliceRange> ranges;
  if (length <= 0) return ranges;
  int64_t begin = 0;
  for (int32_t index = 1; begin < file_size; ++index) {
    // Example: 24 MiB under policy 0 gives a length of 10485760 and ends of 10485759, 20971519,
    // then 25165823 clipped.
    int64_t end = length >= file_size - begin ? file_size - 1 : begin + length - 1;
    // Policy 2's last range takes the remainder: 10 bytes in 3 ranges gives 0~2, 3~5 and 6~9.
    if (policy == 2 && index == policy_value) end = file_size - 1;
    ranges.push_back({index, begin, end});
    begin = end + 1;
  }
  return ranges;
}

}  // namespace shuttle
