#include "ipc/shm_chunk_storage.h"

#include <atomic>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <mutex>
#include <string>

#include "ipc/report_line.h"
#include "ipc/spin_lock.h"

namespace ipc {
namespace {

constexpr uint8_t kNone = ShmChunkStorage::kChunks;  // cursor value of an empty free list
// Messages this long are written past the processor's caches. A stream of them goes round a few
// chunks, each refilled just after a receiver on another processor read it: plain stores would
// first fetch every line back from that processor's cache, which made a fill cost three times the
// receiver's copy.
constexpr size_t kStreamedFill = size_t{256} << 10;

uint8_t* Next(uint8_t* base) { return base; }
uint8_t& Cursor(uint8_t* base) { return base[32]; }
uint8_t& Prepared(uint8_t* base) { return base[33]; }
uint32_t* PoolLock(uint8_t* base) { return reinterpret_cast<uint32_t*>(base + 36); }
uint8_t* ChunkAt(uint8_t* base, int32_t id, uint32_t c) {
  return base + ShmChunkStorage::kHeaderSize + static_cast<size_t>(id) * c;
}
// The chunk's first 8 bytes as one word: holders in the low half, the generation in the high half.
std::atomic_ref<uint64_t> HeaderWord(uint8_t* chunk) {
  return std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t*>(chunk));
}
uint32_t HoldersOf(uint64_t word) { return static_cast<uint32_t>(word); }
uint32_t GenerationOf(uint64_t word) { return static_cast<uint32_t>(word >> 32); }
uint64_t MakeWord(uint32_t generation, uint32_t holders) { return uint64_t{generation} << 32 | holders; }

bool ValidId(int32_t id) { return id >= 0 && id < ShmChunkStorage::kChunks; }

bool AnyChunkReserved(uint8_t* base, size_t mapped, uint32_t c) {
  if (mapped < ShmChunkStorage::RegionSizeFor(c)) return false;
  for (int32_t id = 0; id < ShmChunkStorage::kChunks; ++id) {
    if (HoldersOf(HeaderWord(ChunkAt(base, id, c)).load()) != 0) return true;
  }
  return false;
}

}  // namespace

uint32_t ShmChunkStorage::ChunkSizeFor(uint64_t n) {
  uint64_t c = ((n + 7) / 1024 + 1) * 1024;
  return RegionSizeFor(c) > UINT32_MAX ? 0 : static_cast<uint32_t>(c);
}

uint8_t* ShmChunkStorage::Storage(uint32_t c) {
  {
    std::shared_lock read(table_lock_);
    auto it = table_.find(c);
    if (it != table_.end() && it->second->get()) return static_cast<uint8_t*>(it->second->get());
  }
  std::unique_lock write(table_lock_);
  auto& entry = table_[c];
  if (!entry) entry = std::make_unique<shm::Handle>();
  if (!entry->get()) {
    const uint64_t size = RegionSizeFor(c);
    entry->GetMem("__CHUNK_INFO__" + std::to_string(c), size, true, [c](const void* data, size_t mapped) {
      return AnyChunkReserved(static_cast<uint8_t*>(const_cast<void*>(data)), mapped, c);
    });
    if (!entry->acquired()) {
      ErrLine("[chunk_storages] chunk_shm.id_info_.acquire failed: chunk_size = %zd", static_cast<ssize_t>(c));
      return nullptr;
    }
    if (!entry->get() || entry->size() < size) {
      // A region made smaller than its chunk size needs would be overrun.
      ErrLine("[chunk_storages] chunk_shm.id_info_.get failed: chunk_size = %zd", static_cast<ssize_t>(c));
      entry->Close();
      return nullptr;
    }
  }
  return static_cast<uint8_t*>(entry->get());
}

ShmChunkStorage::Chunk ShmChunkStorage::Reserve(uint64_t n, uint32_t holders) {
  uint32_t c = ChunkSizeFor(n);
  uint8_t* base = c ? Storage(c) : nullptr;
  if (!base) return {};
  int32_t id = kNone;
  {
    SpinLock pool(PoolLock(base));
    std::lock_guard guard(pool);
    if (Prepared(base) == 0) {
      // Nobody reserved from this region yet, so every chunk is free.
      for (uint8_t i = 0; i < kChunks; ++i) Next(base)[i] = i + 1;
      Cursor(base) = 0;
      Prepared(base) = 1;
    }
    if (Cursor(base) < kNone) {
      id = Cursor(base);
      uint8_t next = Next(base)[id];
      Cursor(base) = next <= kNone ? next : kNone;
    }
  }
  if (!ValidId(id)) return {};
  uint8_t* chunk = ChunkAt(base, id, c);
  uint32_t generation = GenerationOf(HeaderWord(chunk).load()) + 1;
  HeaderWord(chunk).store(MakeWord(generation, holders));
  // Readers of the chunk's previous use see the new generation before any byte the sender writes.
  std::atomic_thread_fence(std::memory_order_release);
  return {id, generation, chunk + kPayloadOffset};
}

void ShmChunkStorage::Fill(const Chunk& chunk, const uint8_t* bytes, size_t n) {
#if defined(__SSE2__)
  if (n >= kStreamedFill) {
    // The stores below may pass earlier ones: the new generation must show first.
    _mm_sfence();
    uint8_t* to = chunk.payload;
    size_t i = (16 - reinterpret_cast<uintptr_t>(to) % 16) % 16;
    std::memcpy(to, bytes, i);
    for (; i + 64 <= n; i += 64) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i + 16));
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i + 32));
      const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i + 48));
      _mm_stream_si128(reinterpret_cast<__m128i*>(to + i), a);
      _mm_stream_si128(reinterpret_cast<__m128i*>(to + i + 16), b);
      _mm_stream_si128(reinterpret_cast<__m128i*>(to + i + 32), c);
      _mm_stream_si128(reinterpret_cast<__m128i*>(to + i + 48), d);
    }
    std::memcpy(to + i, bytes + i, n - i);
    // ...and every byte before the record that hands the chunk over.
    _mm_sfence();
    return;
  }
#endif
  std::memcpy(chunk.payload, bytes, n);
}

uint8_t* ShmChunkStorage::Find(int32_t id, uint64_t n) {
  if (!ValidId(id)) {
    ErrLine("[find_storage] id is invalid: id = %ld, size = %zd", static_cast<long>(id), static_cast<ssize_t>(n));
    return nullptr;
  }
  uint32_t c = ChunkSizeFor(n);
  uint8_t* base = c ? Storage(c) : nullptr;
  return base ? ChunkAt(base, id, c) + kPayloadOffset : nullptr;
}

bool ShmChunkStorage::PushFree(uint8_t* base, int32_t id) {
  SpinLock pool(PoolLock(base));
  std::lock_guard guard(pool);
  const bool was_empty = Cursor(base) >= kNone;
  Next(base)[id] = Cursor(base);
  Cursor(base) = static_cast<uint8_t>(id);
  return was_empty;
}

bool ShmChunkStorage::Held(int32_t id, uint64_t n, uint32_t generation, uint32_t among) {
  uint8_t* payload = ValidId(id) ? Find(id, n) : nullptr;
  if (!payload) return false;
  const uint64_t word = HeaderWord(payload - kPayloadOffset).load();
  return GenerationOf(word) == generation && (HoldersOf(word) & among) != 0;
}

bool ShmChunkStorage::CopyOut(int32_t id, uint64_t n, uint32_t generation, uint8_t* out) {
  uint8_t* payload = Find(id, n);
  if (!payload) return false;
  auto header = HeaderWord(payload - kPayloadOffset);
  if (GenerationOf(header.load(std::memory_order_acquire)) != generation) return false;
  std::memcpy(out, payload, n);
  std::atomic_thread_fence(std::memory_order_acquire);
  return GenerationOf(header.load(std::memory_order_relaxed)) == generation;
}

ShmChunkStorage::Recycled ShmChunkStorage::Recycle(int32_t id, uint64_t n, uint32_t seen, uint32_t own,
                                                    uint32_t generation) {
  if (!ValidId(id)) {
    ErrLine("[recycle_storage] id is invalid: id = %ld, size = %zd", static_cast<long>(id), static_cast<ssize_t>(n));
    return Recycled::kHeld;
  }
  uint32_t c = ChunkSizeFor(n);
  uint8_t* base = c ? Storage(c) : nullptr;
  if (!base) return Recycled::kHeld;
  auto header = HeaderWord(ChunkAt(base, id, c));
  uint64_t word = header.load();
  uint32_t k = 0;
  for (;;) {
    if (GenerationOf(word) != generation) return Recycled::kHeld;  // a later use of the chunk: not ours
    if (header.compare_exchange_weak(word, MakeWord(generation, HoldersOf(word) & seen & ~own))) break;
    YieldStep(k);
  }
  // Only the change from held to free returns the chunk, so it never enters the free list twice.
  if (HoldersOf(word) == 0 || (HoldersOf(word) & seen & ~own) != 0) return Recycled::kHeld;
  return PushFree(base, id) ? Recycled::kFreedIntoEmptyList : Recycled::kFreed;
}

void ShmChunkStorage::Release(int32_t id, int64_t n, uint32_t generation, uint32_t unread) {
  if (n <= 0 || n > INT32_MAX) {
    ErrLine("[clear_message] invalid msg size: %d", static_cast<int>(n));
    return;
  }
  if (!ValidId(id)) {
    ErrLine("[release_storage] id is invalid: id = %ld, size = %zd", static_cast<long>(id), static_cast<ssize_t>(n));
    return;
  }
  uint32_t c = ChunkSizeFor(static_cast<uint64_t>(n));
  uint8_t* base = c ? Storage(c) : nullptr;
  if (!base) return;
  auto header = HeaderWord(ChunkAt(base, id, c));
  uint64_t word = header.load();
  do {
    if (GenerationOf(word) != generation) return;
  } while (!header.compare_exchange_weak(word, MakeWord(generation, HoldersOf(word) & ~unread)));
  if (HoldersOf(word) != 0 && (HoldersOf(word) & ~unread) == 0) PushFree(base, id);
}

}  // namespace ipc
