// How channel ends wait for each other: the spin before a wait, a sender waiting for room or for its
// own chunks, and no wake-up lost between two processes whether the other side spins or sleeps.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "ipc/shm_channel.h"
#include "ipc/spin_wait.h"
#include "platform/objects/shared_memory.h"
#include "tests/ipc/ipc_test_util.h"
#include "tests/support/child_process.h"
#include "tests/support/opened_objects.h"
#include "tests/support/temp_machine_root.h"

using namespace ipc;
using ipc_test::Bytes;
using ipc_test::kWait;
using testing_support::ChildProcess;
using testing_support::TempMachineRoot;
using testing_support::WriteLine;

namespace {

// Message `seq` of a phase: its phase and number first, then bytes that tell any two apart.
std::vector<uint8_t> Message(uint32_t phase, uint32_t seq, size_t n) {
  std::vector<uint8_t> bytes(n);
  for (size_t j = 0; j < n; ++j) bytes[j] = static_cast<uint8_t>(seq * 131 + phase * 17 + j * 7 + (j >> 8));
  std::memcpy(bytes.data(), &phase, 4);
  std::memcpy(bytes.data() + 4, &seq, 4);
  return bytes;
}

// Sizes through every path: one record, chunks of several sizes, and chunks of 70 KiB, of which
// the 32 of the region run out while a receiver lags.
const size_t kSizes[] = {8, 64, 65, 300, 1500, 4096, 20000, 70000};
size_t SizeOf(uint32_t seq) { return kSizes[seq % std::size(kSizes)]; }

// The kind of the ring record of commit index `index`.
uint8_t RecordKind(const std::string& channel, uint32_t index) {
  platform::SharedMemory mapping = testing_support::Opened(
      platform::SharedMemory::Open(platform::W("Global\\__IPC_SHM____QU_CONN__64__8__" + channel)));
  ShmMessage m;
  std::memcpy(&m, static_cast<uint8_t*>(mapping.data()) + 192 + 96 * (index % 256), sizeof m);
  return m.kind;
}

// One side of a two-process exchange: receives on `in`, sends on `out`. Returns "" or what failed.
class Side {
 public:
  Side(const std::string& in, const std::string& out) {
    in_.Open(in, true, &state_);
    out_.Open(out, true, &state_);
    connected_ = in_.Connect(ShmChannel::kReceiver) && out_.Connect(ShmChannel::kSender);
  }
  bool connected() const { return connected_; }

  std::string Send(uint32_t phase, uint32_t seq) {
    const std::vector<uint8_t> m = Message(phase, seq, SizeOf(seq));
    return out_.Send(kWait, m.data(), m.size()) ? "" : Where("send", phase, seq);
  }
  std::string Expect(uint32_t phase, uint32_t seq) {
    ShmBuffer got = in_.Recv(kWait);
    if (Bytes(got) == Message(phase, seq, SizeOf(seq))) return "";
    uint32_t got_seq = 0;
    if (got.size() >= 8) std::memcpy(&got_seq, got.data() + 4, 4);
    return Where("receive", phase, seq) + ": " + std::to_string(got.size()) + " bytes, number " + std::to_string(got_seq);
  }

 private:
  static std::string Where(const char* what, uint32_t phase, uint32_t seq) {
    return std::string(what) + " in phase " + std::to_string(phase) + " at " + std::to_string(seq);
  }
  ShmProcessState state_;
  ShmChannel in_, out_;
  bool connected_ = false;
};

constexpr uint32_t kPingPongs = 2000;
constexpr uint32_t kPaced = 300;
constexpr uint32_t kStreamed = 3000;

// The pause before the paced phase's message `seq`: none, or up to 400 us, so that the receiver is
// found at every point of its spin and asleep.
void PaceBefore(uint32_t seq) {
  const uint32_t us = (seq * 2654435761u >> 7) % 500;
  if (us < 400) std::this_thread::sleep_for(std::chrono::microseconds(us));
}

// Both directions at once: a thread sends while this one receives; every 700 messages the receiver
// stalls, so that the ring fills and the 70 KiB chunks run out under the sender.
std::string Stream(Side& side) {
  auto sending = std::async(std::launch::async, [&] {
    for (uint32_t seq = 0; seq < kStreamed; ++seq) {
      if (std::string failed = side.Send(3, seq); !failed.empty()) return failed;
    }
    return std::string();
  });
  std::string failed;
  for (uint32_t seq = 0; seq < kStreamed && failed.empty(); ++seq) {
    if (seq % 700 == 699) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    failed = side.Expect(3, seq);
  }
  std::string sent = sending.get();
  return failed.empty() ? sent : failed;
}

}  // namespace

// The spin's time moves only as the test says: each look at the message takes kLookNs, a wait that
// blocks takes what the test gives it, so what the spin learns never hangs on the machine's load.
class SpinWaitTest : public ::testing::Test {
 protected:
  static constexpr int64_t kLookNs = 100;

  SpinWait::Clock Clock() {
    return [this] { return now_ns_; };
  }
  // A look that finds the message at the `at`th try of a wait, `tries` counting them.
  std::function<bool()> LookCatchingAt(int at, int& tries) {
    return [this, at, &tries] {
      now_ns_ += kLookNs;
      return ++tries >= at;
    };
  }
  std::function<bool()> LookNeverCatching() {
    return [this] {
      now_ns_ += kLookNs;
      return false;
    };
  }

  int64_t now_ns_ = 0;
};

TEST_F(SpinWaitTest, StopsSpinningWhileWaitsOutlastItAndSpinsWhileAnswersComeWithin) {
  SpinWait sleepy(Clock());
  int blocked = 0;
  for (int i = 0; i < 40; ++i) {
    EXPECT_TRUE(sleepy.Run(LookNeverCatching(), [&] {
      ++blocked;
      now_ns_ += 1000000;
      return true;
    }));
  }
  EXPECT_EQ(blocked, 40);
  EXPECT_EQ(sleepy.spin_ns(), 0u) << "every wait outlasted the longest spin";

  if (!SpinWait::Allowed()) GTEST_SKIP() << "one processor: never spins";
  SpinWait quick(Clock());
  blocked = 0;
  for (int i = 0; i < 200; ++i) {
    int tries = 0;
    EXPECT_TRUE(quick.Run(LookCatchingAt(3, tries), [&] {
      ++blocked;
      return true;
    }));
  }
  EXPECT_LT(blocked, 100) << "answers within a few tries are caught by the spin";
  EXPECT_GE(quick.spin_ns(), SpinWait::kMinSpinNs);
}

// After a handover that woke a sleeper, the answer often comes only once the waiter gives up its
// processor to the peer it woke. Such waits must not teach either spin that spinning pays.
TEST_F(SpinWaitTest, AWaitAfterWakingASleeperLearnsOnlyFromWhatItsSpinCaught) {
  SpinWait waker(Clock());
  const uint32_t plain = waker.spin_ns();
  int blocked = 0;
  for (int i = 0; i < 40; ++i) {
    SpinWait::NoteHandover(true);
    EXPECT_TRUE(waker.Run(LookNeverCatching(), [&] {
      ++blocked;
      return true;
    }));
  }
  EXPECT_EQ(blocked, 40);
  EXPECT_EQ(waker.after_wake_spin_ns(), 0u) << "no spin caught an answer";
  EXPECT_EQ(waker.spin_ns(), plain) << "waits after a wake are not the plain spin's to learn from";

  if (!SpinWait::Allowed()) GTEST_SKIP() << "one processor: never spins";
  // Caught only after a gap between two looks: the spinner was off its processor (here, busy
  // elsewhere for 8 us), so the peer may well have answered on it.
  SpinWait preempted(Clock());
  for (int i = 0; i < 20; ++i) {
    SpinWait::NoteHandover(true);
    EXPECT_TRUE(preempted.Run(
        [this] {
          now_ns_ += 8000;
          return true;
        },
        [] { return true; }));
  }
  EXPECT_EQ(preempted.after_wake_spin_ns(), 0u);

  // A woken peer on another processor that answers within a couple of tries is caught by spinning.
  SpinWait quick(Clock());
  blocked = 0;
  for (int i = 0; i < 200; ++i) {
    int tries = 0;
    SpinWait::NoteHandover(true);
    EXPECT_TRUE(quick.Run(LookCatchingAt(2, tries), [&] {
      ++blocked;
      return true;
    }));
  }
  EXPECT_LT(blocked, 100);
  EXPECT_GE(quick.after_wake_spin_ns(), SpinWait::kMinSpinNs);
}

TEST(ShmChannel, ASenderWithATimeOutWaitsForItsOwnChunkButNotForOthers) {
  TempMachineRoot root;
  ShmProcessState state;
  ShmChannel receiver, sender;
  receiver.Open("chunks", true, &state);
  ASSERT_TRUE(receiver.Connect(ShmChannel::kReceiver));
  sender.Open("chunks", true, &state);
  ASSERT_TRUE(sender.Connect(ShmChannel::kSender));
  // Its own 32 messages take every chunk of their size.
  for (uint32_t seq = 0; seq < 32; ++seq) {
    const std::vector<uint8_t> m = Message(0, seq, 1500);
    ASSERT_TRUE(sender.Send(0, m.data(), m.size()));
  }
  const std::vector<uint8_t> last = Message(0, 32, 1500);
  auto sending = std::async(std::launch::async, [&] { return sender.Send(kWait, last.data(), last.size()); });
  EXPECT_EQ(sending.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
      << "waits while its receiver has its chunks";
  EXPECT_EQ(Bytes(receiver.Recv(kWait)), Message(0, 0, 1500));
  ASSERT_EQ(sending.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "a chunk given back wakes it";
  EXPECT_TRUE(sending.get());
  EXPECT_EQ(RecordKind("chunks", 32), kChunk) << "in a chunk, not cut into fragments";
  for (uint32_t seq = 1; seq <= 32; ++seq) EXPECT_EQ(Bytes(receiver.Recv(kWait)), Message(0, seq, 1500)) << seq;

  // Chunks held by someone else may never come back: fragments at once.
  ShmChunkStorage hog;
  while (hog.Reserve(1500, 1).payload) {
  }
  const std::vector<uint8_t> other = Message(1, 0, 1500);
  ASSERT_TRUE(sender.Send(kWait, other.data(), other.size()));
  EXPECT_EQ(RecordKind("chunks", 33), kFirstFragment);
  EXPECT_EQ(Bytes(receiver.Recv(kWait)), other);
}

TEST(ShmChannel, ASenderWithATimeOutKeepsOnlyAFewLongMessagesInFlight) {
  TempMachineRoot root;
  ShmProcessState state;
  ShmChannel receiver, sender;
  receiver.Open("window", true, &state);
  ASSERT_TRUE(receiver.Connect(ShmChannel::kReceiver));
  sender.Open("window", true, &state);
  ASSERT_TRUE(sender.Connect(ShmChannel::kSender));
  constexpr size_t kLong = size_t{1} << 20;  // two of them fill the bytes a sender keeps in flight
  for (uint32_t seq = 0; seq < 2; ++seq) {
    const std::vector<uint8_t> m = Message(0, seq, kLong);
    ASSERT_TRUE(sender.Send(kWait, m.data(), m.size()));
  }
  const std::vector<uint8_t> third = Message(0, 2, kLong);
  auto sending = std::async(std::launch::async, [&] { return sender.Send(kWait, third.data(), third.size()); });
  EXPECT_EQ(sending.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
      << "free chunks are left, but its receiver has not given one back";
  EXPECT_EQ(Bytes(receiver.Recv(kWait)), Message(0, 0, kLong));
  ASSERT_EQ(sending.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "a chunk given back wakes it";
  EXPECT_TRUE(sending.get());
  EXPECT_EQ(RecordKind("window", 2), kChunk);
  for (uint32_t seq = 1; seq <= 2; ++seq) EXPECT_EQ(Bytes(receiver.Recv(kWait)), Message(0, seq, kLong)) << seq;

  // Time-out 0 never waits: the region's other chunks are taken.
  for (uint32_t seq = 0; seq < 4; ++seq) {
    const std::vector<uint8_t> m = Message(1, seq, kLong);
    ASSERT_TRUE(sender.Send(0, m.data(), m.size()));
    EXPECT_EQ(RecordKind("window", 3 + seq), kChunk) << seq;
  }
  for (uint32_t seq = 0; seq < 4; ++seq) EXPECT_EQ(Bytes(receiver.Recv(kWait)), Message(1, seq, kLong)) << seq;
}

TEST(ShmChannel, NoWakeUpIsLostBetweenTwoProcessesSpinningOrAsleep) {
  TempMachineRoot root;
  ipc_test::Captured out(ipc_test::Captured::kStdout);
  auto child = ChildProcess::Fork([](int out) {
    Side side("to_child", "to_parent");
    if (!side.connected()) return 2;
    WriteLine(out, "ready");
    std::string failed;
    // Every message answered by the same one: each side finds the other spinning.
    for (uint32_t seq = 0; seq < kPingPongs && failed.empty(); ++seq) {
      failed = side.Expect(1, seq);
      if (failed.empty()) failed = side.Send(1, seq);
    }
    for (uint32_t seq = 0; seq < kPaced && failed.empty(); ++seq) {
      failed = side.Expect(2, seq);
      if (failed.empty()) {
        PaceBefore(seq);
        failed = side.Send(2, seq);
      }
    }
    if (failed.empty()) failed = Stream(side);
    if (!failed.empty()) WriteLine(out, failed);
    return failed.empty() ? 0 : 3;
  });
  ASSERT_TRUE(child->WaitForLine("ready"));
  Side side("to_parent", "to_child");
  ASSERT_TRUE(side.connected());
  for (uint32_t seq = 0; seq < kPingPongs; ++seq) {
    ASSERT_EQ(side.Send(1, seq), "");
    ASSERT_EQ(side.Expect(1, seq), "");
  }
  for (uint32_t seq = 0; seq < kPaced; ++seq) {
    PaceBefore(seq);
    ASSERT_EQ(side.Send(2, seq), "");
    ASSERT_EQ(side.Expect(2, seq), "");
  }
  EXPECT_EQ(Stream(side), "");
  std::string line;
  while (child->ReadLine(&line, 10)) ADD_FAILURE() << "child: " << line;
  EXPECT_EQ(child->Wait(60000), 0);
  EXPECT_EQ(out.Take(), "") << "no forced push: senders waited for room";
  // Every chunk came back: none was taken twice or left held.
  ShmChunkStorage check;
  for (size_t n : {65, 1500, 4096, 20000, 70000}) {  // one of each chunk size
    for (int i = 0; i < ShmChunkStorage::kChunks; ++i) ASSERT_NE(check.Reserve(n, 1).payload, nullptr) << n << " " << i;
  }
}
