/*
 * Tests the IPC context against a temporary machine root: the filter that decides which received
 * packets reach handlers, receiving on the own shared-memory channel, the namespace a send picks,
 * how send channels are kept and dropped, behaviour across fork, the once-only rules of Init and
 * Uninit, and how handler threads are started and reused. A test registers handlers on an
 * IpcContext, calls Init with a client type, feeds packets through ReceiveText or real ShmChannel
 * sends, and calls Uninit before reading the inbox or statistics, because handlers run on threads
 * of their own. Named mutexes and queue regions are watched through LiveObjects and
 * NamedObjectOpenCount.
 */
#include "ipc/ipc_context.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <map>
#include <set>
#include <thread>

#include <unistd.h>
#include <nlohmann/json.hpp>

#include "base/fake_clock.h"
#include "base/product_env.h"
#include "base/registry.h"
#include "base/text_conv.h"
#include "ipc/ipc_ids.h"
#include "ipc/ipc_receiver.h"
#include "ipc/ipc_send.h"
#include "ipc/shm_channel.h"
#include "platform/objects/named_mutex.h"
#include "platform/core/thread_info.h"
#include "tests/ipc/ipc_test_inbox.h"
#include "tests/ipc/ipc_test_util.h"
#include "tests/support/child_process.h"
#include "tests/support/opened_objects.h"
#include "tests/support/temp_machine_root.h"

using namespace ipc;
using namespace std::chrono_literals;
using ipc_test::Inbox;
using nlohmann::json;
using testing_support::ChildProcess;
using testing_support::Opened;
using testing_support::TempMachineRoot;

namespace {

const uint64_t kOwnPid = platform::CurrentProcessId();
const uint64_t kOtherPid = 1;  // init: never a test process, nor a forked one

// A packet from another process of type 10008 to `to`, for any process of that type.
IpcPacket ForeignPacket(ClientType to, int32_t msg_id, json data) {
  IpcPacket p(VezkInstaller, to, msg_id, std::move(data), false);
  // A sender pid that is not this process keeps the packet from being dropped as self-sent; the
  // target pid is left as constructed, which the filter cases show reaches any process of the
  // target type.
  p.from_process_id = kOtherPid;
  return p;
}

// Looks up the channel's queue region by its full object name among the objects the test support
// reports as live; the "Global\\" or "Local\\" prefix selects the namespace checked.
bool QueueRegionLives(const std::string& channel, bool global) {
  const std::string name =
      std::string(global ? "Global\\" : "Local\\") + "__IPC_SHM____QU_CONN__64__8__" + channel;
  for (const auto& [kind, object] : ipc_test::LiveObjects()) {
    if (object == name) return true;
  }
  return false;
}

// The inited mutexes of `to` in the namespaces asked for, as a running peer holds them.
std::vector<platform::NamedMutex> Announce(ClientType to, bool global, bool session) {
  // The mutexes are returned so the caller keeps them for its scope: while the vector lives the
  // target counts as announced in those namespaces, and destroying it ends the announcement.
  std::vector<platform::NamedMutex> held;
  if (global) held.push_back(Opened(platform::NamedMutex::Create(base::Utf8ToWide(GetInitedMutexName(to, true)))));
  if (session) held.push_back(Opened(platform::NamedMutex::Create(base::Utf8ToWide(GetInitedMutexName(to, false)))));
  return held;
}

// Opens instead of creating, so the result says only whether some holder still keeps the mutex.
bool MutexLives(const std::string& name) { return Opened(platform::NamedMutex::Open(base::Utf8ToWide(name))).valid(); }

}  // namespace

TEST(IpcFilters, ThePacketsAProcessTakes) {
  TempMachineRoot root;
  Inbox inbox;
  IpcContext context;
  context.messages().Register({kMsgInstallCtrl, inbox.Handler()});
  Init(context, VezkInstaller);
  struct Case {
    const char* what;
    std::function<void(IpcPacket&)> change;
    const char* reason;  // null: handled
  };
  // Each case changes one field of a packet built for any process of the own type; reason is what
  // FilterReason must give, null meaning the packet passes.
  const Case cases[] = {
      {"for any process of the own type", [](IpcPacket&) {}, nullptr},
      {"for this process", [](IpcPacket& p) { p.to_process_id = kOwnPid; }, nullptr},
      {"without a sender process id", [](IpcPacket& p) { p.from_process_id.reset(); }, nullptr},
      {"for another type", [](IpcPacket& p) { p.to = VezkInstallerDownloader; }, "Target client not matched."},
      {"without a target process id", [](IpcPacket& p) { p.to_process_id.reset(); }, "Target pid not matched."},
      {"for another process", [](IpcPacket& p) { p.to_process_id = kOtherPid; }, "Target pid not matched."},
      {"from this process", [](IpcPacket& p) { p.from_process_id = kOwnPid; }, "Skip self ipc message."},
      {"from this process, not for itself",
       [](IpcPacket& p) {
         p.from_process_id = kOwnPid;
         p.handle_self_ipc = false;
       },
       "Skip self ipc message."},
      {"from this process, for itself too",
       [](IpcPacket& p) {
         p.from_process_id = kOwnPid;
         p.handle_self_ipc = true;
       },
       nullptr},
      {"of an unregistered message id", [](IpcPacket& p) { p.msg_id = 50003; }, nullptr},
  };
  std::set<int> expected;
  for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
    SCOPED_TRACE(cases[i].what);
    // The case index is the packet's data, so the packets in the inbox tell which cases were
    // handled.
    IpcPacket packet = ForeignPacket(VezkInstaller, kMsgInstallCtrl, i);
    cases[i].change(packet);
    const char* reason = FilterReason(context, packet);
    EXPECT_STREQ(reason, cases[i].reason);
    // The unregistered message id passes the filter yet has no handler, so only passing packets of
    // the registered id are expected in the inbox.
    if (!reason && packet.msg_id == kMsgInstallCtrl) expected.insert(i);
    ReceiveText(context, PacketText(packet));
  }
  // Uninit comes before reading the inbox because it waits for the handler threads; reading
  // earlier could miss packets still being handled.
  Uninit(context, false);  // every handler thread has ended
  std::set<int> handled;
  for (const auto& packet : inbox.packets()) handled.insert(packet->data.get<int>());
  EXPECT_EQ(handled, expected);
  uint64_t counted = 0;
  // Receive statistics are summed over every key, so dropped packets must be counted as well for
  // the total to equal the number of cases.
  for (const auto& [key, stat] : context.statistics().recv_stats()) counted += stat.total;
  EXPECT_EQ(counted, std::size(cases)) << "every packet read counts, also those dropped";
}

TEST(IpcReceive, TheOwnChannelDeliversPacketsAndPassesOverText) {
  TempMachineRoot root;
  Inbox inbox;
  IpcContext context;
  context.messages().Register({kMsgPseudoProtocol, inbox.Handler()});
  Init(context, VezkAppstore);
  ShmChannel raw;
  // The channel named after the own type in the global namespace is the one Init(VezkAppstore)
  // receives on here, so raw sends reach the context directly.
  raw.Open("VezkAppstore", true);
  ASSERT_TRUE(raw.Connect(ShmChannel::kSender));
  for (std::string text : {"not json", "{\"from\":10008}", "{\"data\":1,\"from\":\"x\",\"msg_id\":10003,\"to\":40001}"}) {
    // The length includes the terminating zero byte; none of the three texts is a full packet, and
    // they must be skipped without stopping the receiver.
    ASSERT_TRUE(raw.Send(0, text.c_str(), text.size() + 1));
  }
  IpcContext sender;  // never started: sends only
  auto packet = std::make_shared<IpcPacket>(VezkInstaller, VezkAppstore, kMsgPseudoProtocol,
                                            json{{"content", "tessaro://x"}}, true);
  ASSERT_TRUE(Send(sender, packet));
  ASSERT_TRUE(inbox.WaitFor(1));
  // The first packet in the inbox is the real one, so the three texts before it were passed over
  // rather than delivered.
  EXPECT_EQ(PacketText(*inbox.packets()[0]), PacketText(*packet));
  // Bytes after the zero byte are not part of the text.
  const std::string tail = PacketText(*packet) + std::string(1, '\0') + "trailing";
  // The length covers the text, its zero byte and the trailing bytes; the receiver has to cut the
  // text at the zero byte for the packet to parse.
  ASSERT_TRUE(raw.Send(0, tail.data(), tail.size()));
  ASSERT_TRUE(inbox.WaitFor(2));
  Uninit(context, false);
  EXPECT_EQ(inbox.packets().size(), 2u);
  const IpcStatKey key{VezkInstaller, VezkAppstore, kMsgPseudoProtocol};
  EXPECT_EQ(context.statistics().recv_stats().size(), 1u) << "text that is no packet is not counted";
  // Two real packets arrived under one key; the texts that were no packet add no key at all.
  EXPECT_EQ(context.statistics().recv_stats().at(key).total, 2u);
  // The first field counts sends and the second those that arrived, as the later tables with {4,
  // 1} and {1, 0} show.
  EXPECT_EQ(sender.statistics().send_stats().at(key), (SendStat{1, 1}));
}

TEST(IpcSend, TheNamespaceComesFromUacOrTheAliveTest) {
  enum Where { kNowhere, kGlobal, kLocal };
  struct Case {
    const char* what;
    int32_t to;
    std::optional<bool> uac;
    bool global_mutex, local_mutex, receivers;
    Where arrives;
    bool counted;
  };
  // Without uac the sender tests which namespace announces the target and prefers global when both
  // do; with uac the namespace is fixed and the target must still be announced there. The SDK type
  // skips the test, an unreceived installer send fails but counts, and types 10015 and 10007 are
  // neither sent nor counted.
  const Case cases[] = {
      {"store announced globally", 40001, {}, true, false, true, kGlobal, true},
      {"store announced in the session only", 40001, {}, false, true, true, kLocal, true},
      {"store announced in both", 40001, {}, true, true, true, kGlobal, true},
      {"store not announced", 40001, {}, false, false, true, kNowhere, false},
      {"uac true, store announced in the session only", 40001, true, false, true, true, kNowhere, false},
      {"uac false, store announced in both", 40001, false, true, true, true, kLocal, true},
      {"uac false, store announced globally only", 40001, false, true, false, true, kNowhere, false},
      {"SDK, never tested", 20001, {}, false, false, true, kGlobal, true},
      {"SDK with uac false", 20001, false, false, false, true, kLocal, true},
      {"installer nobody receives", 10008, {}, false, false, false, kNowhere, true},
      {"unnamed 10015", 10015, true, true, true, true, kNowhere, false},
      {"UNKNOWN 10007", 10007, {}, true, true, true, kNowhere, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempMachineRoot root;
    const auto to = static_cast<ClientType>(c.to);
    std::vector<platform::NamedMutex> announced = Announce(to, c.global_mutex, c.local_mutex);
    ShmChannel global_rx, local_rx;
    // Receivers in both namespaces let the case check where the packet went and that the other
    // namespace got nothing.
    if (c.receivers) {
      global_rx.Open(GetClientName(to), true);
      local_rx.Open(GetClientName(to), false);
      ASSERT_TRUE(global_rx.Connect(ShmChannel::kReceiver));
      ASSERT_TRUE(local_rx.Connect(ShmChannel::kReceiver));
    }
    IpcContext context;
    auto packet = std::make_shared<IpcPacket>(VezkInstaller, to, kMsgPseudoProtocol, json{{"content", "u"}}, false);
    // Failure messages go to captured stderr so they do not mix into the test output; Take
    // discards them here.
    ipc_test::Captured err(ipc_test::Captured::kStderr);
    EXPECT_EQ(Send(context, packet, c.uac), c.arrives != kNowhere);
    err.Take();
    if (c.receivers) {
      EXPECT_EQ(ReceivedText(global_rx.Recv(0)), c.arrives == kGlobal ? PacketText(*packet) : "");
      EXPECT_EQ(ReceivedText(local_rx.Recv(0)), c.arrives == kLocal ? PacketText(*packet) : "");
    }
    SendStats expected;
    // Uncounted cases leave the expected map empty, so even a refused send must not create a
    // statistics key.
    if (c.counted) expected[{VezkInstaller, to, kMsgPseudoProtocol}] = {1, c.arrives != kNowhere ? 1u : 0u};
    EXPECT_EQ(context.statistics().send_stats(), expected);
  }
}

// The channel to a target is opened by the first send and kept; later sends only ask whether the
// target lives, once per namespace.
TEST(IpcSend, TheChannelIsKeptUntilUninitAndEachNamespaceAskedOnce) {
  struct Case {
    const char* what;
    int32_t to;
    std::optional<bool> uac;
    bool global_mutex, local_mutex;
    // The namespace the receiver is opened in; it has to match where each case's sends go, or the
    // four reads below come back empty.
    bool global;              // the namespace the packets go to
    uint64_t opens_per_send;  // objects a send opens once its channel is held
  };
  const Case cases[] = {
      {"store announced globally", 40001, {}, true, false, true, 1},
      {"store announced in the session only", 40001, {}, false, true, false, 1},
      {"uac true", 40001, true, true, true, true, 1},
      {"uac false", 40001, false, true, true, false, 1},
      {"SDK, never tested", 20001, {}, false, false, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempMachineRoot root;
    const auto to = static_cast<ClientType>(c.to);
    std::vector<platform::NamedMutex> announced = Announce(to, c.global_mutex, c.local_mutex);
    const bool global = c.global;
    // Held in a unique_ptr so the receiver can be destroyed before checking that the queue region
    // still lives only because the sender holds it.
    auto receiver = std::make_unique<ShmChannel>();
    receiver->Open(GetClientName(to), global);
    ASSERT_TRUE(receiver->Connect(ShmChannel::kReceiver));
    IpcContext context;
    auto packet = std::make_shared<IpcPacket>(VezkInstaller, to, kMsgPseudoProtocol, json{{"content", "u"}}, false);
    ASSERT_TRUE(Send(context, packet, c.uac));
    for (int i = 0; i < 3; ++i) {
      // The open count is taken around each later send; one open per send is the alive test of the
      // store, none for the SDK type that is never tested.
      const uint64_t before = platform::NamedObjectOpenCount();
      ASSERT_TRUE(Send(context, packet, c.uac));
      EXPECT_EQ(platform::NamedObjectOpenCount() - before, c.opens_per_send) << "send " << i + 2;
    }
    // Four packets: the first send and the three in the loop, each the same packet object and so
    // carrying the same unique_id.
    for (int i = 0; i < 4; ++i) {
      std::shared_ptr<IpcPacket> got = ParsePacket(ReceivedText(receiver->Recv(0)));
      ASSERT_NE(got, nullptr) << "send " << i + 1;
      EXPECT_EQ(got->unique_id, packet->unique_id);
    }
    receiver.reset();
    EXPECT_TRUE(QueueRegionLives(GetClientName(to), global)) << "the sender holds its channel";
    Uninit(context, false);
    EXPECT_FALSE(QueueRegionLives(GetClientName(to), global)) << "and lets it go when IPC stops";
  }
}

// A namespace where nobody receives is found out without making the channel and without a word (the
// send still fails and counts); a receiver that left a channel the sender holds is a send that
// really fails, and says so once.
TEST(IpcSend, NobodyReceivingIsQuietOnlyALostReceiverIsReported) {
  TempMachineRoot root;
  IpcContext context;
  auto packet = std::make_shared<IpcPacket>(VezkInstaller, VezkPczqvSdk, kMsgAppInstallState, json("s"), false);
  const std::string channel = GetClientName(VezkPczqvSdk);
  auto send = [&](bool expected, const char* line) {
    ipc_test::Captured err(ipc_test::Captured::kStderr);
    EXPECT_EQ(Send(context, packet, false), expected);
    const std::string said = err.Take();
    if (line) {
      EXPECT_NE(said.find(line), std::string::npos) << said;
    } else {
      EXPECT_EQ(said, "");
    }
  };

  // With no receiver and no channel the send fails quietly, and the check below shows no region
  // was created to find that out.
  send(false, nullptr);
  EXPECT_FALSE(QueueRegionLives(channel, false)) << "nothing was made to find out";
  auto receiver = std::make_unique<ShmChannel>();
  receiver->Open(channel, false);
  ASSERT_TRUE(receiver->Connect(ShmChannel::kReceiver));
  // With a receiver present the send succeeds and the sender now holds the channel.
  send(true, nullptr);
  receiver.reset();
  // The receiver left a channel the sender holds, so this failure is reported once; the next send
  // is quiet again and the region is gone.
  send(false, "fail: send, there is no receiver on this connection.");
  send(false, nullptr);
  EXPECT_FALSE(QueueRegionLives(channel, false));

  SendStats expected;
  // Four sends were counted and only the one with a receiver arrived.
  expected[{VezkInstaller, VezkPczqvSdk, kMsgAppInstallState}] = {4, 1};
  EXPECT_EQ(context.statistics().send_stats(), expected);
}

// A forked child may send through a context its parent used: it opens channels of its own, and
// its end leaves the parent's channel working.
TEST(IpcSend, AForkedChildOpensItsOwnChannels) {
  TempMachineRoot root;
  ShmChannel receiver;
  receiver.Open("VezkPczqvSdk", true);
  ASSERT_TRUE(receiver.Connect(ShmChannel::kReceiver));
  IpcContext context;
  auto packet = [](int n) {
    return std::make_shared<IpcPacket>(VezkInstaller, VezkPczqvSdk, kMsgInstallerState, json(n), false);
  };
  ASSERT_TRUE(Send(context, packet(1)));
  auto child = ChildProcess::Fork([&](int) {
    // In the child a send that opens no named object would have gone through the parent's channel,
    // which the test rejects with exit code 3.
    const uint64_t before = platform::NamedObjectOpenCount();
    if (!Send(context, packet(2))) return 2;
    if (platform::NamedObjectOpenCount() == before) return 3;  // it used its parent's channel
    std::exit(0);  // letting go of what it opened, as a process ends
  });
  EXPECT_EQ(child->Wait(), 0);
  // After the child ended, the parent's next send opens nothing, showing the child's end left the
  // parent's channel usable.
  const uint64_t before = platform::NamedObjectOpenCount();
  ASSERT_TRUE(Send(context, packet(3)));
  EXPECT_EQ(platform::NamedObjectOpenCount(), before) << "the parent's channel is still held";
  // The receiver reads the packets in send order: the parent's first, the child's, then the
  // parent's last.
  for (int n = 1; n <= 3; ++n) {
    std::shared_ptr<IpcPacket> got = ParsePacket(ReceivedText(receiver.Recv(0)));
    ASSERT_NE(got, nullptr) << n;
    EXPECT_EQ(got->data, json(n));
  }
}

TEST(IpcSend, RefusedWhileStoppingAndForTextThatIsNotUtf8) {
  TempMachineRoot root;
  ShmChannel rx;
  rx.Open("VezkPczqvSdk", true);
  ASSERT_TRUE(rx.Connect(ShmChannel::kReceiver));
  IpcContext context;
  // The data holds bytes that are not valid UTF-8, so the packet cannot become text and the send
  // must fail before reaching the channel.
  auto bad = std::make_shared<IpcPacket>(VezkInstaller, VezkPczqvSdk, kMsgInstallerState, json("\xFF\xFE"), false);
  EXPECT_FALSE(Send(context, bad));
  EXPECT_FALSE(Send(context, nullptr));
  // After Uninit the context is stopping, and even a valid packet is refused.
  Uninit(context, false);
  auto good = std::make_shared<IpcPacket>(VezkInstaller, VezkPczqvSdk, kMsgInstallerState, json("s"), false);
  EXPECT_FALSE(Send(context, good));
  EXPECT_TRUE(rx.Recv(0).empty());
  // None of the three refused sends counted, unlike a send that merely finds no receiver.
  EXPECT_TRUE(context.statistics().send_stats().empty());
}

TEST(IpcInit, OnceEachAnnouncingOnlyWhileReceiving) {
  TempMachineRoot root;
  // Sets up the product instance whose registry key the final check reads the send analysis from.
  base::MultiInst::Instance().Init(u"Tessaro");
  IpcContext context;
  EXPECT_FALSE(IsClientAlive(VezkAppstore, true));
  Init(context, VezkAppstore);
  EXPECT_TRUE(IsClientAlive(VezkAppstore, true)) << "elevated: announced globally";
  EXPECT_FALSE(IsClientAlive(VezkAppstore, false));
  EXPECT_TRUE(QueueRegionLives("VezkAppstore", true));
  // A second Init with another type must keep the first type and announce nothing for the new one.
  Init(context, VezkInstaller);
  EXPECT_EQ(context.own_client_type(), VezkAppstore) << "a second Init does nothing";
  EXPECT_FALSE(MutexLives("Global\\velmora_ipc_inited_VezkInstaller"));

  const auto start = std::chrono::steady_clock::now();
  Uninit(context, false);
  // The two-second bound checks that Uninit ends the receiving thread within one receive step
  // instead of waiting for a longer timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2000ms) << "the receiver stops within one receive step";
  EXPECT_TRUE(context.stopping());
  EXPECT_FALSE(IsClientAlive(VezkAppstore, true));
  EXPECT_FALSE(QueueRegionLives("VezkAppstore", true));
  // A second Uninit, even with true, must not write the send analysis, so the registry value keeps
  // the default given to GetString.
  Uninit(context, true);
  EXPECT_EQ(base::reg::GetString(base::reg::Hive::kCurrentUser,
                                 base::MultiInst::Instance().GetRegKey(base::kComponentProduct), u"ipc_send_analysis",
                                 u"none"),
            u"none")
      << "a second Uninit does nothing, not even save";
}

TEST(IpcInit, AnUnnamedTypeAnnouncesButDoesNotReceive) {
  TempMachineRoot root;
  IpcContext context;
  // Type 10015 has no name of its own and is announced under UNKNOWN, but gets no queue region to
  // receive on.
  Init(context, static_cast<ClientType>(10015));
  EXPECT_TRUE(MutexLives("Global\\velmora_ipc_inited_UNKNOWN"));
  EXPECT_FALSE(QueueRegionLives("UNKNOWN", true));
  Uninit(context, false);
  EXPECT_FALSE(MutexLives("Global\\velmora_ipc_inited_UNKNOWN"));
}

TEST(IpcUninit, WaitsForHandlerThreadsPastItsFourSeconds) {
  TempMachineRoot root;
  base::FakeClock clock;
  base::ScopedClockOverride use(clock);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> handler_ended{false};
  IpcContext context;
  // The handler blocks until the test releases it, so Uninit finds a handler thread still busy.
  context.messages().Register({kMsgInstallCtrl, [&](std::shared_ptr<IpcPacket>) {
                                 released.wait();
                                 handler_ended = true;
                                 return true;
                               }});
  Init(context, VezkInstaller);
  ReceiveText(context, PacketText(ForeignPacket(VezkInstaller, kMsgInstallCtrl, nullptr)));
  // Uninit runs on another thread so the test can drive the fake clock while it waits.
  auto uninit = std::async(std::launch::async, [&] {
    Uninit(context, false);
    return handler_ended.load();
  });
  // Waits until one thread is blocked on the fake clock, which here is Uninit's wait for handlers.
  ASSERT_TRUE(clock.WaitForBlocked(1));
  // Five seconds is past the four-second limit, yet the installer type keeps waiting until the
  // handler ends.
  clock.Advance(5s);
  EXPECT_EQ(uninit.wait_for(100ms), std::future_status::timeout) << "a 10008 process goes on waiting";
  release.set_value();
  EXPECT_TRUE(uninit.get()) << "the handler had ended before Uninit returned";
}

TEST(IpcUninit, AnAssistantStillBusyAfterFourSecondsEndsItself) {
  TempMachineRoot root;
  // The assistant type must end its own process when a handler is still busy after four seconds;
  // this runs in a child so that end does not take the test runner with it.
  auto child = ChildProcess::Fork([](int out) -> int {
    base::FakeClock clock;
    base::ScopedClockOverride use(clock);
    std::promise<void> never;
    std::shared_future<void> forever = never.get_future().share();
    IpcContext context;
    context.messages().Register({kMsgInstallCtrl, [forever](std::shared_ptr<IpcPacket>) {
                                   forever.wait();
                                   return true;
                                 }});
    Init(context, VezkAssistant);
    ReceiveText(context, PacketText(ForeignPacket(VezkAssistant, kMsgInstallCtrl, nullptr)));
    // Detached so that it can advance the clock once Uninit blocks on it; the thread outlives
    // Uninit only if Uninit returns.
    std::thread([&clock] {
      clock.WaitForBlocked(1);
      clock.Advance(4s);
    }).detach();
    // The process must end inside this call with exit code 0; if Uninit returned, the line written
    // and exit code 3 would fail both checks below.
    Uninit(context, false);
    testing_support::WriteLine(out, "Uninit returned");
    ::_exit(3);  // at once: the advancing thread still uses the clock
  });
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->Wait(20000), 0);
  std::string line;
  EXPECT_FALSE(child->ReadLine(&line, 100)) << line;
  // The child ended while holding named objects; they are removed so they do not outlive the test.
  platform::RemoveDeadObjects();  // what the child held when it ended itself
}

namespace {

// Waits (bounded) until the context has `count` idle handler threads.
bool WaitForIdleHandlers(IpcContext& context, int count) {
  // At most ten thousand one-millisecond sleeps, about ten seconds, before giving up.
  for (int i = 0; i < 10000 && context.idle_handler_threads() != count; ++i) std::this_thread::sleep_for(1ms);
  return context.idle_handler_threads() == count;
}

}  // namespace

// Every message runs at once on a thread of its own, even while an earlier handler still runs; a
// thread whose handler has ended waits for the next message instead of ending.
TEST(IpcHandlers, EachRunsAtOnceOnItsOwnThreadAndAnIdleOneIsReused) {
  TempMachineRoot root;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::mutex mutex;
  std::vector<std::thread::id> threads;
  Inbox inbox;
  IpcContext context;
  context.messages().Register({kMsgInstallCtrl, [&, handler = inbox.Handler()](std::shared_ptr<IpcPacket> p) {
                                 {
                                   std::lock_guard lock(mutex);
                                   threads.push_back(std::this_thread::get_id());
                                 }
                                 handler(p);
                                 // Only the first message blocks, keeping its thread busy while
                                 // the later ones arrive.
                                 if (p->data == json("hold")) released.wait();
                                 return true;
                               }});
  Init(context, VezkInstaller);
  ReceiveText(context, PacketText(ForeignPacket(VezkInstaller, kMsgInstallCtrl, "hold")));
  ASSERT_TRUE(inbox.WaitFor(1));
  ReceiveText(context, PacketText(ForeignPacket(VezkInstaller, kMsgInstallCtrl, "next")));
  ASSERT_TRUE(inbox.WaitFor(2)) << "not held up by the handler still running";
  // Waits until the thread that ran "next" is idle, so the third message has an idle thread to go
  // to.
  ASSERT_TRUE(WaitForIdleHandlers(context, 1));
  ReceiveText(context, PacketText(ForeignPacket(VezkInstaller, kMsgInstallCtrl, "third")));
  ASSERT_TRUE(inbox.WaitFor(3));
  release.set_value();
  // After the release both handler threads are idle, and Uninit must end them.
  ASSERT_TRUE(WaitForIdleHandlers(context, 2));
  Uninit(context, false);
  EXPECT_EQ(context.idle_handler_threads(), 0) << "stopping ends the idle threads";
  std::lock_guard lock(mutex);
  ASSERT_EQ(threads.size(), 3u);
  EXPECT_NE(threads[0], threads[1]);
  EXPECT_EQ(threads[2], threads[1]) << "the idle thread took the third message";
}

// With a thread idle, the thread that received a packet runs its handler at once while the idle
// one takes the receiving over: a handler that holds that thread up holds up no later packet, and
// stopping still waits for it.
TEST(IpcHandlers, TheReceivingThreadRunsTheHandlerWhileAnIdleOneReceivesOn) {
  TempMachineRoot root;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::mutex mutex;
  std::map<std::string, std::thread::id> received_on, handled_on;
  Inbox inbox;
  IpcContext context;
  // The observer runs on the thread that received the packet, giving the receiving thread to
  // compare with the handling one.
  context.set_packet_observer([&](const IpcPacket& p, std::string_view) {
    std::lock_guard lock(mutex);
    received_on[p.data.get<std::string>()] = std::this_thread::get_id();
  });
  context.messages().Register({kMsgPseudoProtocol, [&, handler = inbox.Handler()](std::shared_ptr<IpcPacket> p) {
                                 {
                                   std::lock_guard lock(mutex);
                                   handled_on[p->data.get<std::string>()] = std::this_thread::get_id();
                                 }
                                 handler(p);
                                 if (p->data == json("hold")) released.wait();
                                 return true;
                               }});
  Init(context, VezkAppstore);
  // A warm-up message whose handler thread then goes idle, so that an idle thread exists when
  // "hold" arrives.
  ReceiveText(context, PacketText(ForeignPacket(VezkAppstore, kMsgPseudoProtocol, "warm")));
  ASSERT_TRUE(inbox.WaitFor(1));
  ASSERT_TRUE(WaitForIdleHandlers(context, 1));

  IpcContext sender;
  auto send = [&](const char* data) {
    return Send(sender, std::make_shared<IpcPacket>(VezkInstaller, VezkAppstore, kMsgPseudoProtocol, data, true));
  };
  ASSERT_TRUE(send("hold"));
  ASSERT_TRUE(inbox.WaitFor(2));
  ASSERT_TRUE(send("next"));
  ASSERT_TRUE(inbox.WaitFor(3)) << "receiving went on while the receiving thread ran a handler";
  {
    std::lock_guard lock(mutex);
    // The held packet was handled on the same thread that received it.
    EXPECT_EQ(handled_on["hold"], received_on["hold"]) << "run where it was received";
    // A different thread received "next", so the idle one took over receiving while "hold" still
    // ran.
    EXPECT_NE(received_on["next"], received_on["hold"]) << "the idle thread took the receiving over";
  }
  auto stopping = std::async(std::launch::async, [&] { Uninit(context, false); });
  // Stopping must not return while the held handler still runs; 200 ms only shows it has not
  // returned yet.
  EXPECT_EQ(stopping.wait_for(200ms), std::future_status::timeout) << "stopping waits for the held handler";
  release.set_value();
  ASSERT_EQ(stopping.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(context.idle_handler_threads(), 0);
  // The sender context is stopped too so it lets go of the channel it opened to the store.
  Uninit(sender, false);
}

// A forked child has none of its parent's threads: a message it dispatches through the parent's
// context must not wait for a parent's idle thread that does not exist there.
TEST(IpcHandlers, AForkedChildRunsHandlersOnThreadsOfItsOwn) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the thread sanitizer cannot start threads in a child forked from a process with threads";
#elif defined(__SANITIZE_ADDRESS__)
  // This compiler's address sanitizer takes no allocator lock around fork: a child forked while the
  // receiving thread allocates can hang in its first allocation.
  GTEST_SKIP() << "the address sanitizer's allocator is not fork-safe while other threads allocate";
#endif
  // The parent is left with one idle handler thread before the fork; the child has a copy of that
  // count but no such thread.
  TempMachineRoot root;
  Inbox inbox;
  IpcContext context;
  context.messages().Register({kMsgInstallCtrl, inbox.Handler()});
  Init(context, VezkInstaller);
  ReceiveText(context, PacketText(ForeignPacket(VezkInstaller, kMsgInstallCtrl, 1)));
  ASSERT_TRUE(inbox.WaitFor(1));
  ASSERT_TRUE(WaitForIdleHandlers(context, 1));
  auto child = ChildProcess::Fork([&](int) {
    ReceiveText(context, PacketText(ForeignPacket(VezkInstaller, kMsgInstallCtrl, 2)));
    // The child's inbox is a copy already holding packet 1, so reaching two means the child's own
    // handler ran on a thread it started.
    return inbox.WaitFor(2) ? 0 : 3;
  });
  EXPECT_EQ(child->Wait(), 0);
  // Dispatching in the child did not touch the parent's idle thread.
  EXPECT_EQ(context.idle_handler_threads(), 1) << "the parent's idle thread is still its own";
  Uninit(context, false);
}
