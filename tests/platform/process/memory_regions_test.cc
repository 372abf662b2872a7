/*
 * Checks that smaps text becomes a list of regions with base, size, state, protection and type. It
 * also checks that querying the test's own process finds image memory and committed private
 * memory, while an empty handle yields no answer.
 */
#include "platform/process/memory_regions.h"

#include <unistd.h>

#include <gtest/gtest.h>

using namespace platform;

namespace {

TEST(ParseSmaps, RegionsByKindProtectionAndTouchedPages) {
  // Each mapping's header line is followed by its counters. The Size and VmFlags lines mixed in
  // leave the expectations untouched; only Rss and Swap bear on what counts as committed.
  const std::string smaps =
      "55f44d803000-55f44d805000 r--p 00000000 fe:00 247498   /usr/bin/prog\n"
      "Size:                  8 kB\n"
      "Rss:                   8 kB\n"
      "55f44d805000-55f44d80a000 r-xp 00002000 fe:00 247498   /usr/bin/prog\n"
      "Rss:                  20 kB\n"
      "55f44d80f000-55f44d811000 rw-p 0000b000 fe:00 247498   /usr/bin/prog\n"
      "Rss:                   4 kB\n"
      "Swap:                  4 kB\n"
      "55f44e000000-55f44e100000 rw-p 00000000 00:00 0        [heap]\n"
      "Rss:                 100 kB\n"
      "VmFlags: rd wr mr mw me ac\n"
      "7f0000000000-7f0000004000 ---p 00000000 00:00 0\n"
      "Rss:                   0 kB\n"
      "7f0000100000-7f0000200000 rw-s 00000000 00:05 1234     /dev/shm/x\n"
      "Rss:                1024 kB\n";
  std::vector<MemoryRegion> regions = ParseSmaps(smaps);
  // The heap spans 0x100000 bytes with 100 kB resident, so it splits into a committed 100 KiB
  // (0x19000) at its base and a reserved rest of 0x100000 - 0x19000 = 0xE7000 bytes. The writable
  // file mapping is expected committed in full, with 4 kB resident and 4 kB swapped.
  struct Want {
    uint64_t base, size;
    uint32_t state, protect, type;
  } want[] = {
      {0x55f44d803000, 0x2000, kMemCommit, kPageReadonly, kMemImage},
      {0x55f44d805000, 0x5000, kMemCommit, kPageExecuteRead, kMemImage},
      {0x55f44d80f000, 0x2000, kMemCommit, kPageWriteCopy, kMemImage},
      {0x55f44e000000, 100 * 1024, kMemCommit, kPageReadWrite, kMemPrivate},
      {0x55f44e000000 + 100 * 1024, 0x100000 - 100 * 1024, kMemReserve, kPageReadWrite, kMemPrivate},
      {0x7f0000000000, 0x4000, kMemReserve, kPageNoAccess, kMemPrivate},
      {0x7f0000100000, 0x100000, kMemCommit, kPageReadWrite, kMemMapped},
  };
  // Six mappings, with the heap split in two, give seven regions; the gaps between mappings get
  // none.
  ASSERT_EQ(regions.size(), std::size(want));
  for (size_t i = 0; i < regions.size(); ++i) {
    EXPECT_EQ(regions[i].base_address, want[i].base) << i;
    EXPECT_EQ(regions[i].region_size, want[i].size) << i;
    EXPECT_EQ(regions[i].state, want[i].state) << i;
    EXPECT_EQ(regions[i].protect, want[i].protect) << i;
    EXPECT_EQ(regions[i].type, want[i].type) << i;
  }
}

TEST(QueryMemoryRegions, OwnProcessAndNoProcess) {
  OpenProcessResult self = OpenProcess(static_cast<uint32_t>(::getpid()));
  ASSERT_EQ(self.error, 0u);
  std::optional<std::vector<MemoryRegion>> regions = QueryMemoryRegions(self.process);
  ASSERT_TRUE(regions.has_value());
  bool image = false, private_memory = false;
  for (const MemoryRegion& r : *regions) {
    image = image || r.type == kMemImage;
    private_memory = private_memory || (r.type == kMemPrivate && r.state == kMemCommit);
  }
  EXPECT_TRUE(image);
  EXPECT_TRUE(private_memory);
  // A default ProcessHandle names no process, so the query gives no list at all rather than an
  // empty one.
  EXPECT_FALSE(QueryMemoryRegions(ProcessHandle()).has_value());
}

}  // namespace
