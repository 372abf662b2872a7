/*
 * Tests the shared chunk storage, where a message too long for a ring record is put in a chunk of
 * a region shared by the whole machine, with one region per chunk size. Each chunk carries a
 * holder bitmask, read at the payload minus kPayloadOffset, and a generation, read four bytes
 * before the payload. Reserve takes a chunk from a free list. Release and Recycle clear holder
 * bits, and only the last bit cleared puts the chunk back. Find and CopyOut reach a chunk by id
 * from another process, with CopyOut also checking the generation.
 */
#include "ipc/shm_chunk_storage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>
#include <nlohmann/json.hpp>

#include "ipc/shm_waiter.h"
#include "platform/objects/shared_memory.h"
#include "tests/ipc/ipc_test_util.h"
#include "tests/platform/objects/shm_files.h"
#include "tests/support/child_process.h"
#include "tests/support/opened_objects.h"
#include "tests/support/temp_machine_root.h"

using namespace ipc;
using ipc_test::LiveObjects;
using ipc_test::Objects;
using ipc_test::PageSize;
using testing_support::ChildProcess;
using testing_support::Opened;
using testing_support::ShmFilesOfRoot;
using testing_support::TempMachineRoot;

namespace {

// The holder bitmask that Reserve set from its second argument and that Release and Recycle clear
// bit by bit.
uint32_t HoldersOf(uint8_t* payload) { return *reinterpret_cast<uint32_t*>(payload - ShmChunkStorage::kPayloadOffset); }

// Reserves until the storage has nothing left; returns the chunks in the order they came.
std::vector<ShmChunkStorage::Chunk> ReserveAll(ShmChunkStorage& storage, uint64_t n) {
  std::vector<ShmChunkStorage::Chunk> chunks;
  // The assignment in the condition ends the loop at the first Reserve with a null payload, which
  // is what the storage gives once its 32 chunks are taken.
  for (ShmChunkStorage::Chunk c; (c = storage.Reserve(n, 1)).payload;) chunks.push_back(c);
  return chunks;
}

std::vector<int32_t> Ids(const std::vector<ShmChunkStorage::Chunk>& chunks) {
  std::vector<int32_t> ids;
  for (const auto& c : chunks) ids.push_back(c.id);
  return ids;
}

}  // namespace

TEST(ShmChunkStorage, ChunkSizes) {
  struct Case {
    uint64_t n;
    uint32_t chunk;
  };
  // The cases show n plus 8 rounded up to a multiple of 1024: 1016 + 8 fits 1024, while 1017 + 8
  // needs 2048. The largest chunk, 134216704, gives a region of 32 × 134216704 + 40 bytes, under
  // 2^32. The next size up, 134217728, would make 32 chunks alone reach 2^32, so 0 means refused.
  const Case cases[] = {{1, 1024},      {65, 1024},       {1016, 1024},          {1017, 2048},
                        {2040, 2048},   {2041, 3072},     {1 << 20, 1049600},    {134216696, 134216704},
                        {134216697, 0}, {uint64_t{1} << 32, 0}};
  for (const auto& c : cases) EXPECT_EQ(ShmChunkStorage::ChunkSizeFor(c.n), c.chunk) << c.n;
  // 32 chunks of 1024 bytes make 32768; the region holds 40 bytes beyond them.
  EXPECT_EQ(ShmChunkStorage::RegionSizeFor(1024), 32808u);
}

TEST(ShmChunkStorage, OneGlobalRegionPerChunkSize) {
  TempMachineRoot root;
  ShmChunkStorage storage;
  ShmChunkStorage::Chunk small = storage.Reserve(65, 1);
  ShmChunkStorage::Chunk same = storage.Reserve(1016, 1);
  ShmChunkStorage::Chunk larger = storage.Reserve(1017, 1);
  ASSERT_TRUE(small.payload && same.payload && larger.payload);
  EXPECT_EQ(same.payload - small.payload, 1024) << "chunks 0 and 1 of the 1024-byte storage";
  EXPECT_EQ(larger.id, 0);
  EXPECT_EQ(LiveObjects(), (Objects{{"mapping", "Global\\__IPC_SHM____CHUNK_INFO__1024"},
                                    {"mapping", "Global\\__IPC_SHM____CHUNK_INFO__2048"}}));
  platform::SharedMemory region = Opened(platform::SharedMemory::Open(u"Global\\__IPC_SHM____CHUNK_INFO__1024"));
  // The mapping is the region size rounded up to whole pages.
  EXPECT_EQ(region.size(), (32808 + PageSize() - 1) / PageSize() * PageSize());
  // Chunks 0 and 1 were taken from the 1024-byte region, so the free list now starts at 2.
  EXPECT_EQ(static_cast<uint8_t*>(region.data())[32], 2) << "the free list's head";
  EXPECT_EQ(static_cast<uint8_t*>(region.data())[33], 1) << "prepared";

  ipc_test::Captured err(ipc_test::Captured::kStderr);
  // No region is made or logged for a refused size, so the object count stays at two.
  EXPECT_EQ(storage.Reserve(uint64_t{1} << 32, 1).payload, nullptr) << "a region past 32 bits is refused";
  EXPECT_EQ(err.Take(), "");
  EXPECT_EQ(LiveObjects().size(), 2u);
}

TEST(ShmChunkStorage, ThirtyTwoChunksThenNoneAndRecycledOnesFirst) {
  TempMachineRoot root;
  ShmChunkStorage storage;
  std::vector<int32_t> expected(32);
  for (int i = 0; i < 32; ++i) expected[i] = i;
  std::vector<ShmChunkStorage::Chunk> all = ReserveAll(storage, 100);
  EXPECT_EQ(Ids(all), expected) << "a fresh region hands out 0, 1, ... 31, then nothing";
  // Seen mask 1 and own bit 1 clear the only holder, so each of these two chunks goes back on the
  // free list.
  storage.Recycle(7, 100, 1, 1, all[7].generation);
  storage.Recycle(3, 100, 1, 1, all[3].generation);
  std::vector<ShmChunkStorage::Chunk> again = ReserveAll(storage, 100);
  EXPECT_EQ(Ids(again), (std::vector<int32_t>{3, 7})) << "the last chunk given back comes first";
  EXPECT_EQ(again[0].generation, all[3].generation + 1) << "each reservation is a new generation";
}

TEST(ShmChunkStorage, FreedOnlyWhenTheLastHolderInAnotherProcessRecycles) {
  TempMachineRoot root;
  ShmChunkStorage storage;
  // Two holders, bits 0b001 and 0b010, as for a message sent to two receivers.
  ShmChunkStorage::Chunk chunk = storage.Reserve(300, 0b011);
  ASSERT_EQ(chunk.id, 0);
  std::memset(chunk.payload, 'm', 300);
  auto receiver = ChildProcess::Fork([id = chunk.id, generation = chunk.generation](int) {
    ShmChunkStorage theirs;
    uint8_t* payload = theirs.Find(id, 300);
    if (!payload || payload[0] != 'm' || payload[299] != 'm') return 2;
    // The child is holder 0b010 and drops only its own bit, so bit 0b001 keeps the chunk reserved
    // after the child exits.
    theirs.Recycle(id, 300, 0b011, 0b010, generation);
    return 0;
  });
  ASSERT_EQ(receiver->Wait(), 0);
  EXPECT_EQ(HoldersOf(chunk.payload), 0b001u);
  EXPECT_EQ(storage.Reserve(300, 1).id, 1) << "still held by the first receiver";
  storage.Recycle(chunk.id, 300, 0b011, 0b001, chunk.generation);
  EXPECT_EQ(storage.Reserve(300, 1).id, 0);

  // A receiver that disconnected before the message was taken (missing from `seen`) holds nothing.
  ShmChunkStorage::Chunk three = storage.Reserve(300, 0b111);
  // The seen mask 0b011 lacks 0b100, so that bit is cleared along with the caller's 0b001. Only
  // 0b010 is left, as the next check shows.
  storage.Recycle(three.id, 300, 0b011, 0b001, three.generation);
  EXPECT_EQ(HoldersOf(three.payload), 0b010u);
  storage.Recycle(three.id, 300, 0b011, 0b010, three.generation);
  EXPECT_EQ(storage.Reserve(300, 1).id, three.id);
}

TEST(ShmChunkStorage, AChunkEntersTheFreeListOnce) {
  TempMachineRoot root;
  ShmChunkStorage storage;
  // Two receivers hold the chunk; the record is overwritten before receiver 0b10 read it, while
  // receiver 0b01 gives it back before or after the overwrite.
  for (bool release_first : {true, false}) {
    SCOPED_TRACE(release_first ? "release, then recycle" : "recycle, then release");
    ShmChunkStorage::Chunk chunk = storage.Reserve(500, 0b11);
    // Release drops one holder bit, for a holder whose record was overwritten before it read it.
    if (release_first) storage.Release(chunk.id, 500, chunk.generation, 0b10);
    EXPECT_EQ(HoldersOf(chunk.payload), release_first ? 0b01u : 0b11u) << "a holder still reading keeps it";
    storage.Recycle(chunk.id, 500, 0b11, 0b01, chunk.generation);
    if (!release_first) storage.Release(chunk.id, 500, chunk.generation, 0b10);
    EXPECT_EQ(HoldersOf(chunk.payload), 0u);
    // The bit is already clear, so the chunk must not enter the free list a second time. The count
    // of 1 below checks this.
    storage.Release(chunk.id, 500, chunk.generation, 0b10);  // late and repeated: nothing more
    std::vector<int32_t> ids = Ids(ReserveAll(storage, 500));
    EXPECT_EQ(std::count(ids.begin(), ids.end(), chunk.id), 1);
    EXPECT_EQ(ids.size(), 32u);
    // Generation 0 matches no reservation, so nothing is freed and the next ReserveAll finds the
    // region still full.
    for (int32_t id : ids) storage.Release(id, 500, 0, 1);  // wrong generation: ignored
    EXPECT_TRUE(ReserveAll(storage, 500).empty());
    for (int32_t id : ids) {
      // Reads each chunk's current generation so that this Recycle matches and empties the region
      // for the next loop pass.
      uint32_t generation = *reinterpret_cast<uint32_t*>(storage.Find(id, 500) - 4);
      storage.Recycle(id, 500, 1, 1, generation);
    }
  }
}

TEST(ShmChunkStorage, ACopyOutNoticesAChunkTakenAgain) {
  TempMachineRoot root;
  ShmChunkStorage storage;
  ShmChunkStorage::Chunk chunk = storage.Reserve(100, 0b1);
  std::memset(chunk.payload, 'a', 100);
  uint8_t out[100];
  EXPECT_TRUE(storage.CopyOut(chunk.id, 100, chunk.generation, out));
  EXPECT_EQ(out[99], 'a');
  storage.Release(chunk.id, 100, chunk.generation, 0b1);
  ShmChunkStorage::Chunk reused = storage.Reserve(100, 0b1);
  ASSERT_EQ(reused.id, chunk.id);
  // The chunk id is the same, but the generation was raised by the new Reserve, so the stale
  // reference fails.
  EXPECT_FALSE(storage.CopyOut(chunk.id, 100, chunk.generation, out)) << "a reference to the earlier use";
  // Ids run from 0 to 31, so 32 is refused even with a live generation.
  EXPECT_FALSE(storage.CopyOut(32, 100, reused.generation, out));
}

// Long messages are written by a copy of their own: every byte arrives, from a source at any
// alignment, and nothing past the message nor the chunk's header is touched.
TEST(ShmChunkStorage, AFillCarriesEveryByteAndNoMore) {
  TempMachineRoot root;
  ShmChunkStorage storage;
  // Sizes below, at and just past 256 KiB, and past 1 MiB, to reach each copy path the fill may
  // take.
  for (size_t n : {size_t{1000}, size_t{256} << 10, (size_t{256} << 10) + 1, (size_t{1} << 20) + 37}) {
    SCOPED_TRACE(n);
    ShmChunkStorage::Chunk chunk = storage.Reserve(n, 0b1);
    ASSERT_NE(chunk.payload, nullptr);
    const size_t room = ShmChunkStorage::ChunkSizeFor(n) - ShmChunkStorage::kPayloadOffset;
    std::memset(chunk.payload, 0xEE, room);
    // Three extra bytes so the source starts off alignment at +3.
    std::vector<uint8_t> source(n + 3);
    for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 7 + (i >> 10));
    ShmChunkStorage::Fill(chunk, source.data() + 3, n);

    std::vector<uint8_t> out(n);
    ASSERT_TRUE(storage.CopyOut(chunk.id, n, chunk.generation, out.data()));
    EXPECT_TRUE(std::equal(out.begin(), out.end(), source.begin() + 3));
    // Every byte between the message end and the chunk end still holds the 0xEE fill, so the copy
    // wrote nothing past n.
    EXPECT_EQ(std::count(chunk.payload + n, chunk.payload + room, 0xEE), static_cast<std::ptrdiff_t>(room - n));
    // The fill left the holder mask in the chunk header as Reserve set it.
    EXPECT_EQ(HoldersOf(chunk.payload), 0b1u);
    storage.Release(chunk.id, static_cast<int64_t>(n), chunk.generation, 0b1);
  }
}

TEST(ShmChunkStorage, IdsAndSizesFromSharedMemoryAreChecked) {
  TempMachineRoot root;
  ShmChunkStorage storage;
  ShmChunkStorage::Chunk held = storage.Reserve(100, 1);
  ASSERT_EQ(held.id, 0);
  ipc_test::Captured err(ipc_test::Captured::kStderr);
  EXPECT_EQ(storage.Find(32, 100), nullptr);
  EXPECT_EQ(storage.Find(-1, 100), nullptr);
  storage.Recycle(32, 100, 1, 1, held.generation);
  storage.Release(-1, 100, held.generation, 1);
  // Size 0 and 2^31 fail the size check. The log shows the second as -2147483648, a signed 32-bit
  // value.
  storage.Release(0, 0, held.generation, 1);
  storage.Release(0, int64_t{1} << 31, held.generation, 1);
  EXPECT_EQ(err.Take(),
            "[find_storage] id is invalid: id = 32, size = 100\n"
            "[find_storage] id is invalid: id = -1, size = 100\n"
            "[recycle_storage] id is invalid: id = 32, size = 100\n"
            "[release_storage] id is invalid: id = -1, size = 100\n"
            "[clear_message] invalid msg size: 0\n"
            "[clear_message] invalid msg size: -2147483648\n");
  // Every bad call above was refused before it touched a holder bit, so chunk 0 stays reserved and
  // the next Reserve gets id 1.
  EXPECT_EQ(HoldersOf(held.payload), 1u) << "nothing was freed";
  EXPECT_EQ(storage.Reserve(100, 1).id, 1);

  // A region its creator made too small for its chunk size is not used.
  platform::SharedMemory small = Opened(platform::SharedMemory::Create(u"Global\\__IPC_SHM____CHUNK_INFO__2048", 4096));
  ipc_test::Captured err2(ipc_test::Captured::kStderr);
  EXPECT_EQ(storage.Reserve(1500, 1).payload, nullptr);
  EXPECT_EQ(storage.Find(0, 1500), nullptr);
  EXPECT_EQ(err2.Take(),
            "[chunk_storages] chunk_shm.id_info_.get failed: chunk_size = 2048\n"
            "[chunk_storages] chunk_shm.id_info_.get failed: chunk_size = 2048\n");
}

TEST(ShmChunkStorage, AProcessThatIsNotElevatedUsesButCannotCreateARegion) {
  TempMachineRoot root;
  // Without elevation the storage can open a region but not create one, so this first Reserve
  // fails and leaves no object behind.
  root.DescribeMachine({{"elevated", false}});
  ShmChunkStorage user;
  ipc_test::Captured err(ipc_test::Captured::kStderr);
  EXPECT_EQ(user.Reserve(100, 1).payload, nullptr);
  EXPECT_EQ(err.Take(),
            "fail CreateFileMapping/OpenFileMapping[5]: __CHUNK_INFO__1024\n"
            "fail get_mem: invalid id (null)\n"
            "[chunk_storages] chunk_shm.id_info_.acquire failed: chunk_size = 1024\n");
  EXPECT_TRUE(LiveObjects().empty());
  root.DescribeMachine({{"elevated", true}});
  ShmChunkStorage elevated;
  EXPECT_EQ(elevated.Reserve(100, 1).id, 0);
  root.DescribeMachine({{"elevated", false}});
  // The failed attempt was not kept: this user now opens the region the elevated storage created,
  // where chunk 0 is taken.
  EXPECT_EQ(user.Reserve(100, 1).id, 1) << "the next use tries again and opens the live region";
}

TEST(ShmChunkStorage, AThousandCyclesLeaveNoSharedMemoryBehind) {
  TempMachineRoot root;
  for (int i = 0; i < 1000; ++i) {
    ShmChunkStorage storage;
    ShmWaiter waiter;
    ASSERT_TRUE(waiter.Open("__RD_CONN__cycle"));
    ShmChunkStorage::Chunk chunk = storage.Reserve(2000, 1);
    // Id 0 and generation 1 show the last cycle's region was gone once its storage was destroyed
    // and the chunk recycled.
    ASSERT_EQ(chunk.id, 0) << "each cycle's region is fresh: " << i;
    ASSERT_EQ(chunk.generation, 1u);
    storage.Recycle(chunk.id, 2000, 1, 1, chunk.generation);
  }
  EXPECT_EQ(ShmFilesOfRoot().size(), 0u);
  EXPECT_TRUE(LiveObjects().empty());

  // A chunk still reserved (a message in flight) keeps its region past its last holder: the next
  // user takes it as it is, and the sweep removes it once nobody in the root holds anything.
  ShmChunkStorage::Chunk left = ShmChunkStorage().Reserve(2000, 1);
  EXPECT_EQ(left.id, 0);
  EXPECT_EQ(ShmChunkStorage().Reserve(2000, 1).id, 1);
  EXPECT_EQ(ShmFilesOfRoot().size(), 1u);
  // Nobody in the root holds the region any more, so the sweep removes exactly one object.
  EXPECT_EQ(platform::RemoveDeadObjects(), 1);
  EXPECT_EQ(ShmFilesOfRoot().size(), 0u);
}
