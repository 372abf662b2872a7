// Chunks of shared memory for long messages: one region per chunk size, 32 chunks each, shared by
// every channel of every process. A sender copies a message into a chunk and passes only its id;
// each receiver gives the chunk back when it is done.
//
// Region "__CHUNK_INFO__" + chunk size (always global), 40 + 32 x size bytes, little-endian:
//   0   next[32]  free-list links        32 cursor: free-list head, 32 = none free
//   33  prepared                         36 u32 pool lock (a SpinLock over next, cursor, prepared)
//   40 + id x size: chunk id: u32 holders (receiver bits), u32 generation (counts the chunk's
//   reservations, so a reference to an earlier use of the chunk is told apart), then the payload.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>

#include "ipc/shm_memory.h"

namespace ipc {

class ShmChunkStorage {
 public:
  static constexpr int32_t kChunks = 32;
  static constexpr uint32_t kHeaderSize = 40;
  static constexpr uint32_t kPayloadOffset = 8;

  // The chunk size for a message of n bytes: a multiple of 1024, at least n + 8; 0 when its region
  // would not fit in 32 bits.
  static uint32_t ChunkSizeFor(uint64_t n);
  static uint64_t RegionSizeFor(uint64_t chunk_size) { return kHeaderSize + kChunks * chunk_size; }


  struct Chunk {
    int32_t id = -1;
    uint32_t generation = 0;
    uint8_t* payload = nullptr;
  };
  // Takes the head of the free list for a message of n bytes and marks it held by `holders`.
  Chunk Reserve(uint64_t n, uint32_t holders);
  // Writes the message into a reserved chunk. A receiver of the chunk's previous use (freed under
  // it by a forced push) may still be copying it: as in a sequence lock, the generation, written
  // before these bytes and read again after that copy, tells the copy apart. The bytes go by the
  // fastest copy there is, both ways, which is what long messages cost; a long one past the caches.
  static void Fill(const Chunk& chunk, const uint8_t* bytes, size_t n);
  // The payload of chunk `id` for a message of n bytes, or null.
  uint8_t* Find(int32_t id, uint64_t n);
  // Copies the n-byte message out of chunk `id`; false when the chunk is missing or no longer holds
  // the reservation `generation` (it was freed and taken again), before or during the copy.
  bool CopyOut(int32_t id, uint64_t n, uint32_t generation, uint8_t* out);
  // Whether chunk `id` (for an n-byte message) still holds the reservation `generation` for one of
  // the receivers `among`.
  bool Held(int32_t id, uint64_t n, uint32_t generation, uint32_t among);
  enum class Recycled { kHeld, kFreed, kFreedIntoEmptyList };
  // A receiver gives the chunk back: its own bit, and the bits missing from the connections it saw
  // when it took the message, leave the holders; the chunk is free when none is left.
  Recycled Recycle(int32_t id, uint64_t n, uint32_t seen, uint32_t own, uint32_t generation);
  // The record that carried the chunk (n = 64 + the record's remain) was overwritten before the
  // receivers of `unread` read it: they leave the holders; the chunk is free when none is left.
  void Release(int32_t id, int64_t n, uint32_t generation, uint32_t unread);

 private:
  // The mapped region of chunk size c, or null (then the next use tries again). A region outlives
  // its last holder while any of its chunks is reserved: a message in flight outlives its sender.
  uint8_t* Storage(uint32_t c);
  // Returns whether the list was empty.
  bool PushFree(uint8_t* base, int32_t id);

  std::shared_mutex table_lock_;
  std::map<uint32_t, std::unique_ptr<shm::Handle>> table_;
};

}  // namespace ipc
