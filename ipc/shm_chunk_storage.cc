#include "ipc/shm_chunk_storage.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "ipc/report_line.h"
#include "ipc/spin_lock.h"

namespace ipc {
namespace {

constexpr uint8_t kNone = ShmChunkStorage::kChunks;  // cursor value of an empty free list

uint8_t* Next(uint8_t* base) { return base; }
uint8_t& Cursor(uint8_t* base) { return base[32]; }
uint8_t& Prepared(uint8_t* base) { return base[33]; }
uint32_t* PoolLock(uint8_t* base) { return reinterpret_cast<uint32_t*>(base + 36); }
uint8_t* ChunkAt(uint8_t* base, int32_t id, uint32_t c) {
  return base + ShmChunkStorage::kHeaderSize + static_cast<size_t>(id) * c;
}
std::atomic_ref<uint32_t> Holders(uint8_t* chunk) { return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(chunk)); }

bool ValidId(int32_t id) { return id >= 0 && id < ShmChunkStorage::kChunks; }

}  // namespace

uint32_t ShmChunkStorage::ChunkSizeFor(uint64_t n) {
  uint64_t c = ((n + 7) / 1024 + 1) * 1024;
  return RegionSizeFor(c) > UINT32_MAX ? 0 : static_cast<uint32_t>(c);
}

ShmChunkStorage& ShmChunkStorage::Process() {
  static ShmChunkStorage* storage = new ShmChunkStorage();  // lives until the process ends
  return *storage;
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
    entry->GetMem("__CHUNK_INFO__" + std::to_string(c), size, true);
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
  Holders(chunk).store(holders);
  return {id, chunk + kPayloadOffset};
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

void ShmChunkStorage::PushFree(uint8_t* base, int32_t id) {
  SpinLock pool(PoolLock(base));
  std::lock_guard guard(pool);
  Next(base)[id] = Cursor(base);
  Cursor(base) = static_cast<uint8_t>(id);
}

void ShmChunkStorage::Recycle(int32_t id, uint64_t n, uint32_t seen, uint32_t own) {
  if (!ValidId(id)) {
    ErrLine("[recycle_storage] id is invalid: id = %ld, size = %zd", static_cast<long>(id), static_cast<ssize_t>(n));
    return;
  }
  uint32_t c = ChunkSizeFor(n);
  uint8_t* base = c ? Storage(c) : nullptr;
  if (!base) return;
  auto holders = Holders(ChunkAt(base, id, c));
  uint32_t h = holders.load();
  uint32_t k = 0;
  while (!holders.compare_exchange_weak(h, h & seen & ~own)) YieldStep(k);
  // Only the change from held to free returns the chunk, so it never enters the free list twice.
  if (h != 0 && (h & seen & ~own) == 0) PushFree(base, id);
}

void ShmChunkStorage::Release(int32_t id, int64_t n) {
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
  if (Holders(ChunkAt(base, id, c)).exchange(0) != 0) PushFree(base, id);
}

}  // namespace ipc
