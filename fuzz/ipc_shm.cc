// The shared memory of an IPC channel as any process of the desktop user may write it: the queue
// region (header, slots, records, read words, commit flags), the chunk regions, the message counter
// and the connection-id counter, overwritten with arbitrary bytes between the channel's own sends,
// receives, reconnections and reopenings. Whatever the memory holds, a receiver must neither read nor write outside it, nor
// allocate without bound, nor loop; when nothing was overwritten, every message it delivers must
// be one that was sent, whole.
//
// Input: a program of operations (FuzzedDataProvider): raw writes, receives, sends, reconnects.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/support/machine_root.h"
#include "ipc/shm_channel.h"
#include "ipc/shm_chunk_storage.h"
#include "ipc/shm_memory.h"
#include "ipc/shm_process_state.h"
#include "ipc/shm_queue.h"

namespace {

constexpr char kChannel[] = "fuzz";
constexpr int kOperations = 64;
constexpr size_t kLargestMessage = 4088;  // chunk sizes 1024 to 4096: four regions to reset per run
constexpr uint32_t kChunkClasses = 4;

enum Operation : uint8_t {
  kWriteQueue,
  kWriteChunks,
  kWriteCounter,
  kReceive,
  kSend,
  kReconnect,
  kReopen,
  kOperationCount
};

// The chunk regions of the sizes the sends use, mapped for the process's life. Each run starts
// with them empty, as a fresh machine would.
std::vector<ipc::shm::Handle>& ChunkRegions() {
  static std::vector<ipc::shm::Handle> regions = [] {
    std::vector<ipc::shm::Handle> made(kChunkClasses);
    for (uint32_t i = 0; i < kChunkClasses; ++i) {
      const uint32_t c = 1024 * (i + 1);
      if (!made[i].GetMem("__CHUNK_INFO__" + std::to_string(c), ipc::ShmChunkStorage::RegionSizeFor(c), true)) {
        std::abort();
      }
    }
    return made;
  }();
  return regions;
}

// The machine's connection-id counter, which the channels of this process hold for its life. Each
// run starts it at the same value, so that a run does the same thing every time.
ipc::shm::Handle& ConnectionCounter() {
  static ipc::shm::Handle counter = [] {
    ipc::ShmProcessState::ForCurrentRoot().NextConnectionId();  // makes it
    ipc::shm::Handle held;
    if (!held.OpenExisting("__CA_CONN__", true)) std::abort();
    return held;
  }();
  return counter;
}

// A lock word left holding a live process's id blocks every other process, as a lock of that
// process would: lock words are not the subject here, so raw writes leave them free.
void FreeLockWords(ipc::shm::Handle& queue) {
  std::memset(static_cast<uint8_t*>(queue.get()) + 4, 0, 4);
  for (ipc::shm::Handle& region : ChunkRegions()) std::memset(static_cast<uint8_t*>(region.get()) + 36, 0, 4);
}

void RawWrite(FuzzedDataProvider& input, void* base, size_t size) {
  const size_t offset = input.ConsumeIntegralInRange<size_t>(0, size - 1);
  const std::vector<uint8_t> bytes = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(1, 96));
  if (bytes.empty()) return;
  std::memcpy(static_cast<uint8_t*>(base) + offset, bytes.data(), std::min(bytes.size(), size - offset));
}

// Messages of this run: a per-run mark that no raw write can know, the message's number, filler.
std::string MakeMessage(uint64_t mark, uint32_t number, size_t size) {
  std::string text(size, '\0');
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + number) % 26);
  std::memcpy(text.data(), &mark, std::min(size, sizeof mark));
  if (size > sizeof mark) std::memcpy(text.data() + sizeof mark, &number, std::min(size - sizeof mark, sizeof number));
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::MachineRoot();
  for (ipc::shm::Handle& region : ChunkRegions()) std::memset(region.get(), 0, region.size());

  std::memset(ConnectionCounter().get(), 0, sizeof(uint32_t));
  ipc::ShmChannel receiver;
  receiver.Open(kChannel, true);
  ipc::ShmChannel sender;
  sender.Open(kChannel, true);
  if (!receiver.Connect(ipc::ShmChannel::kReceiver) || !sender.Connect(ipc::ShmChannel::kSender)) std::abort();
  ipc::shm::Handle queue, counter;
  if (!queue.OpenExisting("__QU_CONN__64__8__" + std::string(kChannel), true) ||
      !counter.OpenExisting("__AC_CONN__" + std::string(kChannel), true)) {
    std::abort();
  }

  static uint64_t runs = 0;
  const uint64_t mark = 0x9E3779B97F4A7C15ull * ++runs ^ reinterpret_cast<uintptr_t>(&receiver);
  std::vector<std::string> sent;
  bool overwritten = false;
  FuzzedDataProvider input(data, size);
  for (int i = 0; i < kOperations && input.remaining_bytes() > 0; ++i) {
    switch (input.ConsumeIntegralInRange<uint8_t>(0, kOperationCount - 1)) {
      case kWriteQueue:
        RawWrite(input, queue.get(), ipc::ShmQueue::kRegionSize);
        overwritten = true;
        break;
      case kWriteChunks: {
        ipc::shm::Handle& region = ChunkRegions()[input.ConsumeIntegralInRange<uint32_t>(0, kChunkClasses - 1)];
        RawWrite(input, region.get(), region.size());
        overwritten = true;
        break;
      }
      case kWriteCounter:
        RawWrite(input, (input.ConsumeBool() ? counter : ConnectionCounter()).get(), sizeof(uint32_t));
        break;
      case kReceive: {
        const ipc::ShmBuffer got = receiver.Recv(0);
        const std::string text(reinterpret_cast<const char*>(got.data()), got.size());
        if (!overwritten && !got.empty() && std::find(sent.begin(), sent.end(), text) == sent.end()) {
          std::fprintf(stderr, "received %zu bytes that were never sent\n", got.size());
          std::abort();
        }
        break;
      }
      case kSend: {
        const std::string message = MakeMessage(mark, static_cast<uint32_t>(sent.size()),
                                                input.ConsumeIntegralInRange<size_t>(1, kLargestMessage));
        sent.push_back(message);
        sender.Send(0, message.data(), message.size());
        break;
      }
      case kReconnect:
        receiver.Disconnect();
        receiver.Connect(ipc::ShmChannel::kReceiver);
        break;
      case kReopen:
        receiver.Open(kChannel, true);
        receiver.Connect(ipc::ShmChannel::kReceiver);
        break;
    }
    FreeLockWords(queue);
  }
  queue.Close();
  counter.Close();
  return 0;
}
