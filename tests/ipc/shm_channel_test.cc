/*
 * Tests ShmChannel, a ring of messages in named shared memory that several senders and receivers
 * join. The ring has 256 records of 96 bytes after a 192-byte header, which holds the mask of
 * connected receivers at offset 0 and the commit index at offset 64. Each record carries a read
 * word naming the receivers that still have to read it and a commit flag that is ~index when
 * readable and index + 256 when free for the next lap. Short messages fit in one record, longer
 * ones go to a chunk of ShmChunkStorage or, when no chunk is free, are split into fragments.
 * RawQueue maps the same region to inspect these fields, and ChildProcess forks separate receivers
 * and senders.
 */
#include "ipc/shm_channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <nlohmann/json.hpp>

#include "platform/objects/shared_memory.h"
#include "tests/ipc/ipc_test_util.h"
#include "tests/support/child_process.h"
#include "tests/support/opened_objects.h"
#include "tests/support/temp_machine_root.h"

using namespace ipc;
using ipc_test::Bytes;
using ipc_test::kWait;
using testing_support::ChildProcess;
using testing_support::Opened;
using testing_support::TempMachineRoot;
using testing_support::WriteLine;

namespace {

std::vector<uint8_t> Pattern(uint32_t tag, size_t n) {
  std::vector<uint8_t> bytes(n);
  // The bytes depend on tag and position, so a message that is shifted, truncated or swapped with
  // another does not match.
  for (size_t j = 0; j < n; ++j) bytes[j] = static_cast<uint8_t>(tag * 131 + j * 7 + (j >> 8));
  return bytes;
}

bool SendBytes(ShmChannel& channel, const std::vector<uint8_t>& bytes, uint64_t timeout_ms = 0) {
  // With a time-out of 0 the send does not wait for room; only fragmented sends need a longer
  // wait.
  return channel.Send(timeout_ms, bytes.data(), bytes.size());
}

// The queue region of a channel, as raw bytes, to look at what the ring holds.
struct RawQueue {
  platform::SharedMemory mapping;
  explicit RawQueue(const std::string& channel)
      : mapping(Opened(platform::SharedMemory::Open(platform::W("Global\\__IPC_SHM____QU_CONN__64__8__" + channel)))) {}
  uint8_t* at(size_t offset) const { return static_cast<uint8_t*>(mapping.data()) + offset; }
  uint32_t u32(size_t offset) const { return *reinterpret_cast<uint32_t*>(at(offset)); }
  uint64_t u64(size_t offset) const { return *reinterpret_cast<uint64_t*>(at(offset)); }
  uint32_t connections() const { return u32(0); }
  uint32_t commit_index() const { return u32(64); }
  ShmMessage record(uint32_t index) const {
    ShmMessage m;
    // Record index i sits in slot i % 256 at 192 + 96 × slot; for example, index 257 is in slot 1
    // at offset 288.
    std::memcpy(&m, at(192 + 96 * (index % 256)), sizeof m);
    return m;
  }
  // The low 32 bits of the read word hold the receiver bits still to read the record.
  uint64_t read_word(uint32_t index) const { return u64(192 + 96 * (index % 256) + 80); }
  uint64_t commit_flag(uint32_t index) const { return u64(192 + 96 * (index % 256) + 88); }
};

// A process that joins `channel` as a receiver, says "ready", then checks that the messages of
// `sizes` arrive in order and whole (pattern tag = their position). Exit code 0 when they did.
std::unique_ptr<ChildProcess> ReceiverProcess(const std::string& channel, std::vector<size_t> sizes) {
  // The child has its own ShmProcessState, as a separate process would. It exits with 2 when it
  // cannot connect, 3 on a wrong message (after writing a line) and 4 on an extra message.
  return ChildProcess::Fork([channel, sizes](int out) {
    ShmProcessState state;
    ShmChannel receiver;
    receiver.Open(channel, true, &state);
    if (!receiver.Connect(ShmChannel::kReceiver)) return 2;
    WriteLine(out, "ready");
    for (size_t i = 0; i < sizes.size(); ++i) {
      ShmBuffer got = receiver.Recv(kWait);
      if (Bytes(got) != Pattern(static_cast<uint32_t>(i), sizes[i])) {
        WriteLine(out, "message " + std::to_string(i) + " came with " + std::to_string(got.size()) + " bytes");
        return 3;
      }
    }
    return receiver.Recv(0).empty() ? 0 : 4;
  });
}

}  // namespace

TEST(ShmChannel, RecordsOfShortLongAndFragmentedMessages) {
  TempMachineRoot root;
  ShmProcessState state;
  ShmChannel receiver, sender;
  receiver.Open("layout", true, &state);
  ASSERT_TRUE(receiver.Connect(ShmChannel::kReceiver));
  sender.Open("layout", true, &state);
  ASSERT_TRUE(sender.Connect(ShmChannel::kSender));
  // 64 bytes fit in one kSingle record with remain 0.
  ASSERT_TRUE(SendBytes(sender, Pattern(0, 64)));
  // 65 bytes no longer fit, so they go to a chunk: chunk 0, as checked below.
  ASSERT_TRUE(SendBytes(sender, Pattern(1, 65)));
  ShmChunkStorage hog;  // takes the 31 chunks of 1024 bytes that are left
  for (int i = 0; i < 31; ++i) ASSERT_NE(hog.Reserve(100, 1).payload, nullptr);
  // With no chunk left, 150 bytes are split into 64-byte fragments whose remain counts down: 150 −
  // 64 = 86, then 22, then 22 − 64 = −42 on the last one.
  ASSERT_TRUE(SendBytes(sender, Pattern(2, 150)));

  RawQueue raw("layout");
  // Five records were used: one single, one chunk and three fragments.
  EXPECT_EQ(raw.commit_index(), 5u);
  struct Expected {
    int32_t remain;
    uint8_t kind;
  };
  const Expected expected[] = {{0, kSingle}, {1, kChunk}, {86, kFirstFragment}, {22, kNextFragment}, {-42, kNextFragment}};
  for (uint32_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    ShmMessage m = raw.record(i);
    EXPECT_EQ(m.sender_id, sender.connection_id());
    EXPECT_EQ(m.remain, expected[i].remain);
    EXPECT_EQ(m.kind, expected[i].kind);
    EXPECT_EQ(raw.commit_flag(i), ~uint64_t{i}) << "readable";
    EXPECT_EQ(static_cast<uint32_t>(raw.read_word(i)), receiver.receiver_bit()) << "waits for its receiver";
  }
  EXPECT_EQ(ChunkRefOf(raw.record(1)).id, 0);
  EXPECT_EQ(raw.record(2).msg_id, raw.record(4).msg_id) << "fragments of one message";
  ShmMessage last = raw.record(4);
  const std::vector<uint8_t> third = Pattern(2, 150);
  // The last fragment carries bytes 128 to 149 of the message.
  EXPECT_EQ(std::vector<uint8_t>(last.data, last.data + 22), std::vector<uint8_t>(third.begin() + 128, third.end()));
  EXPECT_EQ(last.data[22], 0) << "zero-filled behind";

  // Recv reassembles the fragments and copies the message out of the chunk.
  for (uint32_t i = 0; i < 3; ++i) {
    ShmBuffer got = receiver.Recv(0);
    EXPECT_EQ(Bytes(got), Pattern(i, std::vector<size_t>{64, 65, 150}[i])) << i;
  }
  EXPECT_TRUE(receiver.Recv(0).empty());
  // Once read, each flag is index + 256, free for the next lap.
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(raw.commit_flag(i), uint64_t{i} + 256) << "free for the next lap";
  // The chunk is released when its only reader has read it.
  EXPECT_NE(hog.Reserve(100, 1).payload, nullptr) << "the receiver gave chunk 0 back";
}

TEST(ShmChannel, MessagesArriveWholeAndInOrderAtSeveralReceiverProcesses) {
  // The sizes sit on both sides of 64 and 1016/1017, and include large ones.
  const std::vector<size_t> sizes = {1, 64, 65, 150, 1016, 1017, 64 * 1024, 1024 * 1024, 3, 1017};
  for (bool exhausted : {false, true}) {
    SCOPED_TRACE(exhausted ? "no chunk free: fragments" : "chunks");
    TempMachineRoot root;
    ShmChunkStorage hog;
    if (exhausted) {
      // Reserving at each size until it fails leaves no chunk free, so every message over one
      // record must be fragmented.
      for (size_t n : {100, 1017, 64 * 1024, 1024 * 1024}) {
        while (hog.Reserve(n, 1).payload) {
        }
      }
    }
    std::vector<std::unique_ptr<ChildProcess>> receivers;
    for (int r = 0; r < 3; ++r) {
      receivers.push_back(ReceiverProcess("fanout", sizes));
      // Each receiver has joined before the sender connects, because receivers only see what is
      // sent after they join.
      ASSERT_TRUE(receivers.back()->WaitForLine("ready"));
    }
    ShmProcessState state;
    ShmChannel sender;
    sender.Open("fanout", true, &state);
    ASSERT_TRUE(sender.Connect(ShmChannel::kSender));
    // Fragments of a long message need the sender to wait for room; chunks go at once.
    for (size_t i = 0; i < sizes.size(); ++i) {
      ASSERT_TRUE(SendBytes(sender, Pattern(static_cast<uint32_t>(i), sizes[i]), exhausted ? kWait : 0)) << i;
    }
    for (auto& r : receivers) {
      std::string line;
      // Waits up to 60 s; any line the child wrote reports a failure.
      int code = r->Wait(60000);
      while (r->ReadLine(&line, 10)) ADD_FAILURE() << line;
      EXPECT_EQ(code, 0);
    }
  }
}

TEST(ShmChannel, ReceiversSeeOnlyWhatOthersSendAfterTheyJoined) {
  TempMachineRoot root;
  ShmProcessState state;
  ShmChannel early, both, late;
  // false opens the channel in the Local namespace.
  early.Open("join", false, &state);
  ASSERT_TRUE(early.Connect(ShmChannel::kReceiver));
  both.Open("join", false, &state);
  ASSERT_TRUE(both.Connect(ShmChannel::kReceiver));
  EXPECT_TRUE(early.Recv(0).empty()) << "an empty ring answers at once";
  // A receiver may also send; it then skips its own messages.
  ASSERT_TRUE(SendBytes(both, Pattern(1, 10)));
  late.Open("join", false, &state);
  ASSERT_TRUE(late.Connect(ShmChannel::kReceiver));
  ASSERT_TRUE(SendBytes(both, Pattern(2, 10)));
  EXPECT_EQ(Bytes(early.Recv(0)), Pattern(1, 10));
  EXPECT_EQ(Bytes(early.Recv(0)), Pattern(2, 10));
  EXPECT_TRUE(both.Recv(0).empty()) << "its own messages are skipped";
  // The late receiver missed message 1, which was sent before it joined.
  EXPECT_EQ(Bytes(late.Recv(0)), Pattern(2, 10)) << "the late receiver starts after the first message";
  EXPECT_TRUE(late.Recv(0).empty());
  ShmChannel sender;
  sender.Open("join", false, &state);
  ASSERT_TRUE(sender.Connect(ShmChannel::kSender));
  EXPECT_TRUE(sender.Recv(0).empty()) << "not a receiver";
  EXPECT_EQ(RawQueue("join").mapping.valid(), false) << "a Local channel has no Global region";
}

TEST(ShmChannel, TheThirtyThirdReceiverIsRefused) {
  TempMachineRoot root;
  ShmProcessState state;
  std::vector<std::unique_ptr<ShmChannel>> mine;
  // Sixteen receivers here and sixteen in the child fill all 32 receiver bits.
  for (int i = 0; i < 16; ++i) {
    mine.push_back(std::make_unique<ShmChannel>());
    mine.back()->Open("crowd", true, &state);
    ASSERT_TRUE(mine.back()->Connect(ShmChannel::kReceiver));
  }
  auto join = [](int count) {
    return ChildProcess::Fork([count](int out) -> int {
      ShmProcessState state;
      std::vector<std::unique_ptr<ShmChannel>> theirs;
      for (int i = 0; i < count; ++i) {
        theirs.push_back(std::make_unique<ShmChannel>());
        theirs.back()->Open("crowd", true, &state);
        // The exit code names the failing join, so 10 means the first one failed.
        if (!theirs.back()->Connect(ShmChannel::kReceiver)) return 10 + i;
      }
      WriteLine(out, "joined");
      // The child holds its connections until it is killed.
      for (;;) ::pause();
    });
  };
  auto sixteen = join(16);
  ASSERT_TRUE(sixteen->WaitForLine("joined"));
  // All 32 bits are set.
  EXPECT_EQ(RawQueue("crowd").connections(), 0xFFFFFFFFu);
  EXPECT_EQ(join(1)->Wait(), 10) << "the 33rd cannot connect";
  sixteen->Kill();
  sixteen->Wait();
}

TEST(ShmChannel, FailuresOfSendSayWhy) {
  TempMachineRoot root;
  ShmProcessState state;
  ShmChannel never_opened, channel;
  channel.Open("quiet", true, &state);
  ASSERT_TRUE(channel.Connect(ShmChannel::kSender));
  const char text[] = "hello";
  ipc_test::Captured err(ipc_test::Captured::kStderr);
  // Nobody receives on "quiet", so the send fails.
  EXPECT_FALSE(channel.Send(0, text, sizeof text));
  // A null buffer with a length of 4 is refused.
  EXPECT_FALSE(channel.Send(0, nullptr, 4));
  EXPECT_FALSE(never_opened.Send(0, text, sizeof text));
  EXPECT_TRUE(never_opened.Recv(0).empty());
  EXPECT_EQ(err.Take(),
            "fail: send, there is no receiver on this connection.\n"
            "fail: send((nil), 4)\n"
            "fail: send, queue_of(h) == nullptr\n"
            "fail: recv, queue_of(h) == nullptr\n");
}

TEST(ShmChannel, ASlowReceiverIsDroppedByAForcedPushAndReconnects) {
  TempMachineRoot root;
  ShmProcessState state;
  ShmChannel fast;
  fast.Open("slow", true, &state);
  ASSERT_TRUE(fast.Connect(ShmChannel::kReceiver));
  shm::Handle go;
  ASSERT_TRUE(go.GetMem("go", 4));
  // The slow receiver leaves its records unread until the shared word "go" becomes non-zero.
  auto slow = ChildProcess::Fork([](int out) {
    ShmProcessState state;
    ShmChannel receiver;
    receiver.Open("slow", true, &state);
    shm::Handle go;
    if (!receiver.Connect(ShmChannel::kReceiver) || !go.GetMem("go", 4)) return 2;
    WriteLine(out, "ready");
    while (std::atomic_ref<uint32_t>(*static_cast<uint32_t*>(go.get())).load() == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ShmBuffer got = receiver.Recv(kWait);  // finds itself removed, joins again, waits for news
    return Bytes(got) == Pattern(999, 20) ? 0 : 3;
  });
  ASSERT_TRUE(slow->WaitForLine("ready"));
  ShmChannel sender;
  sender.Open("slow", true, &state);
  ASSERT_TRUE(sender.Connect(ShmChannel::kSender));
  ipc_test::Captured out(ipc_test::Captured::kStdout);
  // After 256 sends the ring is full of records the slow receiver has not read, so a later send
  // has to force room.
  for (uint32_t i = 0; i < 300; ++i) {
    ASSERT_TRUE(SendBytes(sender, Pattern(i, 8)));
    ASSERT_EQ(Bytes(fast.Recv(0)), Pattern(i, 8));
  }
  // The exact lines printed by the forced push are compared.
  EXPECT_EQ(out.Take(),
            "force_push: msg_id = 256, remain = -56, size = 64\n"
            "force_push: k = 0, cc = 3, rem_cc = 2\n")
      << "one forced push, removing only the slow receiver";
  RawQueue raw("slow");
  // Only the fast receiver is still connected.
  EXPECT_EQ(raw.connections(), fast.receiver_bit());
  EXPECT_EQ(raw.u64(128), uint64_t{1} << 56) << "the forced push moved the epoch on";
  std::atomic_ref<uint32_t>(*static_cast<uint32_t*>(go.get())).store(1);
  // Waits up to about 5 s for the slow receiver to notice its removal and join again.
  for (int i = 0; i < 5000 && raw.connections() == fast.receiver_bit(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(raw.connections(), 0b11u) << "it connected again";
  ASSERT_TRUE(SendBytes(sender, Pattern(999, 20)));
  EXPECT_EQ(slow->Wait(), 0);
}

TEST(ShmChannel, ALaggingReceiverOvertakenAfterAForcedPushStartsAgain) {
  TempMachineRoot root;
  ShmProcessState state;
  ShmChannel dead, lagging, fast, sender;
  // dead never reads, lagging reads only the first 10 messages, and fast reads everything.
  for (ShmChannel* r : {&dead, &lagging, &fast}) {
    r->Open("lag", true, &state);
    ASSERT_TRUE(r->Connect(ShmChannel::kReceiver));
  }
  sender.Open("lag", true, &state);
  ASSERT_TRUE(sender.Connect(ShmChannel::kSender));
  ipc_test::Captured out(ipc_test::Captured::kStdout);
  ipc_test::Captured err(ipc_test::Captured::kStderr);
  for (uint32_t i = 0; i < 256; ++i) {
    ASSERT_TRUE(SendBytes(sender, Pattern(i, 8)));
    ASSERT_FALSE(fast.Recv(0).empty());
    if (i < 10) {
      ASSERT_EQ(Bytes(lagging.Recv(0)), Pattern(i, 8));
    }
  }
  for (uint32_t i = 256; i < 280; ++i) {
    ASSERT_TRUE(SendBytes(sender, Pattern(i, 8)));  // the first forced push removes `dead` only
    ASSERT_FALSE(fast.Recv(0).empty());
  }
  std::string printed = out.Take();
  // The forced push printed rem_cc = 1.
  EXPECT_NE(printed.find("rem_cc = 1\n"), std::string::npos) << printed;
  // Records 10 onwards were overwritten under the new epoch: the lagging receiver notices.
  EXPECT_TRUE(lagging.Recv(0).empty());
  ASSERT_TRUE(SendBytes(sender, Pattern(1000, 8)));
  // After rejoining, the lagging receiver gets only what is sent afterwards.
  EXPECT_EQ(Bytes(lagging.Recv(0)), Pattern(1000, 8));
  EXPECT_EQ(err.Take(),
            "[recv] lag: overtaken by the senders at record 10, reconnecting\n");
}

// Four forked senders each send 3000 messages of 8 to 64 bytes, each fitting one record. Each
// sender stops at 64 unacknowledged, and at most 4 × 64 = 256 messages are in flight, which is the
// ring's size.
TEST(ShmChannel, FourSenderProcessesPacedByCredits) {
  TempMachineRoot root;
  constexpr int kSenders = 4;
  constexpr uint32_t kPerSender = 3000;
  constexpr uint32_t kCredits = 64;
  constexpr uint32_t kAckEvery = 16;
  ShmProcessState state;
  ShmChannel data;
  data.Open("data", true, &state);
  ASSERT_TRUE(data.Connect(ShmChannel::kReceiver));
  std::vector<std::unique_ptr<ChildProcess>> senders;
  for (uint32_t s = 0; s < kSenders; ++s) {
    senders.push_back(ChildProcess::Fork([s](int out) {
      ShmProcessState state;
      ShmChannel acks, channel;
      acks.Open("ack" + std::to_string(s), true, &state);
      channel.Open("data", true, &state);
      if (!acks.Connect(ShmChannel::kReceiver) || !channel.Connect(ShmChannel::kSender)) return 2;
      WriteLine(out, "ready");
      uint32_t acked = 0;
      auto await_ack = [&] {
        ShmBuffer ack = acks.Recv(kWait);
        if (ack.size() != 4) return false;
        std::memcpy(&acked, ack.data(), 4);
        return true;
      };
      for (uint32_t seq = 0; seq < kPerSender; ++seq) {
        // acked never exceeds seq, so the unsigned difference cannot wrap.
        while (seq - acked >= kCredits) {
          if (!await_ack()) return 3;
        }
        std::vector<uint8_t> message = Pattern(s * 100000 + seq, 8 + seq % 57);
        // The first 8 bytes carry the sender and sequence number, so the receiver can check order
        // per sender.
        std::memcpy(message.data(), &s, 4);
        std::memcpy(message.data() + 4, &seq, 4);
        if (!SendBytes(channel, message)) return 4;
      }
      // A sender that left early would leave its ack channel without a receiver, and the final ack
      // sends would fail.
      while (acked < kPerSender) {  // stays until the last message is acknowledged
        if (!await_ack()) return 5;
      }
      return 0;
    }));
    ASSERT_TRUE(senders.back()->WaitForLine("ready"));
  }
  std::vector<std::unique_ptr<ShmChannel>> acks;
  for (uint32_t s = 0; s < kSenders; ++s) {
    acks.push_back(std::make_unique<ShmChannel>());
    acks.back()->Open("ack" + std::to_string(s), true, &state);
    ASSERT_TRUE(acks.back()->Connect(ShmChannel::kSender));
  }
  ipc_test::Captured out(ipc_test::Captured::kStdout);
  std::vector<uint32_t> next(kSenders, 0);
  for (uint32_t received = 0; received < kSenders * kPerSender; ++received) {
    ShmBuffer got = data.Recv(kWait);
    ASSERT_GE(got.size(), 8u) << "after " << received;
    uint32_t s, seq;
    std::memcpy(&s, got.data(), 4);
    std::memcpy(&seq, got.data() + 4, 4);
    ASSERT_LT(s, static_cast<uint32_t>(kSenders));
    ASSERT_EQ(seq, next[s]) << "sender " << s << ": nothing lost, doubled or reordered";
    std::vector<uint8_t> expected = Pattern(s * 100000 + seq, 8 + seq % 57);
    ASSERT_EQ(std::vector<uint8_t>(got.data() + 8, got.data() + got.size()),
              std::vector<uint8_t>(expected.begin() + 8, expected.end()));
    // Acknowledges every 16th message and the last one, sending the count received so far from
    // that sender.
    if (++next[s] % kAckEvery == 0 || next[s] == kPerSender) {
      ASSERT_TRUE(acks[s]->Send(0, &next[s], 4));
    }
  }
  EXPECT_EQ(out.Take(), "") << "no forced push: credits keep the ring from filling";
  for (auto& sender : senders) EXPECT_EQ(sender->Wait(), 0);
  EXPECT_TRUE(data.Recv(0).empty());
}

TEST(ShmChannel, TheCommitIndexCrossesTwoToThe32) {
  TempMachineRoot root;
  ShmProcessState state;
  ShmChannel channel;
  channel.Open("wrap", true, &state);
  RawQueue raw("wrap");
  *reinterpret_cast<uint32_t*>(raw.at(64)) = 0xFFFFFFFFu - 300;
  ShmChannel near;
  near.Open("wrap", true, &state);
  ASSERT_TRUE(near.Connect(ShmChannel::kReceiver));
  auto far = ReceiverProcess("wrap", std::vector<size_t>(700, 40));
  ASSERT_TRUE(far->WaitForLine("ready"));
  // The far receiver's bit is the connected mask minus the near receiver's.
  const uint32_t far_bit = raw.connections() & ~near.receiver_bit();
  ASSERT_TRUE(channel.Connect(ShmChannel::kSender));
  ipc_test::Captured out(ipc_test::Captured::kStdout);
  for (uint32_t i = 0; i < 700; ++i) {
    ASSERT_TRUE(SendBytes(channel, Pattern(i, 40))) << i;
    ASSERT_EQ(Bytes(near.Recv(kWait)), Pattern(i, 40)) << i;
    // Paced by the other process: it has read this record before the next one goes.
    const uint32_t sent = raw.commit_index() - 1;
    // Waits until the far process has cleared its bit in the record just sent, so the ring never
    // fills.
    for (int spin = 0; spin < 100000 && (static_cast<uint32_t>(raw.read_word(sent)) & far_bit) != 0; ++spin) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }
  EXPECT_EQ(out.Take(), "") << "no slot looks full across the wrap";
  // (2^32 − 301 + 700) mod 2^32 = 399.
  EXPECT_EQ(raw.commit_index(), 700u - 301u);
  EXPECT_EQ(far->Wait(), 0);
}

TEST(ShmChannel, DisconnectFromAnotherThreadEndsAWaitingRecv) {
  TempMachineRoot root;
  ShmProcessState state;
  ShmChannel receiver;
  receiver.Open("quit", true, &state);
  ASSERT_TRUE(receiver.Connect(ShmChannel::kReceiver));
  // The Recv is blocked on another thread when Disconnect is called.
  auto waiting = std::async(std::launch::async, [&] { return receiver.Recv(kWait); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  receiver.Disconnect();
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_TRUE(waiting.get().empty());
  // Disconnect clears the channel's own bit and the bit in the shared mask.
  EXPECT_EQ(receiver.receiver_bit(), 0u);
  EXPECT_EQ(RawQueue("quit").connections(), 0u);
}

TEST(ShmChannel, ADisconnectingReceiverGivesUpWhatItLeftUnread) {
  TempMachineRoot root;
  ShmProcessState state;
  ShmChannel leaving, staying, sender;
  leaving.Open("leave", true, &state);
  staying.Open("leave", true, &state);
  sender.Open("leave", true, &state);
  ASSERT_TRUE(leaving.Connect(ShmChannel::kReceiver));
  ASSERT_TRUE(staying.Connect(ShmChannel::kReceiver));
  ASSERT_TRUE(sender.Connect(ShmChannel::kSender));
  ASSERT_TRUE(SendBytes(sender, Pattern(1, 8)));
  // A 500-byte message goes to a chunk that both receivers hold.
  ASSERT_TRUE(SendBytes(sender, Pattern(2, 500)));  // a chunk held by both
  // Leaving with two messages unread; its bit is cleared from their read words.
  leaving.Disconnect();
  RawQueue raw("leave");
  EXPECT_EQ(static_cast<uint32_t>(raw.read_word(0)), staying.receiver_bit());
  EXPECT_EQ(Bytes(staying.Recv(0)), Pattern(1, 8));
  EXPECT_EQ(Bytes(staying.Recv(0)), Pattern(2, 500));
  // 1 + 256 = 257: the second record is free once its last reader is done.
  EXPECT_EQ(raw.commit_flag(1), 257u) << "free: nobody is left to read it";
  ShmChunkStorage probe;
  EXPECT_EQ(probe.Reserve(500, 1).id, 0) << "the chunk went back when the last holder was done";
  // The freed bit goes to a newcomer, who is not counted as a reader of anything older.
  ShmChannel newcomer;
  newcomer.Open("leave", true, &state);
  ASSERT_TRUE(newcomer.Connect(ShmChannel::kReceiver));
  // The newcomer gets the freed mask value 1.
  EXPECT_EQ(newcomer.receiver_bit(), 1u);
  ipc_test::Captured out(ipc_test::Captured::kStdout);
  // 600 sends are more than two laps; a stale bit left in the read words would force a push, which
  // would print.
  for (uint32_t i = 0; i < 600; ++i) {
    ASSERT_TRUE(SendBytes(sender, Pattern(i, 8)));
    ASSERT_FALSE(staying.Recv(0).empty());
    ASSERT_FALSE(newcomer.Recv(0).empty());
  }
  EXPECT_EQ(out.Take(), "");
}

TEST(ShmChannel, AMessageWithAMissingFragmentIsDroppedWhole) {
  TempMachineRoot root;
  ShmProcessState state;
  ShmChannel receiver;
  receiver.Open("torn", true, &state);
  ASSERT_TRUE(receiver.Connect(ShmChannel::kReceiver));
  ShmChannel sender;  // its region, written record by record below
  sender.Open("torn", true, &state);
  RawQueue raw("torn");
  // Pushes records straight into the region, so messages can be built that no sender would
  // produce.
  ShmQueue queue(raw.at(0), nullptr);
  auto fragment = [](uint32_t msg_id, int32_t remain, uint8_t kind) {
    ShmMessage m;
    m.sender_id = 77;
    m.msg_id = msg_id;
    m.remain = remain;
    m.kind = kind;
    // Every data byte equals the message id, so the receiver's output shows which message it got.
    std::memset(m.data, static_cast<int>(msg_id), sizeof m.data);
    return m;
  };
  // Message 1 without its first fragment; message 2 missing its middle one; message 3 whole.
  for (const ShmMessage& m : {fragment(1, 22, kNextFragment), fragment(1, -42, kNextFragment),
                              fragment(2, 86, kFirstFragment), fragment(2, -42, kNextFragment),
                              fragment(3, 10, kFirstFragment), fragment(3, -54, kNextFragment)}) {
    ASSERT_EQ(queue.Push(m), ShmQueue::PushResult::kPushed);
  }
  ipc_test::Captured err(ipc_test::Captured::kStderr);
  ShmBuffer got = receiver.Recv(0);
  // Message 3 is 64 + 10 = 74 bytes: the first fragment says 10 remain, and the next carries them.
  ASSERT_EQ(got.size(), 74u);
  EXPECT_EQ(got.data()[0], 3);
  EXPECT_EQ(got.data()[73], 3);
  EXPECT_TRUE(receiver.Recv(0).empty());
  // Message 1 is reported once per orphaned fragment. Message 2's second fragment says −42, while
  // 86 were due, so a fragment is missing.
  EXPECT_EQ(err.Take(),
            "[recv] torn: message 1 arrived without its start, dropped\n"
            "[recv] torn: message 1 arrived without its start, dropped\n"
            "[recv] torn: message 2 lost a fragment, dropped\n");
}

// Found by fuzzing: a slot at the commit index whose flag names a later index made every receive
// "overtaken by the senders" at once, for ever (the receive never returned).
TEST(ShmChannel, ASlotNamingAnIndexNotYetClaimedIsNoLap) {
  TempMachineRoot root;
  ShmProcessState state;
  ShmChannel sender;
  sender.Open("ahead", true, &state);
  RawQueue raw("ahead");
  // The slot at commit index 0 is flagged as readable for index 5 or 200, or as free for index
  // 300.
  const uint64_t kFlags[] = {~uint64_t{5}, ~uint64_t{200}, uint64_t{300}};  // readable 5 or 200, free for 300
  for (uint64_t flag : kFlags) {
    *reinterpret_cast<uint64_t*>(raw.at(192 + 88)) = flag;  // slot 0, commit index 0
    // A fresh child process for each flag, so the receive starts from the corrupted slot.
    std::unique_ptr<ChildProcess> child = ChildProcess::Fork([](int out) {
      ShmProcessState own;
      ShmChannel receiver;
      receiver.Open("ahead", true, &own);
      if (!receiver.Connect(ShmChannel::kReceiver)) return 2;
      WriteLine(out, receiver.Recv(0).empty() ? "nothing" : "something");
      return 0;
    });
    std::string line;
    // Reports whether the child's receive ever produced its line.
    EXPECT_TRUE(child->ReadLine(&line)) << "the receive never returned, flag " << flag;
    EXPECT_EQ(line, "nothing");
    EXPECT_EQ(child->Wait(), 0);
  }
  ShmChannel receiver;
  receiver.Open("ahead", true, &state);
  ASSERT_TRUE(receiver.Connect(ShmChannel::kReceiver));
  EXPECT_TRUE(receiver.Recv(0).empty());
  // A real send replaces the bad flag, and the message is delivered.
  ASSERT_TRUE(SendBytes(sender, Pattern(1, 10)));  // overwrites the slot
  EXPECT_EQ(Bytes(receiver.Recv(0)), Pattern(1, 10));
}

// Found by fuzzing: a slot at the commit index flagged as holding that very index made every send
// wait for a sender that did not exist, for ever.
TEST(ShmChannel, ASlotPublishedAsAnUnclaimedIndexIsOverwritten) {
  TempMachineRoot root;
  ShmProcessState state;
  ShmChannel receiver;
  receiver.Open("unclaimed", true, &state);
  ASSERT_TRUE(receiver.Connect(ShmChannel::kReceiver));
  RawQueue raw("unclaimed");
  for (uint64_t timeout_ms : {0, 50}) {
    const uint32_t t = raw.commit_index();
    *reinterpret_cast<uint64_t*>(raw.at(192 + 96 * (t % 256) + 88)) = ~uint64_t{t};
    std::unique_ptr<ChildProcess> child = ChildProcess::Fork([timeout_ms](int out) {
      ShmProcessState own;
      ShmChannel sender;
      sender.Open("unclaimed", true, &own);
      // The send must neither wait on the bogus record nor fail, with either time-out.
      WriteLine(out, sender.Send(timeout_ms, "hello", 5) ? "sent" : "not sent");
      return 0;
    });
    std::string line;
    EXPECT_TRUE(child->ReadLine(&line)) << "the send never returned, time-out " << timeout_ms;
    EXPECT_EQ(line, "sent");
    EXPECT_EQ(child->Wait(), 0);
    // The forked sender's "hello" must reach the receiver.
    const ShmBuffer got = receiver.Recv(kWait);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(got.data()), got.size()), "hello");
  }
}

TEST(ShmChannel, ConnectionIdsAreUniqueAcrossProcessesAndNamespaces) {
  TempMachineRoot root;
  {
    ShmProcessState state;
    ShmChannel global, local;
    global.Open("ids", true, &state);
    local.Open("ids", false, &state);
    // Ids come from one counter per machine, shared by both namespaces and by all processes: 0 and
    // 1 here, then 2 in the child.
    EXPECT_EQ(global.connection_id(), 0u);
    EXPECT_EQ(local.connection_id(), 1u) << "one counter for both namespaces";
    auto child = ChildProcess::Fork([](int out) {
      ShmProcessState theirs;
      ShmChannel channel;
      channel.Open("ids", false, &theirs);
      WriteLine(out, std::to_string(channel.connection_id()));
      return 0;
    });
    std::string line;
    ASSERT_TRUE(child->ReadLine(&line));
    EXPECT_EQ(line, "2");
    EXPECT_EQ(child->Wait(), 0);
  }
  // Without the machine-wide counter (not elevated, nobody holds it) ids come from the process id.
  root.DescribeMachine({{"elevated", false}});
  ipc_test::Captured err(ipc_test::Captured::kStderr);
  ShmProcessState state;
  // The fallback id has its top bit set, the low 23 bits of the process id in bits 8 to 30, and a
  // count in the low 8 bits that rises by one for each id.
  const uint32_t first = state.NextConnectionId();
  const uint32_t second = state.NextConnectionId();
  EXPECT_EQ(first >> 31, 1u);
  EXPECT_EQ((first >> 8) & 0x7FFFFF, static_cast<uint32_t>(::getpid()) & 0x7FFFFF);
  EXPECT_EQ(second, first + 1);
  // Both failures on the way to the fallback are reported.
  EXPECT_EQ(err.Take(), "fail CreateFileMapping/OpenFileMapping[5]: __CA_CONN__\nfail get_mem: invalid id (null)\n");
}
